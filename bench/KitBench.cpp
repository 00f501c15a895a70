#include "kit/Presets.h"
#include "kit/Snapshot.h"
#include "tests/support/ParameterProcessor.h"

#include <benchmark/benchmark.h>

using namespace tovra;

// Taken at the first begin and the last end of every gesture, on the message thread. Goal: well
// under 0.1 ms, so a knob drag never stutters.
static void Kit_Snapshot (benchmark::State& state)
{
    testsupport::ParameterProcessor processor;
    for (auto _ : state)
        benchmark::DoNotOptimize (jix::snapshot (processor));
}
BENCHMARK (Kit_Snapshot);

// An undo or A/B switch where every parameter differs: the landing search runs for every float
// parameter. Goal: under 1 ms.
static void Kit_ApplySnapshotAllDifferent (benchmark::State& state)
{
    testsupport::ParameterProcessor processor;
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
    testsupport::ParameterProcessor processor;
    jix::Presets presets (processor, "moskelt", "tovra42", "com.moskelt.tovra42", juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tovra42-bench-presets").getFullPathName());
    presets.matchFactory();
    for (auto _ : state)
        benchmark::DoNotOptimize (presets.isModified());
}
BENCHMARK (Kit_ModifiedTest);
