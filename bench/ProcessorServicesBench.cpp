#include "engine/processor/PluginProcessor.h"
#include "engine/processor/Randomiser.h"
#include "platform/Platform.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace tovra;

namespace
{
// A full slot table: 256 tiny patches in a temporary all-users folder, set up once.
struct FullPatchFolder
{
    FullPatchFolder()
    {
        root.createDirectory();
        setenv ("TOVRA42_COMMON_APPDATA", root.getFullPathName().toRawUTF8(), 1);
        const auto patches = tovra::platform::patchFolder();
        juce::AudioBuffer<float> audio (1, 480);
        audio.clear();
        for (int i = 0; i < 256; ++i)
        {
            const auto folder = patches.getChildFile ("patch " + juce::String (i));
            folder.createDirectory();
            folder.getChildFile ("patch.json").replaceWithText ("{ \"rootNote\": 60 }\n");
            juce::WavAudioFormat wav;
            auto stream = folder.getChildFile ("a.wav").createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), 48000.0, 1, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }
    ~FullPatchFolder() { root.deleteRecursively(); }

    juce::File root = juce::File::createTempFile ("tovra42-bench");
};

FullPatchFolder& fullFolder()
{
    static FullPatchFolder folder;
    return folder;
}
} // namespace

// The editor takes one every 100 ms on the message thread. Goal: well under 1 ms with 256 patches.
static void Services_PatchList (benchmark::State& state)
{
    fullFolder();
    PluginProcessor processor;
    processor.getPatchList(); // the scan
    for (auto _ : state)
        benchmark::DoNotOptimize (processor.getPatchList());
}
BENCHMARK (Services_PatchList)->Unit (benchmark::kMicrosecond);

// A host saving and reopening a project. Goal: a few milliseconds, the synchronous loader pass included.
static void Services_StateRoundTrip (benchmark::State& state)
{
    fullFolder();
    PluginProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    for (auto _ : state)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
}
BENCHMARK (Services_StateRoundTrip)->Unit (benchmark::kMicrosecond);

// The draws of one randomize press. Goal: microseconds; the parameter changes dominate a press.
static void Randomiser_Values (benchmark::State& state)
{
    PluginProcessor processor;
    const auto current = jix::presetValues (processor);
    const std::vector<int> states (256, 0);
    uint64_t seed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (randomiser::randomiseValues (seed++, current, states));
}
BENCHMARK (Randomiser_Values)->Unit (benchmark::kMicrosecond);
