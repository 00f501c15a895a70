#include "engine/Parameters.h"
#include "kit/Presets.h"
#include "kit/Snapshot.h"

#include <benchmark/benchmark.h>

namespace
{
// The instrument's 40 parameters on a bare processor.
struct BenchProcessor : juce::AudioProcessor
{
    BenchProcessor() : parameters (*this, nullptr, "Parameters", params::createLayout ({})) {}
    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};
} // namespace

// Taken at the first begin and the last end of every gesture, on the message thread. Goal: well
// under 0.1 ms, so a knob drag never stutters.
static void Kit_Snapshot (benchmark::State& state)
{
    BenchProcessor processor;
    for (auto _ : state)
        benchmark::DoNotOptimize (jix::snapshot (processor));
}
BENCHMARK (Kit_Snapshot);

// An undo or A/B switch where every parameter differs: the landing search runs for every float
// parameter. Goal: under 1 ms.
static void Kit_ApplySnapshotAllDifferent (benchmark::State& state)
{
    BenchProcessor processor;
    auto& ps = processor.getParameters();
    for (auto* p : ps)
        p->setValue (0.3f);
    const auto low = jix::snapshot (processor);
    for (auto* p : ps)
        p->setValue (0.7f);
    const auto high = jix::snapshot (processor);
    bool flip = false;
    for (auto _ : state)
    {
        jix::applySnapshot (processor, flip ? high : low);
        flip = ! flip;
    }
}
BENCHMARK (Kit_ApplySnapshotAllDifferent);

// The kit state's "modified" test, built about ten times a second while an editor is open.
// Goal: under 0.1 ms.
static void Kit_ModifiedTest (benchmark::State& state)
{
    BenchProcessor processor;
    jix::Presets presets (processor, "moskelt", "tovra42", "com.moskelt.tovra42", juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tovra42-bench-presets").getFullPathName());
    presets.matchFactory();
    for (auto _ : state)
        benchmark::DoNotOptimize (presets.isModified());
}
BENCHMARK (Kit_ModifiedTest);
