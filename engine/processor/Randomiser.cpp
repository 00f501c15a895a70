/*
 * Turns a 64-bit seed into a full set of parameter values for the randomise press. A xoshiro256**
 * generator, seeded through a SplitMix64-style mix, makes all 30 draws in [0, 1) up front.
 * randomiseValues then copies the current values and rewrites the patch slots through drawPatches
 * and each sound parameter from its own draws. Some ranges hang on values drawn before them: delay
 * mix on feedback, reverb mix on decay, and resonance on cutoff, filter envelope and LFO depth.
 * The same seed, current values and slot states always give the same result.
 */
#include "engine/processor/Randomiser.h"

#include "engine/patches/PatchFolder.h"
#include "engine/processor/Parameters.h"

#include <array>
#include <cmath>

namespace tovra::randomiser
{
namespace
{
// k must be between 1 and 63, since a shift by 64 is undefined; the code only passes 7 and 45.
constexpr uint64_t rotl (uint64_t x, int k) noexcept
{
    return (x << k) | (x >> (64 - k));
}

// A parameter's value among the current ones, or its default when it is missing.
float currentValue (const Values& values, params::Id which)
{
    return lookupValue (values, params::idOf (which), params::spec (which).defaultValue);
}

// Position min(floor(d * n), n - 1) of a list of n entries.
size_t pickIndex (double d, size_t n)
{
    // The jmin covers a product that rounds up to n for d just below 1; for example, d = 0.99 and
    // n = 5 give floor(4.95) = 4.
    return juce::jmin ((size_t) std::floor (d * (double) n), n - 1);
}

// lo * 2^(d * log2(hi / lo)): an even spread over octaves.
double octaves (double d, double lo, double ratio)
{
    // d = 0 gives lo, and d near 1 gives nearly lo * ratio. For the cutoff, d = 0.5 gives 1500 *
    // sqrt(14.67), about 5745 Hz.
    return lo * std::pow (2.0, d * std::log2 (ratio));
}

constexpr std::array<int, 6> bPitchValues { 0, 12, 7, -12, 19, 24 };
constexpr std::array<double, 6> bPitchWeights { 0.30, 0.25, 0.15, 0.15, 0.075, 0.075 };
constexpr std::array<int, 5> delayDivisions { 5, 6, 8, 9, 11 }; // 1/8, 1/8D, 1/4, 1/4D, 1/2
constexpr std::array<int, 4> lfoDivisions { 8, 10, 11, 12 };    // 1/2, 1/1, 2/1, 4/1

// Walks the running sum of the weights until it passes d. For example, d = 0.6 passes at 0.30 +
// 0.25 + 0.15 = 0.70 and returns 7. The final return only covers rounding in a sum that should
// reach 1.0.
int drawBPitch (double d)
{
    double sum = 0.0;
    for (size_t i = 0; i < bPitchValues.size(); ++i)
    {
        sum += bPitchWeights[i];
        if (sum > d)
            return bPitchValues[i];
    }
    return bPitchValues.back();
}

// Leaves both patch values untouched when no slot within numSlots is available. With one available
// slot, layer A takes it and layer B is not written.
void drawPatches (double drawA, double drawB, const Values& current, const std::vector<int>& slotStates, Values& result)
{
    const int a = (int) std::lroundf (currentValue (current, params::patchA));
    const int b = (int) std::lroundf (currentValue (current, params::patchB));
    const auto [first, second] = tovra::pickTwoSlots (a, b, slotStates);

    std::vector<int> available;
    const int count = (int) juce::jmin (slotStates.size(), (size_t) tovra::numSlots);
    for (int i = 0; i < count; ++i)
        if (slotStates[(size_t) i] == tovra::slotAvailable)
            available.push_back (i);
    if (available.empty())
        return;

    // Layer A always leaves the slot it plays when it can; layer B never lands on A's new slot.
    auto candidatesA = slotsExcept (available, first, first);
    if (candidatesA.empty())
        candidatesA = available;
    const int newA = candidatesA[pickIndex (drawA, candidatesA.size())];
    result[params::idOf (params::patchA)] = (float) newA;

    auto candidatesB = slotsExcept (available, newA, second);
    // If the only slots left are the one B already plays and A's new one, B stays where it plays.
    if (candidatesB.empty())
        candidatesB = slotsExcept (available, newA, newA);
    if (! candidatesB.empty())
        result[params::idOf (params::patchB)] = (float) candidatesB[pickIndex (drawB, candidatesB.size())];
}
} // namespace

Xoshiro256StarStar::Xoshiro256StarStar (uint64_t seed) noexcept
{
    uint64_t* words[] { &s0, &s1, &s2, &s3 };
    for (uint64_t i = 0; i < 4; ++i)
    {
        // Each of the four words starts at a different multiple of the constant and is mixed, so
        // nearby seeds give unrelated states.
        uint64_t z = seed + (i + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        *words[i] = z ^ (z >> 31);
    }
}

double Xoshiro256StarStar::nextDouble() noexcept
{
    // The output scrambles s1 before the state advances. The top 53 bits times 2^-53 give [0, 1),
    // never 1.
    const uint64_t r = rotl (s1 * 5, 7) * 9;
    const uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = rotl (s3, 45);
    return (double) (r >> 11) * 0x1.0p-53;
}

// Rounding to float can step just outside the range. For example, hi = 0.3 turns into the float
// 0.30000001, which the loop moves down one step so the value stays inside.
float clampInside (double x, double lo, double hi)
{
    const double limited = x < lo ? lo : (x > hi ? hi : x);
    auto f = (float) limited;
    while ((double) f > hi)
        f = std::nextafter (f, -std::numeric_limits<float>::infinity());
    while ((double) f < lo)
        f = std::nextafter (f, std::numeric_limits<float>::infinity());
    return f;
}

float lookupValue (const Values& values, const juce::String& id, float fallback)
{
    const auto it = values.find (id);
    return it != values.end() ? it->second : fallback;
}

std::vector<int> slotsExcept (const std::vector<int>& slots, int a, int b)
{
    std::vector<int> result;
    for (int slot : slots)
        if (slot != a && slot != b)
            result.push_back (slot);
    return result;
}

Values randomiseValues (uint64_t seed, const Values& current, const std::vector<int>& slotStates)
{
    // Every draw is made whether or not its rule uses it, so later draws never depend on earlier choices.
    Xoshiro256StarStar generator (seed);
    std::array<double, numDraws + 1> d {}; // d[1] .. d[30], in the order of the rules below
    for (int i = 1; i <= numDraws; ++i)
        d[(size_t) i] = generator.nextDouble();

    // Values this function never writes, including unknown ids, pass through unchanged.
    Values result = current;
    drawPatches (d[1], d[2], current, slotStates, result);

    // The sync switches are read, never changed; only the delay time or division, and the LFO rate
    // or division, that suits the current mode is written.
    const bool delaySynced = currentValue (current, params::delaySync) >= 0.5f;
    const bool lfoSynced = currentValue (current, params::lfoSync) >= 0.5f;

    result[params::idOf (params::balance)] = clampInside (d[3] * 140.0 - 70.0, -70.0, 70.0);
    result[params::idOf (params::bPitch)] = (float) drawBPitch (d[4]);

    const float cutoff = clampInside (octaves (d[5], 1500.0, 14.666666666666666), 1500.0, 22000.0);
    result[params::idOf (params::cutoff)] = cutoff;

    // An opening envelope under a dark filter, a closing one over a bright filter, none between.
    float filterEnv = 0.0f;
    // For example, a cutoff of 5000 with d[6] = 0.3 gives an opening envelope of d[7] * 2 + 0.5.
    // Cutoffs between 6000 and 8000 always get 0.
    if ((double) cutoff <= 6000.0 && d[6] < 0.6)
        filterEnv = clampInside (d[7] * 2.0 + 0.5, 0.5, 2.5);
    else if ((double) cutoff >= 8000.0 && d[6] < 0.6)
        filterEnv = clampInside (-0.5 - 1.5 * d[7], -2.0, -0.5);
    result[params::idOf (params::filterEnv)] = filterEnv;

    result[params::idOf (params::slope)] = d[9] < 0.5 ? 0.0f : 1.0f;
    result[params::idOf (params::drive)] = clampInside (d[10] * 6.0, 0.0, 6.0);
    result[params::idOf (params::attack)] = clampInside (octaves (d[11], 50.0, 30.0), 50.0, 1500.0);
    result[params::idOf (params::release)] = clampInside (octaves (d[12], 3000.0, 4.0), 3000.0, 12000.0);

    if (! delaySynced)
        result[params::idOf (params::delayTime)] = clampInside (d[13] * 600.0 + 200.0, 200.0, 800.0);
    else
        result[params::idOf (params::delayDiv)] = (float) delayDivisions[pickIndex (d[14], delayDivisions.size())];

    const float feedback = clampInside (d[15] * 45.0 + 10.0, 10.0, 55.0);
    result[params::idOf (params::delayFeedback)] = feedback;
    result[params::idOf (params::delayTone)] = clampInside (octaves (d[16], 2000.0, 5.0), 2000.0, 10000.0);
    // Feedback above 45 lowers the top of the mix from 50 to 35.
    const double delayMixTop = (double) feedback > 45.0 ? 35.0 : 50.0;
    result[params::idOf (params::delayMix)] = clampInside (d[17] * (delayMixTop - 15.0) + 15.0, 15.0, delayMixTop);

    result[params::idOf (params::revSize)] = clampInside (d[18] * 150.0 + 50.0, 50.0, 200.0);
    const float decay = clampInside (d[19] * 9.0 + 3.0, 3.0, 12.0);
    result[params::idOf (params::revDecay)] = decay;
    result[params::idOf (params::revDamping)] = clampInside (d[20] * 0.5 + 0.4, 0.4, 0.9);
    result[params::idOf (params::revPredelay)] = clampInside (d[21] * 40.0, 0.0, 40.0);
    const double revMixTop = (double) decay > 9.0 ? 65.0 : 80.0;
    result[params::idOf (params::revMix)] = clampInside (d[22] * (revMixTop - 30.0) + 30.0, 30.0, revMixTop);

    result[params::idOf (params::filterDecay)] = clampInside (octaves (d[23], 300.0, 20.0), 300.0, 6000.0);

    // The LFO stays off for 60% of draws (d[24] < 0.6).
    const float lfoDepth = d[24] < 0.6 ? 0.0f : clampInside (d[25] * 1.2 + 0.3, 0.3, 1.5);
    result[params::idOf (params::lfoDepth)] = lfoDepth;
    if (! lfoSynced)
        result[params::idOf (params::lfoRate)] = clampInside (octaves (d[26], 0.05, 20.0), 0.05, 1.0);
    else
        result[params::idOf (params::lfoDiv)] = (float) lfoDivisions[pickIndex (d[27], lfoDivisions.size())];
    result[params::idOf (params::lfoShape)] = d[28] < 0.5 ? 0.0f : 1.0f;

    // The filter attack stays at 0 for 60% of draws (d[29] < 0.6).
    result[params::idOf (params::filterAttack)] = d[29] < 0.6 ? 0.0f : clampInside (octaves (d[30], 100.0, 40.0), 100.0, 4000.0);

    // Resonance last: a dark or moving filter gets less of it.
    double resonanceTop = (double) cutoff < 3000.0 ? 0.3 : 0.5;
    if (filterEnv != 0.0f)
        resonanceTop = juce::jmin (resonanceTop, 0.35);
    if (lfoDepth > 0.0f)
        resonanceTop = juce::jmin (resonanceTop, 0.35);
    // Uses d[8], which was drawn in its place early on, so using it last changes no other draw.
    result[params::idOf (params::resonance)] = clampInside (d[8] * resonanceTop, 0.0, resonanceTop);

    // A new sound starts from a plain loop on both layers.
    for (const auto loop : { params::loopStartA, params::loopStartB, params::loopEndA, params::loopEndB, params::xfadeA, params::xfadeB })
        result[params::idOf (loop)] = params::spec (loop).defaultValue;
    return result;
}
} // namespace tovra::randomiser
