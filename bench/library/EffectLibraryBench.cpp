// What each shipped effect costs the engine: its graph, loaded from the effect file as the panel
// loads it, run on a spoken voice in the ASIO period's 240-frame blocks at 48 kHz, beside the plain
// voice's graph in the same run. Reported per block, and as milliseconds of CPU per second of
// audio ("cpu_ms_per_s"), with the delay the graph reports ("latency_ms") and the delay measured
// from a vowel's onset in to its onset out, as the library's tests measure it ("onset_delay_ms").
//
//   effect_library_bench [--benchmark_filter=...]
#include "LibraryEffect.h"
#include "LibraryVoices.h"
#include "VoiceMeasures.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 240;

const char* const effects[] = {"default",       "原声/纯原声",   "唱歌/唱歌主持",   "唱歌/唱歌电音", "唱歌/低音磁性",
                               "唱歌/强烈电音", "唱歌/压声喊麦", "唱歌/变年轻一点", "变声/男变女",   "变声/女变男",
                               "变声/电话效果", "变声/怪兽",     "变声/小黄人",     "变声/魔音效果"};

// The English man's sentence of the library's tests, without the silence around it.
const std::vector<float>& voice()
{
    static const auto speech = []
    {
        const auto& padded = vel::librarytest::spoken (vel::librarytest::speakers()[0]);
        return std::vector<float> (padded.begin() + ptrdiff_t (0.3 * sampleRate),
                                   padded.end() - ptrdiff_t (2.0 * sampleRate));
    }();
    return speech;
}

std::unique_ptr<vel::listening::LibraryEffect> player;

void runEffect (benchmark::State& state, const char* name)
{
    if (auto r = player->load (juce::String::fromUTF8 (name)); r.failed())
    {
        state.SkipWithError (r.getErrorMessage().toRawUTF8());
        return;
    }
    const auto& probe = vel::librarytest::vowelProbe();
    const int onsetDelay =
        vel::librarytest::onsetSample (player->render (probe).left) - vel::librarytest::onsetSample (probe);
    player->prepare();
    auto& graph = player->document().graph;
    juce::AudioBuffer<float> buffer (vel::listening::LibraryEffect::deviceChannels, blockSize);
    juce::MidiBuffer midi;
    const auto& speech = voice();
    size_t position = 0;
    for (auto _ : state)
    {
        buffer.clear();
        if (position + blockSize > speech.size())
            position = 0;
        buffer.copyFrom (0, 0, speech.data() + position, blockSize);
        position += blockSize;
        graph.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }

    // What was timed was the effect, not a graph that lost its render sequence and plays silence.
    float heard = 0.0f;
    for (size_t start = 0; start + blockSize <= std::min (speech.size(), size_t (sampleRate)); start += blockSize)
    {
        buffer.clear();
        buffer.copyFrom (0, 0, speech.data() + start, blockSize);
        graph.processBlock (buffer, midi);
        heard = std::max (heard, buffer.getMagnitude (0, 0, blockSize));
    }
    if (heard == 0.0f)
        state.SkipWithError ("the graph played silence");
    // Seconds of audio per thousand, inverted as a rate: milliseconds of CPU per second of audio.
    state.counters["cpu_ms_per_s"] = benchmark::Counter (double (state.iterations()) * blockSize / sampleRate / 1000.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["latency_ms"] = 1000.0 * player->getLatencySamples() / sampleRate;
    state.counters["onset_delay_ms"] = 1000.0 * onsetDelay / sampleRate;
}
} // namespace

int main (int argc, char** argv)
{
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        ::setenv ("DISPLAY", ":65535", 1);
    juce::ScopedJuceInitialiser_GUI juce;
    player = std::make_unique<vel::listening::LibraryEffect> (juce::File (VEL_BIN_DIR), sampleRate, blockSize);
    for (const auto* name : effects)
        benchmark::RegisterBenchmark (name, runEffect, name)->Unit (benchmark::kMicrosecond);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    player.reset();
    return 0;
}
