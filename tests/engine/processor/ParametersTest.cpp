/*
 * Checks the processor's parameter layout: host order and count, skewed ranges, value snapping,
 * linear step sizes, default texts, patch name parsing and which parameters hosts may automate.
 * Most tests go through a real PluginProcessor. The helpers `param` and `plainAt` set a normalised
 * value the way a host does and read it back in plain units. What comes back is therefore the
 * value after the parameter's own snapping, which is why exact float equality holds throughout.
 * One test builds the layout into a bare ParameterProcessor to supply its own patch name
 * functions.
 */
#include "engine/processor/Parameters.h"
#include "engine/processor/PluginProcessor.h"
#include "support/ParameterProcessor.h"

#include <gtest/gtest.h>

using namespace tovra;

namespace
{
// Looks a parameter up by ID in the processor's tree; the ID is streamed into the failure message
// so a wrong entry in a test table names itself.
juce::RangedAudioParameter& param (PluginProcessor& p, const char* id)
{
    auto* parameter = p.parameters.getParameter (id);
    EXPECT_NE (parameter, nullptr) << id;
    return *parameter;
}

// Sets the normalised value through setValueNotifyingHost, then converts what the parameter
// stored, not the input, back to plain units, so the result includes snapping as well as the range
// mapping.
float plainAt (PluginProcessor& p, const char* id, float normalised)
{
    auto& parameter = param (p, id);
    parameter.setValueNotifyingHost (normalised);
    return parameter.convertFrom0to1 (parameter.getValue());
}

// A parameter ID with the plain value it must show at normalised 0.5, read by
// SkewedRangesPutTheirCentreAtHalf.
struct Centre
{
    const char* id;
    float centre;
};

// clang-format off
const Centre centres[] = {
    { "cutoff", 2345.0f },     { "filter_attack", 1000.0f }, { "filter_decay", 2000.0f }, { "lfo_rate", 0.447f },
    { "attack", 250.0f },      { "release", 2000.0f },       { "delay_time", 300.0f },    { "delay_tone", 3162.0f },
    { "rev_size", 81.3f },     { "rev_decay", 4.0f },        { "rev_predelay", 50.0f },   { "rev_lowcut", 141.0f },
};
// clang-format on
} // namespace

// Compares the host-visible list and params::table against the same 40 IDs, so both must keep this
// order.
TEST (Parameters, HostOrderAndCount)
{
    // The order hosts and presets have always seen, written out here rather than read from the table.
    const char* const expected[] = {
        "patch_a", "patch_b", "balance", "b_pitch", "start_a", "start_b", "loop_start_a", "loop_end_a",
        "xfade_a", "loop_start_b", "loop_end_b", "xfade_b", "output", "cutoff", "resonance", "slope",
        "drive", "keytrack", "filter_env", "filter_attack", "filter_decay", "lfo_rate", "lfo_sync",
        "lfo_div", "lfo_depth", "lfo_shape", "attack", "release", "delay_time", "delay_div",
        "delay_sync", "delay_feedback", "delay_tone", "delay_mix", "rev_size", "rev_decay",
        "rev_damping", "rev_predelay", "rev_lowcut", "rev_mix"
    };
    PluginProcessor p;
    const auto& all = p.getParameters();
    // ASSERT rather than EXPECT, so the loop below never indexes past the end of either list.
    ASSERT_EQ (all.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (all[(int) i])->getParameterID(), expected[i]);
        EXPECT_STREQ (params::table[i].id, expected[i]);
    }
}

// The centres are snapped values such as 2345 for cutoff, so plain and raw atomic values must
// match them exactly, not approximately.
TEST (Parameters, SkewedRangesPutTheirCentreAtHalf)
{
    PluginProcessor p;
    for (const auto& c : centres)
    {
        EXPECT_EQ (plainAt (p, c.id, 0.5f), c.centre) << c.id;
        // and the raw value the audio thread reads is the same snapped value
        EXPECT_EQ (p.parameters.getRawParameterValue (c.id)->load(), c.centre) << c.id;
    }
}

TEST (Parameters, SnappingAndBounds)
{
    PluginProcessor p;
    // Normalised 0.25 lands near 451.7937 and is kept to five significant digits; the text shows
    // the same digits.
    EXPECT_EQ (plainAt (p, "cutoff", 0.25f), 451.79f);
    EXPECT_EQ (param (p, "cutoff").getCurrentValueAsText(), "451.79");
    EXPECT_EQ (plainAt (p, "cutoff", 0.75f), 8485.1f);
    EXPECT_EQ (plainAt (p, "cutoff", 0.0f), 250.0f);
    EXPECT_EQ (plainAt (p, "cutoff", 1.0f), 22000.0f);
    // -100 + 200 × 0.123456 = -75.3088, which snaps to -75.309.
    EXPECT_EQ (plainAt (p, "balance", 0.123456f), -75.309f);
    // Near the bottom of a skewed range the value is tiny, and snapping still keeps significant
    // digits instead of rounding it to zero; the text switches to exponent form.
    EXPECT_EQ (plainAt (p, "filter_attack", 0.001f), 0.000001082f);
    EXPECT_EQ (param (p, "filter_attack").getCurrentValueAsText(), "1.082e-06");
    EXPECT_EQ (plainAt (p, "rev_decay", 1.0f), 15.0f);
    EXPECT_EQ (plainAt (p, "rev_lowcut", 0.0f), 20.0f);
}

// With interval 0 a value keeps five significant digits, with a nonzero interval it rounds to a
// multiple of it, and either way it is clamped into min..max.
TEST (Parameters, SnapKeepsFiveSignificantDigitsOrTheInterval)
{
    EXPECT_EQ (params::snapToLegalValue (2345.04, 250, 22000, 0), 2345.0f);
    EXPECT_EQ (params::snapToLegalValue (451.7937, 250, 22000, 0), 451.79f);
    EXPECT_EQ (params::snapToLegalValue (0.0012345678, 0, 1, 0), 0.0012346f);
    // Exactly half an interval from zero, so the tie rounds to -0.001, not 0.
    EXPECT_EQ (params::snapToLegalValue (-0.0005, -1, 1, 0.001), -0.001f); // halves away from zero
    EXPECT_EQ (params::snapToLegalValue (30000, 250, 22000, 0), 22000.0f);
    // A zero value with interval 0 comes back as exactly 0.
    EXPECT_EQ (params::snapToLegalValue (0, 0, 10, 0), 0.0f);
}

// skew and interval stay at 1 and 0, so the step comes from the conversion itself: 12.34567 on
// 0..100 round-trips to 12.346.
TEST (Parameters, LinearIntervalsFollowTheSpan)
{
    struct Case
    {
        float min, max, value, expected;
    };
    // a span of 100 snaps to 0.001, 24 to 0.0001, 4 to 0.00001, 0.75 to 0.000001
    const Case cases[] = { { 0, 100, 12.34567f, 12.346f },
                           { 0, 24, 1.234567f, 1.2346f },
                           { 0, 4, 0.1234567f, 0.12346f },
                           { 0, 0.75f, 0.12345678f, 0.123457f } };
    for (const auto& c : cases)
    {
        const auto range = params::linearRange (c.min, c.max);
        // FLOAT_EQ allows a few ULPs, since the trip through 0..1 can land one float away from the
        // decimal value.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (range.convertTo0to1 (c.value)), c.expected) << c.max;
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_EQ (range.interval, 0.0f);
    }
}

// Each default is printed with its own formatting: decimals differ per parameter, and choice
// parameters show their names such as "4-pole" or "1/8D".
TEST (Parameters, DefaultTexts)
{
    PluginProcessor p;
    // clang-format off
    const std::pair<const char*, const char*> texts[] = {
        { "cutoff", "22000" },     { "lfo_rate", "0.250" },  { "rev_decay", "8.6" },   { "rev_damping", "0.70" },
        { "resonance", "0.000" },  { "filter_env", "0.00" }, { "loop_end_a", "95.0" }, { "balance", "0" },
        { "output", "0.0" },       { "slope", "4-pole" },    { "lfo_div", "1/1" },     { "delay_div", "1/8D" },
        { "rev_size", "81.3" },    { "attack", "1000" },     { "b_pitch", "0" },       { "lfo_shape", "sine" },
    };
    // clang-format on
    for (const auto& [id, text] : texts)
        EXPECT_EQ (param (p, id).getCurrentValueAsText(), text) << id;
    EXPECT_EQ (param (p, "output").getLabel(), "dB");
    EXPECT_EQ (param (p, "b_pitch").getLabel(), "st");
    EXPECT_EQ (param (p, "resonance").getLabel(), "");
}

TEST (Parameters, PatchTextsFallBackToNumbers)
{
    PluginProcessor p;
    auto& patchA = param (p, "patch_a");
    // no patch carries these names: the digits decide, clamped into 0..255
    EXPECT_EQ (juce::roundToInt (patchA.convertFrom0to1 (patchA.getValueForText ("12"))), 12);
    // With no digits at all the text reads as slot 0.
    EXPECT_EQ (juce::roundToInt (patchA.convertFrom0to1 (patchA.getValueForText ("strings"))), 0);
    EXPECT_EQ (juce::roundToInt (patchA.convertFrom0to1 (patchA.getValueForText ("999"))), 255);
    EXPECT_EQ (juce::roundToInt (patchA.convertFrom0to1 (patchA.getValueForText ("  7 pads"))), 7);
}

// PatchText carries two functions: one names a layer's slot for display, the other maps a name to
// a slot or -1. Only the second decides parsing, and a -1 falls back to the digits.
TEST (Parameters, PatchTextsUseTheNameFunctions)
{
    params::PatchText text { [] (int layer, int slot) { return juce::String (layer == 0 ? "A:" : "B:") + juce::String (slot); },
                             [] (const juce::String& t) { return t == "dusk" ? 42 : -1; } };
    testsupport::ParameterProcessor holder (params::createLayout (text));
    auto& tree = holder.parameters;
    auto* a = tree.getParameter ("patch_a");
    auto* b = tree.getParameter ("patch_b");
    EXPECT_EQ (a->getCurrentValueAsText(), "A:0");
    // patch_b's default slot is 1, so its text comes from the name function with layer 1 and slot
    // 1.
    EXPECT_EQ (b->getCurrentValueAsText(), "B:1");
    EXPECT_EQ (juce::roundToInt (a->convertFrom0to1 (a->getValueForText ("dusk"))), 42);
    EXPECT_EQ (juce::roundToInt (a->convertFrom0to1 (a->getValueForText ("3"))), 3);
}

// Exactly the eight patch and loop IDs refuse automation; the count check also catches a parameter
// missing from the tree.
TEST (Parameters, OnlyThePatchAndLoopParametersAreNotAutomatable)
{
    PluginProcessor p;
    const juce::StringArray notAutomatable { "patch_a", "patch_b", "loop_start_a", "loop_end_a",
                                             "xfade_a", "loop_start_b", "loop_end_b", "xfade_b" };
    int automatable = 0;
    for (auto* parameter : p.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        EXPECT_EQ (parameter->isAutomatable(), ! notAutomatable.contains (id)) << id;
        automatable += parameter->isAutomatable() ? 1 : 0;
    }
    EXPECT_EQ (automatable, params::numParameters - notAutomatable.size());
}
