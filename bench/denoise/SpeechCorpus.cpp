/*
 * Turns text into speech samples at a chosen rate, for the denoise benchmark. speak runs espeak-ng
 * as a child process with a fixed argument list, waits for it to exit, reads the WAV it wrote with
 * readWav, and converts the rate with resample. readWav walks the RIFF chunks and keeps only the
 * first channel. writeWav writes mono 16-bit PCM. resample interpolates from a Kaiser-windowed
 * sinc table that is built once per call.
 */
#include "SpeechCorpus.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

extern char** environ;

namespace vel::denoise::bench
{

SpeechCorpus::SpeechCorpus (std::filesystem::path workFolder) : folder (std::move (workFolder))
{
    // Creates the folder and any missing parents; an existing folder is left as it is.
    std::filesystem::create_directories (folder);
}

std::vector<float> SpeechCorpus::speak (const std::string& voice, const std::string& text, double sampleRate, int pitch)
{
    // The per-instance counter names the files speech0.wav, speech1.wav and so on, so calls on one
    // corpus never overwrite each other's output; the files stay in the folder.
    const auto file = folder / ("speech" + std::to_string (fileCounter++) + ".wav");
    const std::string fileName = file.string();
    // Speed is fixed at 150 and pitch is clamped, so 120 becomes 99. The "--" ends option parsing,
    // so text that begins with '-' is spoken rather than read as an option.
    std::vector<std::string> args{
        "espeak-ng", "-v",     voice, "-s", "150", "-p", std::to_string (std::clamp (pitch, 0, 99)),
        "-w",        fileName, "--",  text};
    // The pointers point into the strings of args, so args must outlive the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH; a nonzero result means the program could not be started.
    if (posix_spawnp (&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error ("Cannot start espeak-ng; install the Debian package espeak-ng.");
    int status = 0;
    // Blocks until espeak-ng exits, because the WAV is complete only then.
    waitpid (pid, &status, 0);
    if (!WIFEXITED (status) || WEXITSTATUS (status) != 0)
        throw std::runtime_error ("espeak-ng failed for voice " + voice + ".");

    double rate = 0.0;
    auto samples = readWav (file, rate);
    return resample (samples, rate, sampleRate);
}

namespace
{
template <typename T> T readLittle (const char* p)
{
    T v{};
    std::memcpy (&v, p, sizeof (T));
    return v;
}
} // namespace

std::vector<float> readWav (const std::filesystem::path& file, double& rate)
{
    std::ifstream in (file, std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Twelve bytes hold "RIFF", the size field and "WAVE"; chunks follow.
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
        throw std::runtime_error (file.string() + " is not a WAV file.");

    int channels = 0, bits = 0;
    size_t pos = 12;
    // Each chunk is a 4-byte id, a 4-byte little-endian size and a body. "fmt " must come before
    // "data", because the data branch relies on bits and channels.
    while (pos + 8 <= bytes.size())
    {
        const auto id = bytes.substr (pos, 4);
        auto size = (size_t) readLittle<uint32_t> (bytes.data() + pos + 4);
        const size_t body = pos + 8;
        // espeak-ng writes a streaming header whose data size may be left at its maximum.
        size = std::min (size, bytes.size() - body);
        if (id == "fmt " && size >= 16)
        {
            channels = readLittle<uint16_t> (bytes.data() + body + 2);
            rate = readLittle<uint32_t> (bytes.data() + body + 4);
            bits = readLittle<uint16_t> (bytes.data() + body + 14);
        }
        else if (id == "data")
        {
            if (bits != 16 || channels < 1)
                throw std::runtime_error (file.string() + " is not 16-bit PCM.");
            // Frames count whole sample frames: 4000 bytes of stereo give 1000. Only channel 0 is
            // read, at a stride of 2 * channels bytes.
            const size_t frames = size / (2 * (size_t) channels);
            std::vector<float> out (frames);
            for (size_t i = 0; i < frames; ++i)
                out[i] = (float) readLittle<int16_t> (bytes.data() + body + 2 * i * (size_t) channels) / 32768.0f;
            return out;
        }
        // Odd-sized chunks are followed by one pad byte.
        pos = body + size + (size & 1);
    }
    throw std::runtime_error (file.string() + " has no audio data.");
}

void writeWav (const std::filesystem::path& file, const std::vector<float>& samples, int rate)
{
    std::ofstream out (file, std::ios::binary);
    auto put32 = [&] (uint32_t v) { out.write (reinterpret_cast<const char*> (&v), 4); };
    auto put16 = [&] (uint16_t v) { out.write (reinterpret_cast<const char*> (&v), 2); };
    const auto dataBytes = (uint32_t) (samples.size() * 2);
    out.write ("RIFF", 4);
    // 36 is the rest of the header: "WAVE" (4), the fmt chunk header (8) and body (16), and the
    // data chunk header (8).
    put32 (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    // The fmt body: size 16, PCM format 1, one channel, the rate, byte rate rate * 2, block align
    // 2 and 16 bits.
    put32 (16);
    put16 (1);
    put16 (1);
    put32 ((uint32_t) rate);
    put32 ((uint32_t) rate * 2);
    put16 (2);
    put16 (16);
    out.write ("data", 4);
    put32 (dataBytes);
    for (float s : samples)
        put16 ((uint16_t) (int16_t) std::lround (std::clamp (s, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
}

std::vector<float> resample (const std::vector<float>& in, double fromRate, double toRate)
{
    if (fromRate == toRate)
        return in;
    const double ratio = toRate / fromRate;
    // When downsampling, the cutoff drops to the output Nyquist: for 48000 to 16000 it is 0.95 /
    // 3, about 0.317.
    const double cutoff = 0.95 * std::min (1.0, ratio); // relative to the input Nyquist
    constexpr int halfTaps = 24;
    const double beta = 8.0;
    // Computes the zeroth-order modified Bessel function from 29 terms of its power series; with
    // beta 8 it shapes the Kaiser window.
    auto bessel0 = [] (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 30; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    const double norm = bessel0 (beta);
    // Reach is the kernel's half-width in input samples: 24 when upsampling, 72 when dividing the
    // rate by 3.
    const double reach = halfTaps / std::min (1.0, ratio);

    // The kernel is tabulated finely once; evaluating Bessel functions per tap would take minutes.
    constexpr int steps = 1024;
    // Entries sit at 1/1024-sample spacing. The +2 keeps kernel[i + 1] in range at the largest
    // position, reach * steps; for reach 72 that gives 73730 entries.
    const auto tableSize = (size_t) std::ceil (reach * steps) + 2;
    std::vector<double> kernel (tableSize);
    for (size_t i = 0; i < tableSize; ++i)
    {
        const double d = (double) i / steps;
        const double x = d * cutoff;
        const double sinc = x < 1.0e-9 ? 1.0 : std::sin (std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = std::min (1.0, d / reach);
        // Multiplying by cutoff keeps the gain at DC near 1. r is capped at 1, so the window
        // bottoms out at 1/norm at the reach.
        kernel[i] = cutoff * sinc * bessel0 (beta * std::sqrt (1.0 - r * r)) / norm;
    }

    // 1000 samples going from 22050 to 48000 give floor(2176.87), which is 2176 outputs.
    std::vector<float> out ((size_t) std::floor ((double) in.size() * ratio));
    for (size_t n = 0; n < out.size(); ++n)
    {
        // t is the output sample's position measured in input samples.
        const double t = (double) n / ratio;
        const auto first = (long) std::ceil (t - reach);
        const auto last = (long) std::floor (t + reach);
        double acc = 0.0;
        // Taps are clipped at both ends of the buffer, so samples near the edges sum fewer inputs.
        for (long k = std::max (0L, first); k <= std::min ((long) in.size() - 1, last); ++k)
        {
            const double position = std::abs (t - (double) k) * steps;
            const auto i = (size_t) position;
            const double frac = position - (double) i;
            // Linear interpolation between adjacent table entries at the fractional position.
            acc += in[(size_t) k] * (kernel[i] + frac * (kernel[i + 1] - kernel[i]));
        }
        out[n] = (float) acc;
    }
    return out;
}

} // namespace vel::denoise::bench
