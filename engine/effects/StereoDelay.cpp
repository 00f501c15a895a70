/*
 * A feedback delay for one or two channels, run in place on the caller's buffers. prepare sizes a
 * two-channel line for maxSeconds plus two samples, sets the smoothers' ramp lengths and resets
 * the positions; delaySamples turns seconds into a length the line can hold. For each sample,
 * process reads the current length behind the write position, and during a crossfade the next
 * length too. It low-passes that read only on its way back into the line, writes input plus
 * feedback, and mixes dry and delayed into the buffer. The peak it returns is the largest delayed
 * magnitude of the call.
 */
#include "engine/effects/StereoDelay.h"

#include "engine/effects/SmoothedTarget.h"

#include <cmath>

namespace tovra
{
namespace
{
double usableRate (double rate)
{
    return rate > 0.0 ? rate : 48000.0; // also catches NaN
}
} // namespace

void StereoDelay::prepare (double newSampleRate)
{
    sampleRate = usableRate (newSampleRate);
    // At 48 kHz, ceil(8 × 48000) + 2 = 384002; delaySamples keeps every length at most capacity -
    // 2.
    capacity = (int32_t) std::ceil (maxSeconds * sampleRate) + 2;
    if (line.getNumChannels() != 2 || line.getNumSamples() != capacity)
        line.setSize (2, capacity);

    // At 48 kHz, floor(0.02 × 48000) = 960 steps; setting current to target afterwards leaves no
    // glide running after prepare.
    const auto steps = (int) std::floor (smoothingSeconds * sampleRate);
    for (auto* s : { &feedback, &mix, &toneLog2 })
    {
        s->reset (steps);
        s->setCurrentAndTargetValue (s->getTargetValue());
    }

    if (! line.hasBeenCleared())
        line.clear();

    writeIndex = 0;
    length.cancel();
    tone = {};
    peak = 0.0f;
    snapSmoothers();
}

void StereoDelay::clear()
{
    line.clear();
    writeIndex = 0;
    length.cancel();
    tone = {};
    peak = 0.0f;
}

int32_t StereoDelay::delaySamples (double seconds) const
{
    if (! std::isfinite (seconds))
        seconds = fallbackSeconds;
    seconds = juce::jlimit (minSeconds, maxSeconds, seconds);
    // For example, 0.375 s at 48 kHz gives 18000; a non-finite input falls back to 0.375 s, and
    // the result is held to [1, capacity - 2].
    const auto samples = (int64_t) std::round (seconds * sampleRate);
    return (int32_t) juce::jlimit<int64_t> (1, std::max<int64_t> (1, capacity - 2), samples);
}

void StereoDelay::snapSmoothers()
{
    for (auto* s : { &feedback, &mix, &toneLog2 })
        s->setCurrentAndTargetValue (s->getTargetValue());
}

double StereoDelay::crossfadeStepPerSample() const noexcept
{
    return 1.0 / std::max (crossfadeSeconds * sampleRate, 1.0);
}

float StereoDelay::process (float* left, float* right, int numSamples)
{
    // Before prepare the line is smaller than capacity, so this reports silence and leaves the
    // buffers untouched.
    if (left == nullptr || numSamples <= 0 || line.getNumSamples() < capacity)
    {
        peak = 0.0f;
        return peak;
    }

    float* const lines[2] = { line.getWritePointer (0), line.getWritePointer (1) };
    float* const io[2] = { left, right };
    const int channels = right != nullptr ? 2 : 1;
    double peakNow = 0.0;
    const double lengthStep = crossfadeStepPerSample();

    for (int i = 0; i < numSamples; ++i)
    {
        const double fb = feedback.getNextValue();
        const double mixNow = mix.getNextValue();
        const double toneNow = toneLog2.getNextValue();

        const double toneCoefficient = tovra::OnePoleLowPass::coefficientFor (std::exp2 (toneNow), sampleRate);

        double wOld = 1.0, wNew = 0.0;
        if (length.crossfading)
        {
            // Equal-power weights: at position 0.5 the angle is pi/4 and both weights are about
            // 0.707, so their squares sum to 1.
            const double a = length.position * juce::MathConstants<double>::halfPi;
            wOld = std::cos (a);
            wNew = std::sin (a);
        }

        // Adding capacity before the modulo keeps the index non-negative: writeIndex 10 with
        // length 18000 reads slot 366012.
        const int32_t oldIndex = (writeIndex + capacity - length.current) % capacity;
        const int32_t newIndex = (writeIndex + capacity - length.next) % capacity;

        for (int c = 0; c < channels; ++c)
        {
            const double x = io[c][i];
            double delayed = lines[c][oldIndex];
            if (length.crossfading)
                delayed = delayed * wOld + (double) lines[c][newIndex] * wNew;

            // Only the repeats are darkened, the first echo is not.
            const double lp = tone[(size_t) c].process (delayed, toneCoefficient);

            // With fb at 0 the line holds only dry input, giving a single echo.
            lines[c][writeIndex] = (float) (lp * fb + x);
            // At mix 0 the buffer keeps the dry input while the line still runs, so repeats are
            // ready when the mix rises.
            if (mixNow > 0.0)
                io[c][i] = (float) ((1.0 - mixNow) * x + mixNow * delayed);
            peakNow = std::max (peakNow, std::abs (delayed));
        }

        writeIndex = (writeIndex + 1) % capacity;
        length.advance (lengthStep);
    }

    peak = (float) peakNow;
    return peak;
}
} // namespace tovra
