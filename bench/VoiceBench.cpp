#include "engine/processor/PluginProcessor.h"
#include "engine/sampling/SampleReader.h"
#include "engine/sampling/Zone.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace tovra;

using testsupport::ProcessorAccess;

// One second of audio at 48 kHz from 24 voices, both layers playing, through the processor's voice
// path (modulation per slice, synthesiser, voices), without the effects. Goals as a share of one
// core: at the root 3 %, pitched up 7 semitones 5 %, pitched up with drive and slope 1 15 %.
namespace
{
constexpr double rate = 48000.0;

std::unique_ptr<tovra::Zone> makeZone (int channels)
{
    const int frames = 96000;
    juce::AudioBuffer<float> audio (channels, frames);
    juce::Random random (7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, 0.3f * (float) std::sin (0.05 * i + c) + 0.05f * (random.nextFloat() - 0.5f));
    tovra::PatchValues values;
    tovra::LoopPoints loop { 24000, 90000, 2000 };
    auto zone = tovra::prepareZone ("bench", values, audio, rate, loop, nullptr, nullptr);
    tovra::rebuildKernelCache (*zone, rate);
    return zone;
}

void setParameter (PluginProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void renderVoices (benchmark::State& state, int semitones, float driveDb, float slope)
{
    PluginProcessor p;
    setParameter (p, "drive", driveDb);
    setParameter (p, "slope", slope);
    setParameter (p, "attack", 1.0f);
    setParameter (p, "release", 20000.0f);
    setParameter (p, "cutoff", 8000.0f);
    setParameter (p, "lfo_depth", 1.0f);
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);

    auto zoneA = makeZone (1);
    auto zoneB = makeZone (2);
    ProcessorAccess::voiceParams (p).zones[0] = zoneA.get();
    ProcessorAccess::voiceParams (p).zones[1] = zoneB.get();
    ProcessorAccess::updateSmoothedTargets (p);

    // 24 voices on the same note: a note repeated on a channel releases the earlier one, which
    // keeps sounding through its 20 s release; the notes are struck again before every second.
    const int note = 60 + semitones;
    juce::AudioBuffer<float> buffer (2, 512);
    const juce::MidiBuffer none;
    auto renderBlock = [&] (int n) {
        buffer.clear();
        ProcessorAccess::updateLfo (p);
        for (int start = 0; start < n; start += VoiceParams::sliceLength)
        {
            const int length = std::min (VoiceParams::sliceLength, n - start);
            ProcessorAccess::fillModulation (p, start, length);
            ProcessorAccess::synth (p).renderSlice (buffer, none, start, length, false);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };
    auto strike = [&] {
        ProcessorAccess::synth (p).allNotesOff (0, false);
        for (int i = 0; i < PluginProcessor::numVoices; ++i)
        {
            if (i == 16) // the first 16 reach full level before their repeats release them
                for (int b = 0; b < 8; ++b)
                    renderBlock (512);
            ProcessorAccess::synth (p).noteOn (1 + i % 16, note, 1.0f);
        }
    };
    int active = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        strike();
        state.ResumeTiming();
        for (int done = 0; done < (int) rate; done += 512)
            renderBlock (std::min (512, (int) rate - done));
        active = 0;
        for (auto* v : ProcessorAccess::voices (p))
            active += v->isVoiceActive() ? 1 : 0;
    }
    // The time per iteration is the time per second of audio: 10 ms is 1 % of a core.
    state.counters["voices"] = active;
    state.SetItemsProcessed (state.iterations() * (int64_t) rate);
    ProcessorAccess::voiceParams (p).zones[0] = ProcessorAccess::voiceParams (p).zones[1] = nullptr;
    ProcessorAccess::resetVoices (p);
}
} // namespace

static void Voices24_AtRoot (benchmark::State& state) { renderVoices (state, 0, 0.0f, 0.0f); }
static void Voices24_Up7 (benchmark::State& state) { renderVoices (state, 7, 0.0f, 0.0f); }
static void Voices24_Up7DriveSlope1 (benchmark::State& state) { renderVoices (state, 7, 12.0f, 1.0f); }
BENCHMARK (Voices24_AtRoot)->Unit (benchmark::kMillisecond);
BENCHMARK (Voices24_Up7)->Unit (benchmark::kMillisecond);
BENCHMARK (Voices24_Up7DriveSlope1)->Unit (benchmark::kMillisecond);
