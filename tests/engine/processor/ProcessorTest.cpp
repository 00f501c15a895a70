#include "engine/processor/PluginProcessor.h"

#include "support/PatchFolderFixture.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <utility>
#include <vector>

using namespace tovra;

using testsupport::ProcessorAccess;

TEST (Processor, HostFacingProperties)
{
    PluginProcessor p;
    EXPECT_EQ (p.getName(), "tovra42");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
}

TEST (Processor, AcceptsMonoAndStereoOnly)
{
    PluginProcessor p;
    auto layoutWith = [] (juce::AudioChannelSet set) {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::quadraphonic())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
}

TEST (Processor, RawValuesFollowTheirParameters)
{
    // Each raw value with the parameter it must follow, written out from the parameter set's
    // definition: ID, lowest and highest plain value, default.
    struct Row
    {
        params::Id raw;
        const char* id;
        float min, max, fallback;
    };
    // clang-format off
    const Row rows[] = {
        { params::patchA, "patch_a", 0, 255, 0 },           { params::patchB, "patch_b", 0, 255, 1 },
        { params::balance, "balance", -100, 100, 0 },       { params::bPitch, "b_pitch", -24, 24, 0 },
        { params::startA, "start_a", 0, 100, 0 },           { params::startB, "start_b", 0, 100, 0 },
        { params::loopStartA, "loop_start_a", 0, 100, 20 }, { params::loopEndA, "loop_end_a", 0, 100, 95 },
        { params::xfadeA, "xfade_a", 0, 100, 10 },          { params::loopStartB, "loop_start_b", 0, 100, 20 },
        { params::loopEndB, "loop_end_b", 0, 100, 95 },     { params::xfadeB, "xfade_b", 0, 100, 10 },
        { params::output, "output", -30, 6, 0 },            { params::cutoff, "cutoff", 250, 22000, 22000 },
        { params::resonance, "resonance", 0, 0.75f, 0 },    { params::slope, "slope", 0, 1, 1 },
        { params::drive, "drive", 0, 24, 0 },               { params::keytrack, "keytrack", 0, 100, 100 },
        { params::filterEnv, "filter_env", -8, 8, 0 },      { params::filterAttack, "filter_attack", 0, 10000, 0 },
        { params::filterDecay, "filter_decay", 10, 20000, 2000 }, { params::lfoRate, "lfo_rate", 0.02f, 10, 0.25f },
        { params::lfoSync, "lfo_sync", 0, 1, 0 },           { params::lfoDiv, "lfo_div", 0, 13, 10 },
        { params::lfoDepth, "lfo_depth", 0, 4, 0 },         { params::lfoShape, "lfo_shape", 0, 1, 0 },
        { params::attack, "attack", 1, 5000, 1000 },        { params::release, "release", 10, 20000, 5000 },
        { params::delayTime, "delay_time", 10, 2000, 375 }, { params::delayDiv, "delay_div", 0, 13, 6 },
        { params::delaySync, "delay_sync", 0, 1, 0 },       { params::delayFeedback, "delay_feedback", 0, 85, 35 },
        { params::delayTone, "delay_tone", 500, 20000, 6000 }, { params::delayMix, "delay_mix", 0, 100, 30 },
        { params::revSize, "rev_size", 25, 500, 81.3f },    { params::revDecay, "rev_decay", 1, 15, 8.6f },
        { params::revDamping, "rev_damping", 0.1f, 1, 0.7f }, { params::revPredelay, "rev_predelay", 0, 250, 10 },
        { params::revLowcut, "rev_lowcut", 20, 1000, 100 }, { params::revMix, "rev_mix", 0, 100, 50 },
    };
    // clang-format on
    ASSERT_EQ (std::size (rows), (size_t) params::numParameters);

    PluginProcessor p;
    auto allRaw = [&p] {
        std::vector<float> values;
        for (int i = 0; i < params::numParameters; ++i)
            values.push_back (p.raw ((params::Id) i));
        return values;
    };
    std::set<int> covered;
    for (const auto& row : rows)
    {
        covered.insert (row.raw);
        EXPECT_EQ (p.raw (row.raw), row.fallback) << row.id << ": its default";
        auto* parameter = p.parameters.getParameter (row.id);
        ASSERT_NE (parameter, nullptr) << row.id;

        // Moving the parameter moves its own raw value and no other.
        for (const auto& [normalised, plain] : { std::pair { 0.0f, row.min }, std::pair { 1.0f, row.max } })
        {
            auto expected = allRaw();
            expected[(size_t) row.raw] = plain;
            parameter->setValueNotifyingHost (normalised);
            EXPECT_EQ (allRaw(), expected) << row.id << " at " << normalised;
        }
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    }
    EXPECT_EQ (covered.size(), (size_t) params::numParameters);
}

TEST (Processor, PatchTextsBeforeTheLoaderAreSlotNumbers)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("dusk");
    PluginProcessor p;

    // While the loader is not published (construction, teardown) the texts fall back to numbers.
    auto* loader = ProcessorAccess::loaderHandle (p).exchange (nullptr);
    EXPECT_EQ (p.patchNameOfSlot (0, 17), "17");
    EXPECT_EQ (p.slotOfPatchName ("dusk"), -1);
    ProcessorAccess::loaderHandle (p).exchange (loader);

    // Once it is, hosts see and enter patch names.
    ProcessorAccess::loader (p).getPatchNames();
    EXPECT_EQ (p.patchNameOfSlot (0, 17), "dusk");
    EXPECT_EQ (p.patchNameOfSlot (1, 17), "(none)");
    EXPECT_EQ (p.slotOfPatchName (" DUSK "), 0);
    auto* patchA = p.parameters.getParameter ("patch_a");
    EXPECT_EQ (patchA->getCurrentValueAsText(), "dusk");
    EXPECT_EQ (patchA->convertFrom0to1 (patchA->getValueForText ("12")), 12.0f);
}
