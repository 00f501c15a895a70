/*
 * Limits mono or stereo audio in place so that no output sample exceeds 1.0 in magnitude, delaying
 * the signal by the look-ahead so the gain has fallen before a peak arrives. For each sample,
 * process turns the loudest channel into a needed gain and keeps the minimum of those over the
 * last L + 1 samples in a monotonic queue. It then lets the gain climb back through a one-pole
 * release and averages it over averageLength samples. prepare sizes every buffer from the rate,
 * and process does nothing until it has; clear returns all state to unity gain.
 */
#include "engine/effects/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
void PeakLimiter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0; // also catches NaN

    // At 48 kHz this is 48 samples; below 500 Hz it rounds under 1, so lookahead is 0 and the
    // audio passes undelayed.
    const auto l = std::round (sampleRate * lookaheadSeconds);
    lookahead = l < 1.0 ? 0 : (int32_t) l;

    // The average never spans more than the window, so the ramp is complete when the peak leaves.
    const auto c = (int64_t) std::round (sampleRate * averageSeconds);
    // c is held to [1, lookahead + 1]: at 48 kHz round(4.704) = 5, well under 49.
    averageLength = c > lookahead + 1 ? lookahead + 1 : (c < 1 ? 1 : (int32_t) c);

    // At 48 kHz this is 1 - exp(-1/14400), about 6.9e-5 of the remaining distance per sample.
    releaseCoefficient = 1.0 - std::exp (-1.0 / (sampleRate * releaseSeconds));

    for (auto& d : delayLines)
        d.assign ((size_t) std::max (lookahead, 1), 0.0f);
    // An entry expires once it is more than L samples old, so at most L + 1 are live at once.
    windowValues.assign ((size_t) lookahead + 1, 1.0);
    windowStamps.assign ((size_t) lookahead + 1, 0);
    averageRing.assign ((size_t) averageLength, 1.0);
    clear();
}

void PeakLimiter::clear()
{
    for (auto& d : delayLines)
        std::fill (d.begin(), d.end(), 0.0f);
    delayIndex = windowHead = windowCount = 0;
    sampleCounter = 0;
    gain = 1.0;
    std::fill (averageRing.begin(), averageRing.end(), 1.0);
    averagedGain = 1.0;
    // A full run means the ring holds only 1.0, so the average reads exactly unity until a lower
    // gain appears.
    unityRun = averageLength;
    averageIndex = 0;
}

void PeakLimiter::process (float* left, float* right, int numSamples)
{
    if (left == nullptr || windowValues.empty() || averageRing.empty())
        return;

    float* const io[2] = { left, right };
    const int channels = right != nullptr ? 2 : 1;
    const int32_t ring = lookahead + 1;

    for (int i = 0; i < numSamples; ++i)
    {
        double peakNow = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            if (! std::isfinite (io[c][i]))
                io[c][i] = 0.0f;
            peakNow = std::max (peakNow, (double) std::abs (io[c][i]));
        }
        const double target = peakNow > 1.0 ? 1.0 / peakNow : 1.0;

        // Drops expired stamps from the front: with L = 48 and sampleCounter 100, stamps up to 51
        // go, and 52..100 remain once this sample is pushed.
        while (windowCount > 0 && windowStamps[(size_t) windowHead] <= sampleCounter - lookahead - 1)
        {
            windowHead = (windowHead + 1) % ring;
            --windowCount;
        }
        // Popping every tail entry not below the new target keeps the queue strictly increasing,
        // so its head is the window's minimum.
        while (windowCount > 0 && windowValues[(size_t) ((windowHead + windowCount - 1) % ring)] >= target)
            --windowCount;
        const auto slot = (size_t) ((windowHead + windowCount) % ring);
        windowValues[slot] = target;
        windowStamps[slot] = sampleCounter;
        ++windowCount;
        ++sampleCounter;
        const double w = windowValues[(size_t) windowHead];

        // The gain falls at once to the window minimum and rises only by the release step,
        // snapping to it within 1e-6.
        if (gain > w)
        {
            gain = w;
        }
        else
        {
            gain += (w - gain) * releaseCoefficient;
            if (w - gain < 0.000001)
                gain = w;
        }

        averageRing[(size_t) averageIndex] = gain;
        averageIndex = (averageIndex + 1) % averageLength;
        unityRun = gain >= 1.0 ? std::min (averageLength, unityRun + 1) : 0;
        // With the whole ring at unity the sum is skipped and the gain is exactly 1.0, so the
        // output is bit-exact.
        if (unityRun == averageLength)
        {
            averagedGain = 1.0;
        }
        else
        {
            double sum = 0.0;
            for (auto v : averageRing)
                sum += v;
            averagedGain = sum / averageLength;
        }

        for (int c = 0; c < channels; ++c)
        {
            float delayed = io[c][i];
            if (lookahead > 0)
            {
                // The stored sample from L samples ago comes out as the current one goes in at the
                // same slot.
                auto& d = delayLines[c][(size_t) delayIndex];
                delayed = d;
                d = io[c][i];
            }
            io[c][i] = averagedGain < 1.0 ? (float) std::clamp (averagedGain * delayed, -1.0, 1.0) : delayed;
        }

        if (lookahead > 0)
            delayIndex = (delayIndex + 1) % lookahead;
    }
}
} // namespace tovra
