#include "engine/sampling/SampleReader.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace tovra;

namespace
{
constexpr double benchRate = 48000.0;

juce::AudioBuffer<float> noiseAndTones (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    juce::Random random (42);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, 0.3f * std::sin (0.01f * (float) i) + 0.1f * (random.nextFloat() - 0.5f));
    return audio;
}

// One minute of 48 kHz stereo audio (the time per iteration is the time per stereo minute), looped over its last 20 seconds with a 1-second crossfade.
void prepareStereoMinute (benchmark::State& state)
{
    const int frames = 60 * 48000;
    const auto audio = noiseAndTones (2, frames);
    const tovra::LoopPoints loop { frames - 20 * 48000, frames, 48000 };

    for (auto _ : state)
    {
        auto zone = tovra::prepareZone ("bench", {}, audio, benchRate, loop, nullptr, nullptr);
        benchmark::DoNotOptimize (zone.get());
    }
}
BENCHMARK (prepareStereoMinute)->Unit (benchmark::kMillisecond)->UseRealTime();

// Output frames per second of one reader at a given increment (x100) and channel count, in
// blocks of 64 frames as a voice renders them.
void readerRender (benchmark::State& state)
{
    const double increment = state.range (0) / 100.0;
    const int channels = static_cast<int> (state.range (1));
    const int frames = 10 * 48000;
    static std::unique_ptr<tovra::Zone> zones[3];
    auto& zone = zones[channels];
    if (zone == nullptr)
    {
        zone = tovra::prepareZone ("bench", {}, noiseAndTones (channels, frames), benchRate,
                                   { frames / 2, frames, 4800 }, nullptr, nullptr);
    }

    // The increment comes from the file's rate at the root note, so the cached kernels apply.
    auto playing = *zone;
    playing.fileRate = benchRate * increment;
    tovra::rebuildKernelCache (playing, benchRate);

    tovra::SampleReader reader;
    if (! reader.start (&playing, playing.values.rootNote, benchRate, 0))
    {
        state.SkipWithError ("reader didn't start");
        return;
    }

    float left[64], right[64];
    for (auto _ : state)
    {
        reader.render (left, right, 64);
        benchmark::DoNotOptimize (left);
        benchmark::DoNotOptimize (right);
    }
    state.SetItemsProcessed (state.iterations() * 64);
    state.SetLabel ((channels == 2 ? "stereo, level " : "mono, level ") + std::to_string (reader.level) + ", "
                    + std::to_string (reader.taps) + " taps" + (reader.perFrame ? ", per frame" : ""));
}
BENCHMARK (readerRender)->ArgsProduct ({ { 100, 150, 200, 400 }, { 1, 2 } });
} // namespace
