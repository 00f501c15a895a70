/*
 * Runs one second of stereo audio through the delay, then the reverb, then the limiter, block by
 * block. Each effect is prepared at 48 kHz and given its settings before the loop. Each iteration
 * times the refill of a test signal plus the processing of the whole chain.
 */
#include "engine/effects/FdnReverb.h"
#include "engine/effects/PeakLimiter.h"
#include "engine/effects/StereoDelay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace tovra;

// One second of stereo audio at 48 kHz through delay, reverb and limiter with the default settings,
// in 512-sample blocks. The goal is at most 1.5 % of one core: 15 ms per iteration.
static void Effects_OneSecondStereo48k (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    StereoDelay delay;
    FdnReverb reverb;
    PeakLimiter limiter;
    delay.prepare (rate);
    delay.length.jumpTo (delay.delaySamples (0.375));
    delay.feedback.setTargetValue (0.35);
    delay.mix.setTargetValue (0.3);
    delay.toneLog2.setTargetValue (std::log2 (3162.0));
    delay.snapSmoothers();
    reverb.prepare (rate);
    reverb.damping.setTargetValue (0.7);
    reverb.mix.setTargetValue (0.5);
    reverb.lowCutLog2.setTargetValue (std::log2 (100.0));
    reverb.preDelay.jumpTo (480);
    reverb.snapSmoothers();
    limiter.prepare (rate);

    std::vector<float> left ((size_t) rate), right ((size_t) rate);
    for (auto _ : state)
    {
        // The effects process these buffers in place, so the input is refilled every iteration
        // before being processed again.
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = (float) (0.8 * std::sin (0.03 * (double) i));
            right[i] = (float) (0.8 * std::sin (0.031 * (double) i));
        }
        for (size_t start = 0; start < left.size(); start += block)
        {
            // 48000 is not a multiple of 512: this gives 93 full blocks and a last block of 48000
            // − 93 × 512 = 384 samples.
            const int n = (int) std::min<size_t> (block, left.size() - start);
            delay.process (left.data() + start, right.data() + start, n);
            reverb.process (left.data() + start, right.data() + start, n);
            limiter.process (left.data() + start, right.data() + start, n);
        }
        // Marks the output as used, so the optimiser can't drop the processing loop as dead code.
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
    // Counts samples per channel, so the reported rate is stereo frames per second.
    state.SetItemsProcessed (state.iterations() * (int64_t) rate);
}
BENCHMARK (Effects_OneSecondStereo48k)->Unit (benchmark::kMillisecond);
