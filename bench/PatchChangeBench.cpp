#include "engine/processor/PluginProcessor.h"
#include "platform/Platform.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>

using namespace tovra;

using testsupport::ProcessorAccess;

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 64; // short blocks, so the time measured is the loader's, not the block's

// A patch folder of two stereo patches of `seconds` each in a temporary all-users folder.
struct BenchPatches
{
    juce::TemporaryFile root;

    explicit BenchPatches (int seconds)
    {
        setenv ("TOVRA42_COMMON_APPDATA", root.getFile().getFullPathName().toRawUTF8(), 1);
        unsetenv ("TOVRA42_TEST_TONES");
        const int frames = seconds * (int) benchRate;
        juce::AudioBuffer<float> audio (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample (c, i, 0.3f * (float) std::sin (0.02 * i + c));

        for (auto name : { "a", "b" })
        {
            auto folder = tovra::platform::patchFolder().getChildFile (name);
            folder.createDirectory();
            folder.getChildFile ("patch.json").replaceWithText ("{ \"rootNote\": 60 }");
            auto stream = folder.getChildFile ("s.wav").createOutputStream();
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), benchRate, 2, 16, {}, 0));
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, frames);
        }
    }

    ~BenchPatches()
    {
        root.getFile().deleteRecursively();
        unsetenv ("TOVRA42_COMMON_APPDATA");
    }
};

bool newNotePlays (PluginProcessor& p, int slot)
{
    const auto* current = ProcessorAccess::layerZones (p)[0].current;
    if (current == nullptr || current->slot != slot)
        return false;
    for (const auto* voice : ProcessorAccess::voices (p))
        if (voice->getCurrentlyPlayingNote() >= 0 && voice->refersTo (current))
            return true;
    return false;
}

// Wall time from setting patch_a to the first block in which a note starts on the new patch; the
// audio side renders 64-sample blocks with a note-on in each, about once a millisecond. The loader
// reads, decodes and prepares the sample (file cached by the system after the first round).
void patchChangeToFirstNewNote (benchmark::State& state)
{
    BenchPatches patches ((int) state.range (0));
    PluginProcessor p;
    auto* release = p.parameters.getParameter ("release");
    release->setValueNotifyingHost (release->convertTo0to1 (5.0f));
    p.setRateAndBufferSizeDetails (benchRate, benchBlock);
    p.prepareToPlay (benchRate, benchBlock);

    auto* patchA = p.parameters.getParameter ("patch_a");
    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::MidiBuffer midi;
    int target = 1;

    for (auto _ : state)
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        patchA->setValueNotifyingHost (patchA->convertTo0to1 ((float) target));
        for (;;)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), benchBlock / 2);
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), benchBlock - 1);
            p.processBlock (buffer, midi);
            if (newNotePlays (p, target))
                break;
            juce::Thread::sleep (1);
        }
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        target = 1 - target;
    }
}
} // namespace

BENCHMARK (patchChangeToFirstNewNote)->Arg (10)->Arg (60)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (6);
