/*
 * Synthesises the two built-in test patches in memory: a mono sine and a stereo band-limited saw,
 * each faded in and scaled so its peak sits at toneLevel, then stored as WAV bytes beside patch
 * JSON that gives the root note. bestCycleCount picks how many whole cycles each tone holds so
 * that its length lands nearest a whole sample count. Each tone is built on first request, and
 * builtInPatches hands out copies.
 */
#include "engine/patches/TestTones.h"

#include "engine/patches/PatchJson.h"
#include "engine/patches/PatchSource.h"

#include <cmath>

namespace tovra
{
namespace
{
const double toneLevel = std::pow (10.0, -0.3); // about -6 dB

PatchFiles makeToneA()
{
    constexpr double rate = 44100.0;
    constexpr int fadeFrames = 2205;
    constexpr int tailFrames = 8820;
    // 440 x 2^-0.75 is nine semitones below A440, about 261.63 Hz (middle C), which the patch
    // names as root note 60.
    const double f = 440.0 * std::pow (2.0, -0.75);
    const double period = rate / f;
    // At about 168.56 samples per cycle, this picks the count between 4000 and 6000 whose length
    // falls nearest a whole sample; 8820 frames (0.2 s) of tail follow it.
    const int cycles = bestCycleCount (period, 4000, 6000);
    const auto frames = static_cast<int> (std::llround (cycles * period)) + tailFrames;

    juce::AudioBuffer<float> audio (1, frames);
    auto* out = audio.getWritePointer (0);

    for (int i = 0; i < frames; ++i)
    {
        const double cyclesSoFar = f / rate * i;
        const double phase = cyclesSoFar - std::floor (cyclesSoFar);
        // Raised-cosine fade-in over the first 2205 frames (50 ms): 0 at frame 0, 0.5 halfway, 1
        // from frame 2205 on.
        const double fade = i < fadeFrames ? (1.0 - std::cos (juce::MathConstants<double>::pi * i / fadeFrames)) / 2.0 : 1.0;
        out[i] = static_cast<float> (fade * toneLevel * std::sin (juce::MathConstants<double>::twoPi * phase));
    }

    PatchValues values;
    values.rootNote = 60;
    return { "Test Tone A", writePatchJson (values), writeWav (audio, rate) };
}

PatchFiles makeToneB()
{
    constexpr double rate = 48000.0;
    constexpr int fadeFrames = 960;
    constexpr int tailFrames = 12000;
    constexpr double highestHarmonicHz = 18240.0;
    // Two semitones below A440 (about 392 Hz), raised by 2^0.01, which is 12 cents, to about 394.7
    // Hz; the patch states root 67 with -12 cents.
    const double f = 440.0 * std::pow (2.0, -1.0 / 6.0) * std::pow (2.0, 0.01);
    const double period = rate / f;
    // At about 394.7 Hz, 18240 / 394.7 is about 46.2, so 46 harmonics.
    const int harmonics = static_cast<int> (std::floor (highestHarmonicHz / f));
    const int cycles = bestCycleCount (period, 800, 1100);
    const auto frames = static_cast<int> (std::llround (cycles * period)) + tailFrames;

    // Sum of sin(k x angle) / k for k = 1..harmonics, by the Chebyshev recurrence.
    auto saw = [harmonics] (double angle) {
        const double twoCos = 2.0 * std::cos (angle);
        double previous = 0.0; // sin(0 x angle)
        double current = std::sin (angle);
        double sum = 0.0;

        for (int k = 1; k <= harmonics; ++k)
        {
            sum += current / k;
            // sin((k+1)x) = 2cos(x) sin(kx) - sin((k-1)x), so one cosine and one sine serve every
            // harmonic.
            const double next = twoCos * current - previous;
            previous = current;
            current = next;
        }
        return sum;
    };

    std::vector<double> left (static_cast<size_t> (frames)), right (static_cast<size_t> (frames));
    double peak = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        const double m = f / rate * i;
        const double theta = juce::MathConstants<double>::twoPi * (m - std::floor (m));
        const double fade = i < fadeFrames ? (1.0 - std::cos (juce::MathConstants<double>::pi * i / fadeFrames)) / 2.0 : 1.0;
        left[(size_t) i] = fade * saw (theta);
        right[(size_t) i] = fade * saw (theta - juce::MathConstants<double>::twoPi / 3.0);
        peak = juce::jmax (peak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]));
    }

    // The peak is known only once every frame exists, hence the second pass; an all-zero buffer
    // keeps scale 0 instead of dividing by zero.
    const double scale = peak > 0.0 ? toneLevel / peak : 0.0;
    juce::AudioBuffer<float> audio (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        audio.setSample (0, i, static_cast<float> (left[(size_t) i] * scale));
        audio.setSample (1, i, static_cast<float> (right[(size_t) i] * scale));
    }

    PatchValues values;
    values.rootNote = 67;
    values.fineTuneCents = -12.0;
    return { "Test Tone B", writePatchJson (values), writeWav (audio, rate) };
}
} // namespace

int bestCycleCount (double samplesPerCycle, int lo, int hi)
{
    int best = lo;
    double bestDistance = 1.0;

    for (int n = lo; n <= hi; ++n)
    {
        const double x = n * samplesPerCycle;
        const double distance = std::abs (x - std::round (x));

        // Strict less-than keeps the earliest n on a tie; with 2.5 samples per cycle from n = 1, n
        // = 1 gives 2.5 (distance 0.5) and n = 2 gives 5.0 (distance 0), so 2 wins.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = n;
        }
    }

    return best;
}

const PatchFiles& testToneA()
{
    // A function-local static is built only once, even when first calls race.
    static const PatchFiles tone = makeToneA();
    return tone;
}

const PatchFiles& testToneB()
{
    static const PatchFiles tone = makeToneB();
    return tone;
}

std::vector<PatchFiles> builtInPatches()
{
    return { testToneA(), testToneB() };
}
} // namespace tovra
