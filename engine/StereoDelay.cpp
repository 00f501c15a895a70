/*
 * A stereo feedback delay whose repeats pass through a one-pole low-pass. prepare sizes a
 * two-channel float ring from the longest delay, and it must run before process, which otherwise
 * reports a peak of 0 and leaves the audio alone. For each sample, process reads behind a shared
 * write index, with an equal-power blend of the old and new lengths while the length changes. It
 * then writes the filtered repeat times feedback plus the input, and mixes dry and delayed in
 * place.
 */
#include "engine/StereoDelay.h"

#include <cmath>

namespace
{
// Any rate not above zero, NaN included, becomes 48 kHz, so sizes and filter gains stay finite.
double usableRate (double rate)
{
    return rate > 0.0 ? rate : 48000.0; // also catches NaN
}
} // namespace

void StereoDelay::prepare (double newSampleRate)
{
    sampleRate = usableRate (newSampleRate);
    // Two samples beyond the longest delay: a 2 s maximum at 48 kHz would give 96002.
    capacity = (int32_t) std::ceil (maxSeconds * sampleRate) + 2;
    // Reallocates only when the shape differs, so preparing again at the same rate keeps the
    // buffer.
    if (line.getNumChannels() != 2 || line.getNumSamples() != capacity)
        line.setSize (2, capacity);

    const auto steps = (int) std::floor (smoothingSeconds * sampleRate);
    for (auto* s : { &feedback, &mix, &toneLog2 })
    {
        // Ramps last smoothingSeconds rounded down to whole samples, and each starts at its
        // target.
        s->reset (steps);
        s->setCurrentAndTargetValue (s->getTargetValue());
    }

    if (! line.hasBeenCleared())
        line.clear();

    // A running length crossfade is dropped, so the delay stays at its current length.
    newLength = currentLength;
    writeIndex = 0;
    crossfading = false;
    pendingLength = -1;
    crossfadePosition = 0.0;
    toneState = {};
    peak = 0.0f;
    snapSmoothers();
}

void StereoDelay::clear()
{
    line.clear();
    writeIndex = 0;
    crossfading = false;
    crossfadePosition = 0.0;
    toneState = {};
    peak = 0.0f;
    pendingLength = -1;
    newLength = currentLength;
}

// A non-finite time takes the fallback, is clamped and rounded to samples: 0.25 s at 48 kHz gives
// 12000. The result is at least 1, so the read never hits the slot being written; before prepare,
// a capacity of 2 or less gives 1.
int32_t StereoDelay::delaySamples (double seconds) const
{
    if (! std::isfinite (seconds))
        seconds = fallbackSeconds;
    seconds = juce::jlimit (minSeconds, maxSeconds, seconds);
    const auto samples = (int64_t) std::round (seconds * sampleRate);
    return (int32_t) juce::jlimit<int64_t> (1, std::max<int64_t> (1, capacity - 2), samples);
}

void StereoDelay::snapSmoothers()
{
    for (auto* s : { &feedback, &mix, &toneLog2 })
        s->setCurrentAndTargetValue (s->getTargetValue());
}

// A fade of 0.05 s at 48 kHz gives a step of 1/2400; a fade shorter than one sample finishes in
// one step.
double StereoDelay::crossfadeStepPerSample() const noexcept
{
    return 1.0 / std::max (crossfadeSeconds * sampleRate, 1.0);
}

float StereoDelay::process (float* left, float* right, int numSamples)
{
    if (left == nullptr || numSamples <= 0 || line.getNumSamples() < capacity)
    {
        peak = 0.0f;
        return peak;
    }

    float* const lines[2] = { line.getWritePointer (0), line.getWritePointer (1) };
    float* const io[2] = { left, right };
    // Without a right channel only the left one is delayed.
    const int channels = right != nullptr ? 2 : 1;
    double peakNow = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const double fb = feedback.getNextValue();
        const double mixNow = mix.getNextValue();
        const double toneNow = toneLog2.getNextValue();

        // exp2 turns the log2 tone value into hertz; g is the prewarped trapezoidal gain and G = g
        // / (1 + g) the one-pole's update gain.
        const double g = std::tan (juce::MathConstants<double>::pi * std::exp2 (toneNow) / sampleRate);
        const double G = g / (1.0 + g);

        double wOld = 1.0, wNew = 0.0;
        if (crossfading)
        {
            // Equal power: at position 0.5 both weights are about 0.707.
            const double a = crossfadePosition * juce::MathConstants<double>::halfPi;
            wOld = std::cos (a);
            wNew = std::sin (a);
        }

        // Adding capacity keeps the dividend positive, since lengths stay at most capacity - 2.
        const int32_t oldIndex = (writeIndex + capacity - currentLength) % capacity;
        const int32_t newIndex = (writeIndex + capacity - newLength) % capacity;

        for (int c = 0; c < channels; ++c)
        {
            const double x = io[c][i];
            double delayed = lines[c][oldIndex];
            if (crossfading)
                delayed = delayed * wOld + (double) lines[c][newIndex] * wNew;

            // Trapezoidal one-pole low-pass: only the repeats are darkened, the first echo is not.
            const double v = (delayed - toneState[(size_t) c]) * G;
            const double lp = v + toneState[(size_t) c];
            toneState[(size_t) c] = lp + v;

            // Only the filtered repeat is scaled by feedback; the dry input enters at full level.
            lines[c][writeIndex] = (float) (lp * fb + x);
            // A mix of 0 leaves the input as it is, and the blend uses the unfiltered delayed
            // sample.
            if (mixNow > 0.0)
                io[c][i] = (float) ((1.0 - mixNow) * x + mixNow * delayed);
            peakNow = std::max (peakNow, std::abs (delayed));
        }

        writeIndex = (writeIndex + 1) % capacity;

        if (crossfading)
        {
            crossfadePosition += crossfadeStep;
            if (crossfadePosition >= 1.0)
            {
                // A length requested during the fade starts a fresh fade from 0, unless it equals
                // the one just reached.
                currentLength = newLength;
                crossfading = false;
                if (pendingLength >= 0 && pendingLength != newLength)
                {
                    newLength = pendingLength;
                    crossfading = true;
                    crossfadePosition = 0.0;
                    crossfadeStep = crossfadeStepPerSample();
                }
                pendingLength = -1;
            }
        }
    }

    peak = (float) peakNow;
    return peak;
}
