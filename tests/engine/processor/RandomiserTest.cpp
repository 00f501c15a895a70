/*
 * Tests randomiseValues, which turns a seed, a map of parameter values and a per-slot state list
 * into a new value map, along with the Xoshiro256StarStar generator and the clampInside helper.
 * Each test builds its inputs from startingValues and statesWithAvailable and then checks one
 * aspect of the result: repeatability, parameters that are fixed or passed through, ranges and the
 * limits one drawn value puts on another, how the sync switches choose what is drawn, and how
 * patch slots are picked. The whole-result rows pin exact outputs for three seeds so that any
 * change to draw order shows up.
 */
#include "engine/processor/Randomiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

using namespace tovra;

using namespace randomiser;

namespace
{
// Every one of the 40 plain values, somewhere plausible.
Values startingValues()
{
    // clang-format off
    return { { "attack", 300.0f }, { "release", 4000.0f }, { "output", -6.0f }, { "patch_a", 0.0f },
             { "patch_b", 1.0f }, { "balance", 0.0f }, { "b_pitch", 0.0f }, { "start_a", 12.0f },
             { "start_b", 34.0f }, { "loop_start_a", 1.0f }, { "loop_end_a", 2.0f }, { "xfade_a", 3.0f },
             { "loop_start_b", 4.0f }, { "loop_end_b", 5.0f }, { "xfade_b", 6.0f }, { "drive", 0.0f },
             { "cutoff", 22000.0f }, { "resonance", 0.0f }, { "slope", 0.0f }, { "keytrack", 50.0f },
             { "filter_env", 0.0f }, { "filter_attack", 0.0f }, { "filter_decay", 2000.0f }, { "lfo_rate", 0.25f },
             { "lfo_sync", 0.0f }, { "lfo_div", 3.0f }, { "lfo_depth", 0.0f }, { "lfo_shape", 0.0f },
             { "delay_time", 375.0f }, { "delay_div", 2.0f }, { "delay_sync", 0.0f }, { "delay_feedback", 30.0f },
             { "delay_tone", 5000.0f }, { "delay_mix", 0.0f }, { "rev_size", 100.0f }, { "rev_decay", 4.0f },
             { "rev_damping", 0.5f }, { "rev_predelay", 10.0f }, { "rev_lowcut", 200.0f }, { "rev_mix", 0.0f } };
    // clang-format on
}

// Builds a 256-entry slot list in which 1 marks a slot as not offered and 0 marks each listed slot
// as available; for example, { 1, 3 } yields zeros at indices 1 and 3 and ones everywhere else.
// The patch checks below treat state 0 as a slot a patch may move to.
std::vector<int> statesWithAvailable (std::initializer_list<int> slots)
{
    std::vector<int> states (256, 1);
    for (int slot : slots)
        states[(size_t) slot] = 0;
    return states;
}

// Seed count for the range and sync tests; the range test also requires that its rarer branches
// appear within these seeds.
constexpr int manySeeds = 2000;
} // namespace

TEST (Randomiser, GeneratorMatchesItsReference)
{
    // Seed 0 must reproduce one exact first draw, and the next 1000 draws must all fall in the
    // half-open range [0, 1).
    Xoshiro256StarStar generator (0);
    EXPECT_EQ (generator.nextDouble(), 0.6012629994179048);
    for (int i = 0; i < 1000; ++i)
    {
        const double d = generator.nextDouble();
        ASSERT_GE (d, 0.0);
        ASSERT_LT (d, 1.0);
    }
}

TEST (Randomiser, ClampInsideStaysInsideBoundsWithoutAFloat)
{
    // Values outside the range snap to the nearer bound.
    EXPECT_EQ (clampInside (5.0, 0.0, 1.0), 1.0f);
    EXPECT_EQ (clampInside (-5.0, 0.0, 1.0), 0.0f);
    // 0.9 and 0.4 have no float: the nearest float may lie outside, so it steps back in.
    EXPECT_LE ((double) clampInside (0.9, 0.4, 0.9), 0.9);
    EXPECT_GE ((double) clampInside (0.4, 0.4, 0.9), 0.4);
    EXPECT_GE ((double) clampInside (0.05, 0.05, 1.0), 0.05);
    EXPECT_LE ((double) clampInside (0.35, 0.0, 0.35), 0.35);
    EXPECT_LE ((double) clampInside (0.3, 0.0, 0.3), 0.3);
}

// Whole results of three seeds from the starting values above, worked out from the written draw
// order and rules by tools/randomiser_reference.py (python3 tools/randomiser_reference.py 10 11 21),
// which shares nothing with the code under test. Between them they take an opening and a closing
// filter envelope, the LFO depth, both filter attack branches, the feedback and decay limits on the
// mixes, the dark-cutoff resonance limit and every patch rule.
TEST (Randomiser, WholeResultsOfThreeSeeds)
{
    // Static: clang lets the local struct below size its array by a static one only.
    static const char* const ids[] = {
        "attack", "b_pitch", "balance", "cutoff", "delay_div", "delay_feedback", "delay_mix", "delay_sync",
        "delay_time", "delay_tone", "drive", "filter_attack", "filter_decay", "filter_env", "keytrack", "lfo_depth",
        "lfo_div", "lfo_rate", "lfo_shape", "lfo_sync", "loop_end_a", "loop_end_b", "loop_start_a", "loop_start_b",
        "output", "patch_a", "patch_b", "release", "resonance", "rev_damping", "rev_decay", "rev_lowcut", "rev_mix",
        "rev_predelay", "rev_size", "slope", "start_a", "start_b", "xfade_a", "xfade_b"
    };
    // Each row pairs a seed with one expected value per entry of ids, in the same order, so
    // values[i] is compared with result.at (ids[i]).
    struct Row
    {
        uint64_t seed;
        float values[std::size (ids)];
    };
    const Row rows[] = {
        { 10u,
          { 609.494629f, 0.0f, -52.566967f, 4644.01904f, 2.0f, 48.7752113f, 29.7092171f, 0.0f, 352.149719f,
            4569.70215f, 3.97086906f, 0.0f, 728.840027f, 2.17939949f, 50.0f, 1.03845775f, 3.0f, 0.155621246f, 0.0f,
            0.0f, 95.0f, 95.0f, 20.0f, 20.0f, -6.0f, 200.0f, 7.0f, 3606.07568f, 0.0577193573f, 0.576985955f,
            10.4169064f, 200.0f, 60.1209641f, 39.4731369f, 191.516876f, 1.0f, 12.0f, 34.0f, 10.0f, 10.0f } },
        { 11u,
          { 62.0472565f, 12.0f, -35.6634979f, 1885.92017f, 2.0f, 26.8616199f, 15.7948694f, 0.0f, 710.770264f,
            7705.83984f, 1.37467372f, 1513.75916f, 710.601074f, 1.52486646f, 50.0f, 1.4903307f, 3.0f, 0.113726951f,
            0.0f, 0.0f, 95.0f, 95.0f, 20.0f, 20.0f, -6.0f, 3.0f, 1.0f, 4798.51465f, 0.298728287f, 0.896071196f,
            4.78842306f, 200.0f, 58.3499451f, 7.31998014f, 63.7535095f, 1.0f, 12.0f, 34.0f, 10.0f, 10.0f } },
        { 21u,
          { 170.069229f, 12.0f, 25.4352875f, 11682.6885f, 2.0f, 18.5905666f, 41.9807434f, 0.0f, 557.763611f,
            4658.28271f, 1.00248289f, 0.0f, 3399.06445f, -1.91857409f, 50.0f, 1.04350317f, 3.0f, 0.265314311f, 1.0f,
            0.0f, 95.0f, 95.0f, 20.0f, 20.0f, -6.0f, 3.0f, 200.0f, 7461.49121f, 0.15343675f, 0.503459573f, 3.14224935f,
            200.0f, 68.5377121f, 5.74568272f, 139.964188f, 1.0f, 12.0f, 34.0f, 10.0f, 10.0f } },
    };
    for (const auto& row : rows)
    {
        // Slots 1, 3, 7, 9 and 200 are available, and the result must hold exactly the 40 ids with
        // no key added or dropped.
        const auto result = randomiseValues (row.seed, startingValues(), statesWithAvailable ({ 1, 3, 7, 9, 200 }));
        ASSERT_EQ (result.size(), std::size (ids));
        for (size_t i = 0; i < std::size (ids); ++i)
            EXPECT_EQ (result.at (ids[i]), row.values[i]) << "seed " << row.seed << ": " << ids[i];
    }
}

TEST (Randomiser, SameInputsGiveSameValues)
{
    const auto states = statesWithAvailable ({ 0, 1, 2, 3, 7 });
    const auto first = randomiseValues (42, startingValues(), states);
    // With all 40 keys present, the result has the same count as the input.
    EXPECT_EQ (first.size(), startingValues().size());
    // Equal seed, values and states give an equal map, while the next seed gives a different one.
    EXPECT_EQ (first, randomiseValues (42, startingValues(), states));
    EXPECT_NE (first, randomiseValues (43, startingValues(), states));
}

TEST (Randomiser, FixedAndUnchangedParameters)
{
    const auto start = startingValues();
    const auto states = statesWithAvailable ({ 0, 1, 2 });
    for (uint64_t seed = 0; seed < 200; ++seed)
    {
        // The loop starts, loop ends and crossfades of both layers are forced to 20, 95 and 10
        // whatever the input, and the nine ids after them pass through unchanged.
        const auto v = randomiseValues (seed, start, states);
        for (auto id : { "loop_start_a", "loop_start_b" })
            EXPECT_EQ (v.at (id), 20.0f);
        for (auto id : { "loop_end_a", "loop_end_b" })
            EXPECT_EQ (v.at (id), 95.0f);
        for (auto id : { "xfade_a", "xfade_b" })
            EXPECT_EQ (v.at (id), 10.0f);
        for (auto id : { "start_a", "start_b", "output", "keytrack", "lfo_sync", "delay_sync", "rev_lowcut", "delay_div",
                         "lfo_div" })
            EXPECT_EQ (v.at (id), start.at (id)) << id;
    }
    // The fixed loop values are inserted where the map lacks them.
    const auto fromNothing = randomiseValues (1, {}, states);
    // Even from an empty map, the fixed loop and crossfade keys appear in the result.
    EXPECT_EQ (fromNothing.at ("loop_end_b"), 95.0f);
}

TEST (Randomiser, SyncSwitchesChooseWhatIsDrawn)
{
    auto synced = startingValues();
    // Turning both sync switches on changes which rule uses the time and rate draws, not the draws
    // themselves.
    synced["delay_sync"] = 1.0f;
    synced["lfo_sync"] = 1.0f;
    const auto states = statesWithAvailable ({ 0, 1, 2 });
    for (uint64_t seed = 0; seed < manySeeds; ++seed)
    {
        const auto freeRunning = randomiseValues (seed, startingValues(), states);
        // Free-running, the delay time lies in [200, 800] and the LFO rate in [0.05, 1].
        EXPECT_GE (freeRunning.at ("delay_time"), 200.0f);
        EXPECT_LE (freeRunning.at ("delay_time"), 800.0f);
        EXPECT_GE (freeRunning.at ("lfo_rate"), 0.05f);
        EXPECT_LE (freeRunning.at ("lfo_rate"), 1.0f);

        const auto v = randomiseValues (seed, synced, states);
        // Synced, the times keep their input values and only the divisions are drawn, from the
        // listed sets.
        EXPECT_EQ (v.at ("delay_time"), synced.at ("delay_time"));
        EXPECT_EQ (v.at ("lfo_rate"), synced.at ("lfo_rate"));
        EXPECT_TRUE (juce::Array<float> ({ 5, 6, 8, 9, 11 }).contains (v.at ("delay_div"))) << v.at ("delay_div");
        EXPECT_TRUE (juce::Array<float> ({ 8, 10, 11, 12 }).contains (v.at ("lfo_div"))) << v.at ("lfo_div");

        // A switch only picks which rule uses its draw: every other value is the same.
        for (const auto& [id, value] : v)
        {
            // Every id outside the sync group must match the free-running result for the same
            // seed, which shows that the switches do not shift the draw order.
            if (! juce::StringArray { "delay_time", "delay_div", "lfo_rate", "lfo_div", "delay_sync", "lfo_sync" }
                      .contains (id))
            {
                ASSERT_EQ (value, freeRunning.at (id)) << id << " seed " << seed;
            }
        }
    }
}

TEST (Randomiser, DrawnValuesKeepTheirLimitsAndDependencies)
{
    const auto states = statesWithAvailable ({ 0, 1, 2 });
    bool sawMiddleCutoff = false, sawDarkCutoff = false, sawHighFeedback = false, sawLongDecay = false;
    for (uint64_t seed = 0; seed < manySeeds; ++seed)
    {
        const auto v = randomiseValues (seed, startingValues(), states);
        const auto in = [&v] (const char* id, float lo, float hi) {
            EXPECT_GE (v.at (id), lo) << id;
            EXPECT_LE (v.at (id), hi) << id;
        };
        in ("balance", -70, 70);
        in ("cutoff", 1500, 22000);
        in ("drive", 0, 6);
        in ("attack", 50, 1500);
        in ("release", 3000, 12000);
        in ("delay_feedback", 10, 55);
        in ("delay_tone", 2000, 10000);
        in ("rev_size", 50, 200);
        in ("rev_decay", 3, 12);
        in ("rev_predelay", 0, 40);
        in ("filter_decay", 300, 6000);
        EXPECT_TRUE (juce::Array<float> ({ 0, 12, 7, -12, 19, 24 }).contains (v.at ("b_pitch")));
        EXPECT_TRUE (v.at ("slope") == 0.0f || v.at ("slope") == 1.0f);
        EXPECT_TRUE (v.at ("lfo_shape") == 0.0f || v.at ("lfo_shape") == 1.0f);
        EXPECT_TRUE (v.at ("lfo_depth") == 0.0f || (v.at ("lfo_depth") >= 0.3f && v.at ("lfo_depth") <= 1.5f));
        EXPECT_TRUE (v.at ("filter_attack") == 0.0f
                     || (v.at ("filter_attack") >= 100.0f && v.at ("filter_attack") <= 4000.0f));

        // The envelope depends on the cutoff: at or below 6000 it is zero or opening, from 0.5 to
        // 2.5; strictly between 6000 and 8000 it is always zero; at 8000 and above it is zero or
        // closing, from -2 to -0.5.
        const float cutoff = v.at ("cutoff"), env = v.at ("filter_env");
        if (cutoff <= 6000.0f)
            EXPECT_TRUE (env == 0.0f || (env >= 0.5f && env <= 2.5f)) << env;
        else if (cutoff < 8000.0f)
        {
            EXPECT_EQ (env, 0.0f);
            sawMiddleCutoff = true;
        }
        else
            EXPECT_TRUE (env == 0.0f || (env >= -2.0f && env <= -0.5f)) << env;

        // The resonance ceiling is 0.3 under a 3000 cutoff and 0.5 otherwise, and it falls to 0.35
        // when the envelope or the LFO moves the filter. For example, cutoff 10000 with lfo_depth
        // 1 gives min (0.5, 0.35) = 0.35, and cutoff 2000 with env 1 stays at 0.3.
        double resonanceTop = cutoff < 3000.0f ? 0.3 : 0.5;
        if (cutoff < 3000.0f)
            sawDarkCutoff = true;
        if (env != 0.0f || v.at ("lfo_depth") > 0.0f)
            resonanceTop = std::min (resonanceTop, 0.35);
        EXPECT_GE (v.at ("resonance"), 0.0f);
        EXPECT_LE ((double) v.at ("resonance"), resonanceTop);

        // Feedback above 45 lowers the delay mix ceiling from 50 to 35.
        const double delayMixTop = v.at ("delay_feedback") > 45.0f ? 35.0 : 50.0;
        sawHighFeedback |= v.at ("delay_feedback") > 45.0f;
        EXPECT_GE (v.at ("delay_mix"), 15.0f);
        EXPECT_LE ((double) v.at ("delay_mix"), delayMixTop);

        // Reverb decay above 9 lowers the reverb mix ceiling from 80 to 65.
        const double revMixTop = v.at ("rev_decay") > 9.0f ? 65.0 : 80.0;
        sawLongDecay |= v.at ("rev_decay") > 9.0f;
        EXPECT_GE (v.at ("rev_mix"), 30.0f);
        EXPECT_LE ((double) v.at ("rev_mix"), revMixTop);
        EXPECT_GE ((double) v.at ("rev_damping"), 0.4);
        EXPECT_LE ((double) v.at ("rev_damping"), 0.9);
    }
    // Fails if any of the four limiting branches went untested across all seeds.
    EXPECT_TRUE (sawMiddleCutoff && sawDarkCutoff && sawHighFeedback && sawLongDecay);
}

TEST (Randomiser, PatchesMoveOffWhatThePlayersHear)
{
    struct Case
    {
        const char* what;
        std::vector<int> states;
        float a, b;
    };
    // Each case sets the starting patches: two distinct available slots, both on the same slot,
    // and A on an unavailable slot.
    const Case cases[] = {
        { "many slots", statesWithAvailable ({ 0, 1, 2, 5, 9 }), 0, 1 },
        { "B asks for A's slot", statesWithAvailable ({ 0, 1, 2, 5, 9 }), 2, 2 },
        { "A asks for an empty slot", statesWithAvailable ({ 0, 1, 2, 5, 9 }), 3, 9 },
    };
    for (const auto& c : cases)
    {
        auto start = startingValues();
        start["patch_a"] = c.a;
        start["patch_b"] = c.b;
        for (uint64_t seed = 0; seed < 200; ++seed)
        {
            const auto v = randomiseValues (seed, start, c.states);
            const int newA = (int) v.at ("patch_a"), newB = (int) v.at ("patch_b");
            // Both new patches must be available slots and must differ from each other.
            ASSERT_EQ (c.states[(size_t) newA], 0) << c.what;
            ASSERT_EQ (c.states[(size_t) newB], 0) << c.what;
            ASSERT_NE (newA, newB) << c.what;
        }
    }

    // Exactly two patches, each layer playing one: they swap.
    for (uint64_t seed = 0; seed < 50; ++seed)
    {
        // With only slots 0 and 1 available and A on 0, B on 1, the two layers swap.
        const auto v = randomiseValues (seed, startingValues(), statesWithAvailable ({ 0, 1 }));
        ASSERT_EQ (v.at ("patch_a"), 1.0f);
        ASSERT_EQ (v.at ("patch_b"), 0.0f);
    }

    // A always leaves the slot it plays; B leaves its own whenever a third slot exists.
    for (uint64_t seed = 0; seed < 200; ++seed)
    {
        // With three slots, A never stays on 0 and B never stays on 1.
        const auto v = randomiseValues (seed, startingValues(), statesWithAvailable ({ 0, 1, 2 }));
        ASSERT_NE (v.at ("patch_a"), 0.0f);
        ASSERT_NE (v.at ("patch_b"), 1.0f);
    }
}

TEST (Randomiser, FewOrNoPatches)
{
    auto start = startingValues();
    start["patch_a"] = 4.0f;
    start["patch_b"] = 9.0f;

    // With no available slot the patches are kept, while every other parameter is still set or
    // drawn.
    const auto none = randomiseValues (3, start, statesWithAvailable ({}));
    EXPECT_EQ (none.at ("patch_a"), 4.0f);
    EXPECT_EQ (none.at ("patch_b"), 9.0f);
    EXPECT_EQ (none.at ("loop_end_a"), 95.0f); // everything else still happens
    EXPECT_NE (none.at ("cutoff"), start.at ("cutoff"));

    // With only slot 6 available, A moves to it and B keeps 9.
    const auto one = randomiseValues (3, start, statesWithAvailable ({ 6 }));
    EXPECT_EQ (one.at ("patch_a"), 6.0f);
    EXPECT_EQ (one.at ("patch_b"), 9.0f);

    // Short or failed slot lists: nothing beyond them is offered.
    std::vector<int> shortList { 2, 0, 2 };
    // A list of three entries in which only index 1 is 0 gives A slot 1; indices past the end of
    // the list are never chosen.
    const auto fromShort = randomiseValues (3, start, shortList);
    EXPECT_EQ (fromShort.at ("patch_a"), 1.0f);
}
