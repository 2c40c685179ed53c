#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vel::denoise::bench
{

// Speech for the quality comparison, spoken by espeak-ng (run as a program with fixed arguments,
// no shell) into WAV files in a work folder and brought to the wanted rate.
class SpeechCorpus
{
public:
    explicit SpeechCorpus (std::filesystem::path workFolder);

    // Speaks text with the voice into a WAV file and returns its samples at sampleRate. pitch is
    // espeak-ng's 0..99 (50 is the voice's own; high values make a child-like voice).
    // Throws std::runtime_error with a readable message when espeak-ng is missing or fails.
    std::vector<float> speak (const std::string& voice, const std::string& text, double sampleRate, int pitch = 50);

private:
    std::filesystem::path folder;
    int fileCounter = 0;
};

// Reads a 16-bit PCM mono or stereo WAV file (first channel); sets rate to its sample rate.
std::vector<float> readWav (const std::filesystem::path& file, double& rate);
void writeWav (const std::filesystem::path& file, const std::vector<float>& samples, int rate);

// Windowed-sinc resampling, good to about -90 dB; enough for measuring.
std::vector<float> resample (const std::vector<float>& in, double fromRate, double toRate);

} // namespace vel::denoise::bench
