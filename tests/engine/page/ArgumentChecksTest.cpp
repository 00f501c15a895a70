/*
 * Tests the argument checks that page actions run before acting. wholeNumberIn accepts a juce::var
 * as an integer in bounds only when it holds a number with no fraction. The check functions return
 * an error text, empty on success, and on success also the layer, slot or direction they read.
 * Case tables fix the exact wording of each refusal and the order in which the checks fail.
 */
#include "engine/page/ArgumentChecks.h"
#include "engine/page/Payloads.h"
#include "support/PatchListFixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovra;
using namespace tovra::page;
using tovra::testsupport::snapshotOf;

namespace
{
// Builds a juce::Array of vars from a brace list, so cases can be written inline.
juce::Array<juce::var> args (std::initializer_list<juce::var> values)
{
    return juce::Array<juce::var> (values);
}
} // namespace

TEST (ArgumentChecks, WholeNumbers)
{
    // An int, a whole double and an int64 are all accepted, and the bounds are inclusive at both
    // ends.
    EXPECT_EQ (wholeNumberIn (1, 0, 1), 1);
    EXPECT_EQ (wholeNumberIn (1.0, 0, 1), 1);
    EXPECT_EQ (wholeNumberIn ((juce::int64) 1, 0, 1), 1);
    EXPECT_EQ (wholeNumberIn (-1, -1, 1), -1);
    // Refused: a fraction, a bool, a numeric string, a void var, infinity and NaN. Also refused
    // are values outside 0..1, a whole number of 2^40 that fits no int, and an array holding a
    // valid number.
    const juce::var refused[] = { 1.5, true, "1", juce::var(), std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), 2, -1, (juce::int64) 1 << 40,
                                  juce::var (juce::Array<juce::var> { 1 }) };
    for (const auto& value : refused)
        EXPECT_FALSE (wholeNumberIn (value, 0, 1).has_value()) << juce::JSON::toString (value);
}

TEST (ArgumentChecks, NoArguments)
{
    EXPECT_EQ (checkNoArguments ({}), "");
    EXPECT_EQ (checkNoArguments (args ({ 0 })), "this action takes nothing");
    // errorPayload wraps the text in an object under the single key "error".
    EXPECT_EQ (juce::JSON::toString (errorPayload ("this action takes nothing"), true),
               R"({"error": "this action takes nothing"})");
}

TEST (ArgumentChecks, PickChecksInOrder)
{
    // snapshotOf(3) gives three slots. With playing set to {0, 1}, layer a plays slot 0 and layer
    // b plays slot 1. State 2 on slot 2 makes that slot fail.
    auto three = snapshotOf (3);
    three.playing = { 0, 1 };
    auto failedSlot = snapshotOf (3);
    failedSlot.states[2] = 2;
    failedSlot.playing = { 0, 1 };

    struct Case
    {
        juce::Array<juce::var> args;
        const PatchListSnapshot* snapshot;
        juce::String error;
    };
    const PatchListSnapshot none = snapshotOf (0);
    // The cases follow the checks in order: argument count, layer, an empty patch list, slot
    // range, then a failed slot, then a slot the other layer plays. {0, 0} against no patches
    // stops at the missing sounds before any slot check. "0 to 2" comes from the three slots.
    const Case cases[] = {
        { args ({ 0 }), &three, "this action takes a layer (0 or 1) and a patch slot" },
        { args ({ 0, 1, 2 }), &three, "this action takes a layer (0 or 1) and a patch slot" },
        { args ({ 2, 3 }), &three, "the layer must be 0 (a) or 1 (b)" },
        { args ({ "1", 2 }), &three, "the layer must be 0 (a) or 1 (b)" },
        { args ({ 0, 0 }), &none, "tovra42's sounds are missing. reinstall tovra42." },
        { args ({ 1, "3" }), &three, "the slot must be a whole number from 0 to 2" },
        { args ({ 0, 3 }), &three, "the slot must be a whole number from 0 to 2" },
        { args ({ 0, 2.5 }), &three, "the slot must be a whole number from 0 to 2" },
        { args ({ 0, 2 }), &failedSlot, "that patch couldn't be loaded" },
        { args ({ 0, 1 }), &three, "that patch is on the other layer" },
        { args ({ 1, 0 }), &three, "that patch is on the other layer" },
    };
    for (const auto& c : cases)
    {
        const auto check = checkPickArguments (c.args, *c.snapshot);
        EXPECT_EQ (check.error, c.error) << juce::JSON::toString (juce::var (c.args), true);
    }

    // The layer passes as the double 1.0 and is read as the int 1.
    const auto pass = checkPickArguments (args ({ 1.0, 2 }), three);
    EXPECT_EQ (pass.error, "");
    EXPECT_EQ (pass.layer, 1);
    EXPECT_EQ (pass.slot, 2);
}

// The layer of an outline and the layer and direction of a step: every refusal in its words, and
// what passes read as numbers.
TEST (ArgumentChecks, LayerAndStep)
{
    struct Case
    {
        bool step;
        juce::Array<juce::var> args;
        juce::String error;
        // A refusal must leave the layer at -1 and the direction at 0, which is what these
        // defaults require of every failing case.
        int layer = -1, direction = 0;
    };
    const Case cases[] = {
        { false, args ({}), "this action takes a layer (0 or 1)" },
        { false, args ({ 0, 1 }), "this action takes a layer (0 or 1)" },
        { false, args ({ true }), "the layer must be 0 (a) or 1 (b)" },
        { false, args ({ "1" }), "the layer must be 0 (a) or 1 (b)" },
        { false, args ({ 0.5 }), "the layer must be 0 (a) or 1 (b)" },
        { false, args ({ 2 }), "the layer must be 0 (a) or 1 (b)" },
        { false, args ({ 1.0 }), "", 1 },
        { true, args ({ 0 }), "this action takes a layer (0 or 1) and a direction (-1 or 1)" },
        { true, args ({ 0, 1, 1 }), "this action takes a layer (0 or 1) and a direction (-1 or 1)" },
        { true, args ({ -1, 1 }), "the layer must be 0 (a) or 1 (b)" },
        { true, args ({ 0, 0 }), "the direction must be -1 or 1" },
        { true, args ({ 0, -2 }), "the direction must be -1 or 1" },
        { true, args ({ 0, "1" }), "the direction must be -1 or 1" },
        { true, args ({ 1, -1.0 }), "", 1, -1 },
        { true, args ({ 0, 1 }), "", 0, 1 },
    };
    for (const auto& c : cases)
    {
        // One table drives both checks. The step check adds a direction that must be exactly -1 or
        // 1, given as an int or a whole double.
        const auto check = c.step ? checkStepArguments (c.args) : checkLayerArguments (c.args);
        const auto trace = juce::JSON::toString (juce::var (c.args), true);
        EXPECT_EQ (check.error, c.error) << trace;
        EXPECT_EQ (check.layer, c.layer) << trace;
        EXPECT_EQ (check.direction, c.direction) << trace;
    }
}
