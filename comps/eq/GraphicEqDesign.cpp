#include "GraphicEqDesign.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::eq
{

namespace
{
// The gain at which band interaction is measured. Peaking filters do not scale linearly with gain,
// so the matrix is only a first guess; the iteration in solve() removes what it misses.
constexpr double prototypeGainDb = 12.0;

// Each filter is as wide as the gap to its neighbours (geometric mean of both sides) times this
// factor: wide enough that neighbouring bands blend into a smooth curve, narrow enough that the
// interaction system stays well conditioned where bands crowd together at the top.
constexpr double widthFactor = 1.2;

// A band is built only below this fraction of the sample rate.
constexpr double highestCentreFraction = 0.45;

double octavesBetween (double lowHz, double highHz)
{
    return std::log2 (highHz / lowHz);
}

double bandwidthOctaves (int band)
{
    if (band == 0)
        return widthFactor * octavesBetween (bandCentresHz[0], bandCentresHz[1]);
    if (band == numBands - 1)
        return widthFactor * octavesBetween (bandCentresHz[numBands - 2], bandCentresHz[numBands - 1]);
    return widthFactor * std::sqrt (octavesBetween (bandCentresHz[band - 1], bandCentresHz[band]) *
                                    octavesBetween (bandCentresHz[band], bandCentresHz[band + 1]));
}

double magnitudeSquared (double c0, double c1, double c2, double cosW, double cos2W)
{
    return c0 * c0 + c1 * c1 + c2 * c2 + 2.0 * (c0 * c1 + c1 * c2) * cosW + 2.0 * c0 * c2 * cos2W;
}
} // namespace

GraphicEqDesign::GraphicEqDesign (double rate) : sampleRate (rate)
{
    for (int band = 0; band < numBands; ++band)
    {
        const double f0 = bandCentresHz[band];
        active[band] = f0 < highestCentreFraction * sampleRate;
        const double w0 = 2.0 * std::numbers::pi * std::min (f0, highestCentreFraction * sampleRate) / sampleRate;
        cosW0[band] = std::cos (w0);
        // Bandwidth as defined between the half-gain (in dB) frequencies, with the bilinear
        // transform's warping taken out so the upper bands keep their width.
        alpha[band] =
            std::sin (w0) * std::sinh (std::numbers::ln2 / 2.0 * bandwidthOctaves (band) * w0 / std::sin (w0));
        centreCosW[band] = cosW0[band];
        centreCos2W[band] = std::cos (2.0 * w0);
    }

    double interaction[numBands][numBands];
    for (int centre = 0; centre < numBands; ++centre)
        for (int band = 0; band < numBands; ++band)
        {
            if (active[centre] && active[band])
                interaction[centre][band] =
                    bandResponseDb (band, prototypeGainDb, centreCosW[centre], centreCos2W[centre]) / prototypeGainDb;
            else
                interaction[centre][band] = centre == band ? 1.0 : 0.0;
        }
    invertInteraction (interaction);
}

void GraphicEqDesign::invertInteraction (double (&m)[numBands][numBands])
{
    // Gauss-Jordan with partial pivoting; the matrix is diagonally dominant enough that this never
    // meets a zero pivot, but pivoting keeps the rounding small where the top bands crowd.
    double inv[numBands][numBands]{};
    for (int i = 0; i < numBands; ++i)
        inv[i][i] = 1.0;

    for (int col = 0; col < numBands; ++col)
    {
        int pivot = col;
        for (int row = col + 1; row < numBands; ++row)
            if (std::abs (m[row][col]) > std::abs (m[pivot][col]))
                pivot = row;
        if (pivot != col)
            for (int k = 0; k < numBands; ++k)
            {
                std::swap (m[col][k], m[pivot][k]);
                std::swap (inv[col][k], inv[pivot][k]);
            }

        const double scale = 1.0 / m[col][col];
        for (int k = 0; k < numBands; ++k)
        {
            m[col][k] *= scale;
            inv[col][k] *= scale;
        }
        for (int row = 0; row < numBands; ++row)
        {
            if (row == col || m[row][col] == 0.0)
                continue;
            const double factor = m[row][col];
            for (int k = 0; k < numBands; ++k)
            {
                m[row][k] -= factor * m[col][k];
                inv[row][k] -= factor * inv[col][k];
            }
        }
    }

    for (int i = 0; i < numBands; ++i)
        for (int k = 0; k < numBands; ++k)
            inverseInteraction[i][k] = inv[i][k];
}

BiquadCoefficients GraphicEqDesign::coefficients (int band, double gainDb) const
{
    if (gainDb == 0.0 || !active[band])
        return {};

    // Peaking filter of the audio EQ cookbook: exact gain at the centre, and a cut is the exact
    // inverse of the boost of the same size, so the interaction is symmetric in dB.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double al = alpha[band];
    const double a0 = 1.0 + al / a;
    BiquadCoefficients c;
    c.b0 = (1.0 + al * a) / a0;
    c.b1 = -2.0 * cosW0[band] / a0;
    c.b2 = (1.0 - al * a) / a0;
    c.a1 = c.b1;
    c.a2 = (1.0 - al / a) / a0;
    return c;
}

double GraphicEqDesign::bandResponseDb (int band, double gainDb, double cosW, double cos2W) const
{
    if (gainDb == 0.0 || !active[band])
        return 0.0;
    const auto c = coefficients (band, gainDb);
    return 10.0 * std::log10 (magnitudeSquared (c.b0, c.b1, c.b2, cosW, cos2W) /
                              magnitudeSquared (1.0, c.a1, c.a2, cosW, cos2W));
}

void GraphicEqDesign::centreResponsesDb (const BandGains& filterGainDb, BandGains& out) const
{
    // The cascade's gain at a centre is the product of the filters' power ratios, so one logarithm
    // per centre is enough; the ratios stay far inside double range at these gains.
    BiquadCoefficients c[numBands];
    for (int band = 0; band < numBands; ++band)
        c[band] = coefficients (band, filterGainDb[band]);

    for (int centre = 0; centre < numBands; ++centre)
    {
        double power = 1.0;
        for (int band = 0; band < numBands; ++band)
        {
            if (filterGainDb[band] == 0.0 || !active[band])
                continue;
            const auto& b = c[band];
            power *= magnitudeSquared (b.b0, b.b1, b.b2, centreCosW[centre], centreCos2W[centre]) /
                     magnitudeSquared (1.0, b.a1, b.a2, centreCosW[centre], centreCos2W[centre]);
        }
        out[centre] = 10.0 * std::log10 (power);
    }
}

double GraphicEqDesign::cascadeResponseDb (const BandGains& filterGainDb, double frequencyHz) const
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double cosW = std::cos (w), cos2W = std::cos (2.0 * w);
    double sum = 0.0;
    for (int band = 0; band < numBands; ++band)
        sum += bandResponseDb (band, filterGainDb[band], cosW, cos2W);
    return sum;
}

double GraphicEqDesign::solve (const BandGains& targetDb, BandGains& filterGainDb) const
{
    BandGains target{};
    bool flat = true;
    for (int band = 0; band < numBands; ++band)
    {
        target[band] = active[band] ? targetDb[band] : 0.0;
        flat = flat && target[band] == 0.0;
    }
    filterGainDb.fill (0.0);
    if (flat)
        return 0.0;

    BandGains error = target;
    BandGains response{};
    double worst = 0.0;
    for (int iteration = 0; iteration < maxIterations; ++iteration)
    {
        for (int band = 0; band < numBands; ++band)
        {
            double step = 0.0;
            for (int k = 0; k < numBands; ++k)
                step += inverseInteraction[band][k] * error[k];
            filterGainDb[band] = std::clamp (filterGainDb[band] + step, -maxFilterGainDb, maxFilterGainDb);
        }

        centreResponsesDb (filterGainDb, response);
        worst = 0.0;
        for (int band = 0; band < numBands; ++band)
        {
            error[band] = active[band] ? target[band] - response[band] : 0.0;
            worst = std::max (worst, std::abs (error[band]));
        }
        if (worst < 0.005)
            break;
    }
    return worst;
}

} // namespace vel::eq
