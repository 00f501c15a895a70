#pragma once

#include <cstdint>
#include <vector>

namespace tovra
{
// Look-ahead peak limiter with a fixed ceiling of 1.0. The audio is delayed by the look-ahead L; the
// gain is the minimum of the needed gains over the last L + 1 samples (a monotonic queue), released
// with a 0.3 s time constant and smoothed by a moving average of M samples. Non-finite samples are
// replaced by 0 in the caller's buffer.
class PeakLimiter
{
public:
    static constexpr double lookaheadSeconds = 0.001;
    static constexpr double averageSeconds = 0.000098;
    static constexpr double releaseSeconds = 0.3;

    void prepare (double newSampleRate);
    void clear();
    // In place; does nothing for a null left channel or before prepare.
    void process (float* left, float* right, int numSamples);

    // Audio thread only; prepare runs while no audio is processed.
    double sampleRate = 48000.0;
    int32_t lookahead = 48;
    int32_t averageLength = 5;
    double releaseCoefficient = 0.0;
    std::vector<float> delayLines[2];
    int32_t delayIndex = 0;
    std::vector<double> windowValues;
    std::vector<int64_t> windowStamps;
    int32_t windowHead = 0;
    int32_t windowCount = 0;
    int64_t sampleCounter = 0;
    double gain = 1.0;
    std::vector<double> averageRing;
    int32_t averageIndex = 0;
    int32_t unityRun = 0;
    double averagedGain = 1.0;
};
} // namespace tovra
