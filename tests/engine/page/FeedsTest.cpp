#include "engine/page/Feeds.h"
#include "engine/processor/FeedWords.h"
#include "engine/processor/Parameters.h"
#include "engine/processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace tovra;
using namespace tovra::page;
using namespace tovra::feed;

namespace
{
// The LFO's rate as the page is sent it, from the parameters' raw values and the host's tempo.
double lfoHz (bool synced, float division, double bpm, float rateHz)
{
    return PluginProcessor::lfoSettingsFrom (rateHz, synced ? 1.0f : 0.0f, division, 0.0f).cycleHz (bpm);
}

uint32_t bitsOf (float f)
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}
} // namespace

// What the audio thread packs, the editor unpacks: the note held to 0..127, the level to 0..1 in
// 23 bits, the rising bit; a silent voice is no entry.
TEST (FeedWords, VoiceRoundTrip)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        int note;
        double e;
        bool rising;
        int expectedNote;
        double expectedE;
    };
    const Case cases[] = {
        { 60, 0.5, true, 60, 0.5 },
        { 0, 0.0, false, 0, 0.0 },
        { 127, 1.0, true, 127, 1.0 },
        { -3, 0.25, false, 0, 0.25 },
        { 300, 0.75, true, 127, 0.75 },
        { 64, 1.5, false, 64, 1.0 },
        { 64, -0.5, true, 64, 0.0 },
        { 64, nan, false, 64, 0.0 },
        { 64, inf, true, 64, 0.0 },
        { 1, 1e-9, false, 1, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto word = packVoice (c.note, c.e, c.rising);
        EXPECT_NE (word, silentVoice);
        const auto voice = unpackVoice (word);
        ASSERT_TRUE (voice.has_value());
        EXPECT_EQ (voice->note, c.expectedNote) << c.note << " " << c.e;
        EXPECT_NEAR (voice->e, c.expectedE, 0.5 / 8388607.0) << c.note << " " << c.e;
        EXPECT_EQ (voice->rising, c.rising) << c.note << " " << c.e;
        // The level survives a second trip unchanged: the page sees what the word holds.
        EXPECT_EQ (packVoice (voice->note, voice->e, voice->rising), word);
    }
    EXPECT_FALSE (unpackVoice (silentVoice).has_value());
    EXPECT_FALSE (unpackVoice (0x7fffffffu).has_value()); // every bit but the sounding one
}

TEST (FeedWords, LfoRoundTrip)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double phase, value;
        float expectedPhase, expectedValue;
    };
    const Case cases[] = {
        { 0.25, -0.5, 0.25f, -0.5f },
        { 0.0, 1.0, 0.0f, 1.0f },
        { 0.1, -1.0, 0.1f, -1.0f },
        { nan, 0.5, 0.0f, 0.5f },
        { 0.5, std::numeric_limits<double>::infinity(), 0.5f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto word = packLfo (c.phase, c.value);
        const auto feed = unpackLfo (word);
        EXPECT_EQ (bitsOf (feed.phase), bitsOf (c.expectedPhase)) << c.phase;
        EXPECT_EQ (bitsOf (feed.value), bitsOf (c.expectedValue)) << c.value;
        EXPECT_EQ (packLfo (feed.phase, feed.value), word);
    }
}

// The rates and envelope times the page is sent stay inside the parameters' ranges, read from the
// parameter table.
TEST (Feeds, RatesAndTimesHeldToTheParameterTable)
{
    const auto& rate = params::spec (params::lfoRate);
    EXPECT_EQ (lfoHz (false, 0.0f, 120.0, rate.max * 2.0f), (double) rate.max);
    EXPECT_EQ (lfoHz (false, 0.0f, 120.0, 0.0f), (double) rate.min);
    EXPECT_DOUBLE_EQ (lfoHz (false, 0.0f, 120.0, 1.2345674f), 1.234567);
    // Synced: the host's tempo over the division's beats, 120 without a usable tempo.
    EXPECT_DOUBLE_EQ (lfoHz (true, 10.0f, 120.0, 0.0f), 0.5);      // 1/1: four beats
    EXPECT_DOUBLE_EQ (lfoHz (true, 0.0f, 90.0, 0.0f), 6.0);        // 1/16: a quarter beat
    EXPECT_DOUBLE_EQ (lfoHz (true, 99.0f, 0.0, 0.0f), 2.0 / 32.0); // past the last: 8/1 at 120
    EXPECT_DOUBLE_EQ (lfoHz (true, -4.0f, std::numeric_limits<double>::quiet_NaN(), 0.0f), 8.0);

    const auto& attack = params::spec (params::filterAttack);
    const auto& decay = params::spec (params::filterDecay);
    const auto& amount = params::spec (params::filterEnv);
    const auto low = envelopeShape (attack.min - 5.0f, decay.min - 5.0f, amount.min - 1.0f);
    EXPECT_EQ (low.attack, attack.min / 1000.0);
    EXPECT_EQ (low.decay, decay.min / 1000.0);
    EXPECT_EQ (low.amount, (double) amount.min);
    const auto high = envelopeShape (1500.0004f, 2500.0f, amount.max + 1.0f);
    EXPECT_DOUBLE_EQ (high.attack, 1.5);
    EXPECT_DOUBLE_EQ (high.decay, 2.5);
    EXPECT_EQ (high.amount, (double) amount.max);
}
