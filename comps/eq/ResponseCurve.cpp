/*
 * Draws an equaliser's magnitude response on a logarithmic frequency axis and a dB grid.
 * setSliderGains solves filter gains with a private GraphicEqDesign fixed at 48 kHz and rebuilds
 * the cached path; resized rebuilds it for new bounds. paint draws the background, the grid, the
 * shaded curve and one marker per band, using xForFrequency and yForDb for every mapping to
 * pixels.
 */
#include "ResponseCurve.h"

#include "EqLook.h"

#include <cmath>

namespace vel::eq
{

namespace
{
// The plot spans 20 Hz to 20 kHz, with ±15 dB filling the inset height, and 240 segments joining
// 241 points.
constexpr double lowestHz = 20.0;
constexpr double highestHz = 20000.0;
constexpr double shownDb = 15.0;
constexpr int curvePoints = 240;
} // namespace

ResponseCurve::ResponseCurve()
{
    // paint fills the whole bounds, so nothing behind the component needs to be drawn.
    setOpaque (true);
}

void ResponseCurve::setSliderGains (const BandGains& gainsDb)
{
    // Identical gains return early, which avoids re-solving and repainting.
    if (gainsDb == sliderGains)
        return;
    sliderGains = gainsDb;
    design.solve (sliderGains, filterGains);
    rebuildPath();
    repaint();
}

float ResponseCurve::xForFrequency (double frequencyHz, juce::Rectangle<float> area)
{
    // 20 Hz maps to 0 and 20 kHz to 1; their geometric mean, about 632 Hz, maps to 0.5.
    const double position = std::log (frequencyHz / lowestHz) / std::log (highestHz / lowestHz);
    return area.getX() + float (position) * area.getWidth();
}

float ResponseCurve::yForDb (double db) const
{
    const auto area = getLocalBounds().toFloat().reduced (0.0f, 8.0f);
    // ±15 dB land on the edges of the area inset by 8 px. The clamp at ±24 dB keeps extreme gains
    // within 0.3 of the inset height beyond those edges.
    const double clamped = juce::jlimit (-shownDb * 1.6, shownDb * 1.6, db);
    return area.getCentreY() - float (clamped / shownDb) * area.getHeight() * 0.5f;
}

void ResponseCurve::rebuildPath()
{
    curve.clear();
    const auto area = getLocalBounds().toFloat();
    for (int i = 0; i <= curvePoints; ++i)
    {
        // Points are evenly spaced on the log axis: point i is 20·1000^(i/240), so i = 120 gives
        // about 632 Hz.
        const double f = lowestHz * std::pow (highestHz / lowestHz, double (i) / curvePoints);
        const juce::Point<float> point (xForFrequency (f, area), yForDb (design.cascadeResponseDb (filterGains, f)));
        if (i == 0)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }
}

void ResponseCurve::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setGradientFill (
        juce::ColourGradient (look::panelTop, 0.0f, 0.0f, look::panelBottom, 0.0f, area.getBottom(), false));
    g.fillRect (area);

    g.setFont (11.0f);
    for (double db : {-12.0, -6.0, 0.0, 6.0, 12.0})
    {
        const float y = yForDb (db);
        g.setColour (db == 0.0 ? look::gridStrong : look::grid);
        g.drawHorizontalLine (int (y), area.getX(), area.getRight());
        g.setColour (look::textDim);
        g.drawText (juce::String (int (db)) + " dB", juce::Rectangle<float> (4.0f, y - 14.0f, 48.0f, 12.0f),
                    juce::Justification::left);
    }
    for (double f : {100.0, 1000.0, 10000.0})
    {
        g.setColour (look::grid);
        g.drawVerticalLine (int (xForFrequency (f, area)), area.getY(), area.getBottom());
    }

    // Closing the path along the 0 dB line shades the area between the curve and flat.
    juce::Path fill (curve);
    fill.lineTo (area.getRight(), yForDb (0.0));
    fill.lineTo (area.getX(), yForDb (0.0));
    fill.closeSubPath();
    g.setColour (look::accent.withAlpha (0.18f));
    g.fillPath (fill);
    g.setColour (look::accent);
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved));

    for (int band = 0; band < numBands; ++band)
    {
        // Markers use the slider gains. Because solve meets them at active band centres, markers
        // sit on the curve up to the error solve leaves.
        const juce::Point<float> centre (xForFrequency (bandCentresHz[size_t (band)], area),
                                         yForDb (sliderGains[size_t (band)]));
        g.setColour (look::knob);
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (centre));
        g.setColour (look::accent);
        g.drawEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (centre), 1.5f);
    }
}

} // namespace vel::eq
