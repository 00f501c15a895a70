/*
 * Tests the jix snapshot layer: it captures each parameter as a stored plain value together with
 * its normalised position, puts those values back on a processor, and reads and writes them as
 * preset and slot ValueTrees. Test processors whose float conversions do not round-trip, or whose
 * conversions the test itself writes, let the landing search be checked case by case. When
 * applying, a host change is sent only for parameters that differ, and a parameter with no entry
 * falls back to its default. Monitoring switches are left out of snapshots and preset values, and
 * applying leaves them alone.
 */
#include "KitTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <vector>

using namespace tovra;

using kittest::HostCounter;
using kittest::ParameterProcessor;

namespace
{
// Runs a normalised value through the parameter's own range. It is used both to make a stored
// plain value and to check whether sending a position would reproduce that value.
float plainOf (juce::RangedAudioParameter& p, float n)
{
    return p.convertFrom0to1 (n);
}

// A bare processor with one float parameter on JUCE's own skewed range, whose conversions are
// plain float arithmetic that does not always round-trip.
struct SkewProcessor : ParameterProcessor
{
    SkewProcessor()
    {
        // Interval 0 leaves values unsnapped, and skew 0.3 bends the mapping between 20 and 20000.
        // addParameter takes ownership of the new parameter.
        addParameter (skewed = new juce::AudioParameterFloat (juce::ParameterID { "skewed", 1 }, "Skewed",
                                                              juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.3f), 1000.0f));
    }
    // Non-owning pointer for direct access in the test; the processor owns the parameter.
    juce::AudioParameterFloat* skewed = nullptr;
};

// A normalised value whose plain value is not reached again by sending the normalised value
// that the parameter then reports.
std::optional<float> findRoundTripMiss (juce::AudioParameterFloat& f)
{
    // Scans 99999 evenly spaced positions, from 1e-5 to 0.99999, and returns the first whose plain
    // value changes when converted back to 0..1 and out again. The result is empty if the whole
    // scan round-trips.
    for (int i = 1; i < 100000; ++i)
    {
        const auto n = (float) i / 100000.0f;
        const auto stored = plainOf (f, n);
        if (plainOf (f, f.convertTo0to1 (stored)) != stored)
            return n;
    }
    return {};
}
} // namespace

TEST (Snapshot, LandsFloatParametersOnTheStoredPlainValue)
{
    SkewProcessor processor;
    auto& f = *processor.skewed;
    // Without a real rounding miss, the test could not tell landing on the plain value apart from
    // simply resending the position.
    const auto miss = findRoundTripMiss (f);
    ASSERT_TRUE (miss.has_value()) << "the range shows no rounding to land around";

    // f.get() then holds a plain value that the parameter's own position can't reproduce.
    f.setValueNotifyingHost (*miss);
    const auto stored = f.get();
    const auto snap = jix::snapshot (processor);
    // Checks the test's premise: converting the snapshot's position gives a different plain value
    // from the one stored.
    ASSERT_NE (plainOf (f, snap.at ("skewed").position), stored) << "sending the position would miss";

    // Moves the parameter away so that applying has a real change to make.
    f.setValueNotifyingHost (0.0f);
    jix::applySnapshot (processor, snap);
    // Exact equality: applying has to choose a normalised value that lands on the stored value,
    // not just resend the position.
    EXPECT_EQ (f.get(), stored);

    // Undo goes the same way.
    jix::History history (processor);
    // The gesture brackets the change that History records; undoing it has to land on the exact
    // stored value, just as applying does.
    f.beginChangeGesture();
    f.setValueNotifyingHost (1.0f);
    f.endChangeGesture();
    history.undo();
    EXPECT_EQ (f.get(), stored);
}

namespace
{
// The candidate k float steps from p: upward for k > 0, downward for k < 0.
float stepsFrom (float p, int k)
{
    // nextafter toward 2 or -1 moves one representable float at a time. Both targets lie outside
    // [0, 1], so from a position such as 0.5 each step goes the intended way.
    for (; k > 0; --k)
        p = std::nextafter (p, 2.0f);
    for (; k < 0; ++k)
        p = std::nextafter (p, -1.0f);
    return p;
}

// A float parameter on [0, 1000] whose conversions the test writes: plain = 1000 x normalised and
// back, except at the candidates the case names, so each case decides which candidate of the
// search hits the stored plain value and which only gives the position back.
std::unique_ptr<juce::AudioParameterFloat> landingParameter (std::map<float, float> plainAt, std::map<float, float> positionOf)
{
    // Both lambdas capture their maps by value, so the range keeps them after this function
    // returns. Unlisted positions map linearly: for example, 0.25 gives 250.
    auto from0to1 = [plainAt] (float, float, float n) {
        const auto it = plainAt.find (n);
        return it != plainAt.end() ? it->second : n * 1000.0f;
    };
    // An unlisted plain value maps to v / 1000, so the stored 777 converts to 0.777 and never
    // counts as an echo of 0.5.
    auto to0to1 = [positionOf] (float, float, float v) {
        const auto it = positionOf.find (v);
        return it != positionOf.end() ? it->second : v / 1000.0f;
    };
    // The range is built from the two lambdas, so jix::landing sees only the conversions the case
    // arranged.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "landing", 1 }, "Landing",
                                                        juce::NormalisableRange<float> (0.0f, 1000.0f, from0to1, to0to1),
                                                        500.0f);
}
} // namespace

TEST (Snapshot, LandingSearchesNearestFirstUpwardFirstAndPrefersThePlainValue)
{
    constexpr float position = 0.5f;
    constexpr float stored = 777.0f;    // the plain value to land on
    constexpr float elsewhere = 600.0f; // what the position itself gives: neither test passes there
    constexpr float echo = 321.0f;      // a plain value that converts back to the position

    struct Case
    {
        const char* what;
        std::vector<int> hitsStored; // candidates (steps from the position) that land on the stored value
        std::vector<int> echoes;     // candidates that only give the position back
        int expected;                // the candidate sent; 0 is the position itself
    };
    // Worked examples: {3, -2} expects -2 because two steps down is nearer than three up, while
    // {3, -3} expects 3 because at equal distance the upward candidate is tried first. A hit on
    // the stored value beats an echo at any distance within range. In the last row, -65 still hits
    // the stored value but lies outside the 64 steps, so the search falls back to the position, 0.
    const Case cases[] = {
        { "the plain value wins over a nearer position", { -5 }, { 1 }, -5 },
        { "the plain value wins over the position itself", { 7 }, { 0 }, 7 },
        { "upward before downward", { 3, -3 }, {}, 3 },
        { "nearer before upward", { 3, -2 }, {}, -2 },
        { "the search goes 64 steps", { -64 }, {}, -64 },
        { "no plain hit: the nearest position, upward first", {}, { 4, -4, 6 }, 4 },
        { "nothing within 64 steps: the position", { 65, -65 }, { 65 }, 0 },
    };
    for (const auto& c : cases)
    {
        // In every case the position itself gives 600, which is neither the stored value nor an
        // echo, so it is chosen only as the fallback.
        std::map<float, float> plainAt { { position, elsewhere } }, positionOf;
        for (const auto k : c.hitsStored)
            plainAt[stepsFrom (position, k)] = stored;
        // Echoes are written after hits, so a step listed in both, such as +65 in the last row,
        // only echoes.
        for (const auto k : c.echoes)
        {
            // Each echo gets its own plain value, 321 + k, so that positionOf can map each one
            // back to 0.5 without collisions.
            plainAt[stepsFrom (position, k)] = echo + (float) k; // each its own plain value
            positionOf[echo + (float) k] = position;
        }
        const auto parameter = landingParameter (plainAt, positionOf);
        // landing receives the stored plain value and the position, and returns the normalised
        // value to send; the result is compared exactly with the float k steps from 0.5.
        EXPECT_EQ (jix::landing (*parameter, { stored, position }), stepsFrom (position, c.expected)) << c.what;
    }
}

TEST (Snapshot, ApplyingSendsOnlyWhatDiffers)
{
    ParameterProcessor processor;
    // Two values moved off their defaults, so the snapshot differs from a processor at defaults.
    processor.setPlain ("release", 800.0f);
    processor.setPlain ("delay_mix", 70.0f);
    const auto snap = jix::snapshot (processor);
    EXPECT_EQ (snap.size(), (size_t) params::numParameters);

    {
        // The counter is scoped to this block, so its count covers only the first apply.
        HostCounter host (processor);
        jix::applySnapshot (processor, snap);
        EXPECT_EQ (host.changes, 0) << "a snapshot taken a moment ago sends nothing";
    }

    // Without an entry a parameter goes to its default, and is not sent when already there.
    auto partial = snap;
    // release goes from 800 back to its default of 5000 and is the one change sent. cutoff was
    // never moved, so it is already at its default and nothing is sent for it.
    partial.erase ("release");
    partial.erase ("cutoff");
    HostCounter host (processor);
    jix::applySnapshot (processor, partial);
    EXPECT_EQ (host.changes, 1);
    EXPECT_EQ (processor.plain ("release"), 5000.0f);
    EXPECT_EQ (processor.plain ("delay_mix"), 70.0f);
}

TEST (Snapshot, PresetValuesApplyAndDefaultMissingOnes)
{
    ParameterProcessor processor;
    processor.setPlain ("attack", 40.0f);
    // no_such_id matches no parameter, so it is neither applied nor counted, and presetValues
    // later leaves it out.
    jix::PresetValues values { { "cutoff", 900.0f }, { "slope", 0.0f }, { "no_such_id", 3.0f } };
    HostCounter host (processor);
    jix::applyPresetValues (processor, values);
    EXPECT_EQ (host.changes, 3); // cutoff, slope, attack back to its default
    EXPECT_EQ (processor.plain ("cutoff"), 900.0f);
    EXPECT_EQ (processor.plain ("slope"), 0.0f);
    EXPECT_EQ (processor.plain ("attack"), 1000.0f);

    // Reading back gives one plain value per parameter, keyed by ID.
    const auto now = jix::presetValues (processor);
    EXPECT_EQ (now.size(), (size_t) params::numParameters);
    EXPECT_EQ (now.at ("cutoff"), 900.0f);
    EXPECT_EQ (now.count ("no_such_id"), 0u);
}

TEST (Snapshot, SameValuesToleranceIsRelativeToTheReference)
{
    struct Case
    {
        jix::PresetValues a, b;
        bool same;
    };
    // The tolerance scales with the reference value. At 1000, a difference of 0.0095 (9.5e-6 of
    // the reference) passes while 0.011 (1.1e-5) fails; at 0.5, 0.000005 passes while 0.00002
    // fails. Different key sets never match, and neither does a NaN against 1.
    const Case cases[] = {
        { { { "x", 1000.0f } }, { { "x", 1000.0095f } }, true },
        { { { "x", 1000.0f } }, { { "x", 1000.011f } }, false },
        { { { "x", 0.5f } }, { { "x", 0.50002f } }, false },
        { { { "x", 0.5f } }, { { "x", 0.500005f } }, true },
        { { { "x", 1.0f }, { "y", 2.0f } }, { { "x", 1.0f }, { "z", 2.0f } }, false },
        { { { "x", 1.0f } }, { { "x", 1.0f }, { "y", 2.0f } }, false },
        { { { "x", 1.0f } }, { { "x", std::nanf ("") } }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (jix::sameValues (c.a, c.b), c.same) << c.a.begin()->second << " vs " << c.b.begin()->second;
}

TEST (Snapshot, PresetTreeRoundTripAndTolerantReading)
{
    const jix::PresetValues values { { "b", 2.5f }, { "a", 0.1f } };
    // fromPresetTree of the written tree has to give back the same map exactly.
    const auto tree = jix::toPresetTree (values, "JixPreset");
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ (tree.getChild (0)["id"].toString(), "a"); // ID order
    EXPECT_EQ (jix::fromPresetTree (tree), values);

    // A hand-made tree with malformed children: reading keeps what it can and skips the rest.
    juce::ValueTree odd ("JixPreset");
    // A void id or value leaves that property out, modelling a child that lacks it.
    auto add = [&odd] (juce::var id, juce::var value) {
        juce::ValueTree child ("Param");
        if (! id.isVoid())
            child.setProperty ("id", id, nullptr);
        if (! value.isVoid())
            child.setProperty ("value", value, nullptr);
        odd.appendChild (child, nullptr);
    };
    add ("x", 1.0);
    add ("x", 2.0);   // a later one replaces
    add ("y", "abc"); // text that is no number reads as 0
    add ("z", {});    // no value: skipped
    add ({}, 4.0);    // no id: skipped
    // A child of another type is ignored even though its id and value are valid: only Param
    // children are read.
    odd.appendChild (juce::ValueTree ("Other").setProperty ("id", "w", nullptr).setProperty ("value", 1, nullptr), nullptr);
    const jix::PresetValues expected { { "x", 2.0f }, { "y", 0.0f } };
    EXPECT_EQ (jix::fromPresetTree (odd), expected);
}

TEST (Snapshot, SlotTreesReadExactAndPlainForms)
{
    ParameterProcessor processor;
    processor.setPlain ("cutoff", 1500.0f);
    const auto snap = jix::snapshot (processor);
    const auto tree = jix::toSlotTree (snap, "SlotA");
    EXPECT_EQ (tree.getChild (0).getNumProperties(), 4);
    // Reading the exact form back has to give bit-identical stored and position values for every
    // parameter.
    const auto back = jix::fromSlotTree (processor, tree);
    ASSERT_EQ (back.size(), snap.size());
    for (const auto& [id, e] : snap)
    {
        EXPECT_EQ (back.at (id).stored, e.stored) << id;
        EXPECT_EQ (back.at (id).position, e.position) << id;
    }

    juce::ValueTree slot ("SlotB");
    auto add = [&slot] (std::initializer_list<std::pair<const char*, juce::var>> properties) {
        juce::ValueTree child ("Param");
        for (const auto& [k, v] : properties)
            child.setProperty (k, v, nullptr);
        slot.appendChild (child, nullptr);
    };
    add ({ { "id", "release" }, { "stored", 300.0 } });                 // skipped
    add ({ { "id", "attack" }, { "stored", 1.0 }, { "value", 30.0 } }); // plain form
    add ({ { "id", "gone" }, { "stored", 1.0 }, { "position", 0.5 } }); // exact form: kept
    add ({ { "id", "gone_too" }, { "value", 1.0 } });                   // plain form, no parameter: dropped
    add ({ { "stored", 1.0 }, { "position", 0.5 } });                   // no id: skipped
    const auto read = jix::fromSlotTree (processor, slot);
    EXPECT_EQ (read.count ("release"), 0u);
    // gone_too has no parameter to convert its plain value with, so, unlike gone, it can't be
    // kept.
    EXPECT_EQ (read.count ("gone_too"), 0u);
    ASSERT_EQ (read.count ("gone"), 1u);
    EXPECT_EQ (read.at ("gone").position, 0.5f);
    ASSERT_EQ (read.count ("attack"), 1u);
    // The result is 30, not the 1.0 under stored: in the plain form, value is the plain value, and
    // the position is derived from it through attack's range.
    EXPECT_EQ (read.at ("attack").stored, 30.0f);
    EXPECT_EQ (read.at ("attack").position, processor.param ("attack").convertTo0to1 (30.0f));
    EXPECT_EQ (read.size(), 2u);
}

TEST (Snapshot, SlotAndPresetTreesNeverReadOrWriteANonFiniteValue)
{
    ParameterProcessor processor;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Read: as text that is no number, 0.
    juce::ValueTree slot ("SlotB");
    // stored, position and value are given as text, as a double, or left void; void ones are not
    // written.
    const struct
    {
        const char* id;
        juce::var stored, position, value;
    } children[] = {
        { "cutoff", "nan", "nan", juce::var() },
        { "drive", "inf", "-inf", juce::var() },
        { "attack", (double) nan, 0.25, juce::var() },
        { "release", juce::var(), juce::var(), "-nan" },
        { "output", juce::var(), juce::var(), 1e300 },
    };
    for (const auto& c : children)
    {
        juce::ValueTree child ("Param");
        child.setProperty ("id", c.id, nullptr);
        for (const auto& [name, v] : { std::pair { "stored", c.stored }, { "position", c.position }, { "value", c.value } })
            if (! v.isVoid())
                child.setProperty (name, v, nullptr);
        slot.appendChild (child, nullptr);
    }
    const auto read = jix::fromSlotTree (processor, slot);
    // Every child is kept, with each unreadable or non-finite field as 0. output's 1e300 is finite
    // as a double but beyond float range, so it also reads as 0.
    ASSERT_EQ (read.size(), 5u);
    EXPECT_EQ (read.at ("cutoff"), (jix::ExactValue { 0.0f, 0.0f }));
    EXPECT_EQ (read.at ("drive"), (jix::ExactValue { 0.0f, 0.0f }));
    EXPECT_EQ (read.at ("attack"), (jix::ExactValue { 0.0f, 0.25f }));
    EXPECT_EQ (read.at ("release").stored, 0.0f);
    EXPECT_EQ (read.at ("output").stored, 0.0f);

    // Written: 0 in its place, what reading it would give (JUCE has no text for a NaN).
    const jix::Snapshot snap { { "a", { nan, 0.5f } }, { "b", { 3.0f, inf } }, { "c", { -inf, nan } } };
    const auto written = jix::toSlotTree (snap, "SlotA").toXmlString();
    EXPECT_FALSE (written.containsIgnoreCase ("nan") || written.containsIgnoreCase ("inf")) << written;
    const auto back = jix::fromSlotTree (processor, juce::ValueTree::fromXml (written));
    // Each non-finite field becomes 0 on its own, while finite neighbours, such as b's 3.0 and a's
    // position 0.5, come back unchanged.
    const jix::Snapshot expected { { "a", { 0.0f, 0.5f } }, { "b", { 3.0f, 0.0f } }, { "c", { 0.0f, 0.0f } } };
    EXPECT_EQ (back, expected);

    // Preset trees follow the same rule: NaN and -inf become 0, while 2.0 is kept.
    const jix::PresetValues values { { "a", nan }, { "b", -inf }, { "c", 2.0f } };
    const auto presetText = jix::toPresetTree (values, "JixPreset").toXmlString();
    EXPECT_FALSE (presetText.containsIgnoreCase ("nan") || presetText.containsIgnoreCase ("inf")) << presetText;
    const jix::PresetValues presetBack { { "a", 0.0f }, { "b", 0.0f }, { "c", 2.0f } };
    EXPECT_EQ (jix::fromPresetTree (juce::ValueTree::fromXml (presetText)), presetBack);
}

namespace
{
// Declares output a monitoring switch, so the three operations tested below leave it out.
struct SwitchProcessor : ParameterProcessor, jix::MonitoringSwitches
{
    bool isMonitoringSwitch (const juce::String& id) const override { return id == "output"; }
};
} // namespace

TEST (Snapshot, MonitoringSwitchesStayOut)
{
    SwitchProcessor processor;
    EXPECT_EQ (jix::snapshot (processor).count ("output"), 0u);
    EXPECT_EQ (jix::presetValues (processor).count ("output"), 0u);
    processor.setPlain ("output", -6.0f);
    // An empty snapshot sends other parameters to their defaults, but output keeps its -6.
    jix::applySnapshot (processor, {});
    EXPECT_EQ (processor.plain ("output"), -6.0f);
}
