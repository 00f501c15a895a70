/*
 * Tests the plugin processor as a host sees it: its name, MIDI and editor flags, channel counts
 * and the output layouts it accepts. Each raw value the audio reads must follow its own parameter
 * at both ends of the range and leave every other raw value alone. Patch texts fall back to slot
 * numbers while the loader handle is null, and show the folder's patch names once the loader is
 * published. ProcessorAccess reaches the processor's private loader handle and loader.
 */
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
    // Only mono and stereo outputs pass; quadraphonic and 5.1 are refused.
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::quadraphonic())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
}

TEST (Processor, RawValuesFollowTheirParameters)
{
    // The table's ranges and defaults are checked against the design in ParametersTest; here each
    // raw value must follow the parameter its row names.
    PluginProcessor p;
    // Snapshots every raw value in table order, so comparing whole vectors catches a parameter
    // that also moves a neighbour's value.
    auto allRaw = [&p] {
        std::vector<float> values;
        for (int i = 0; i < params::numParameters; ++i)
            values.push_back (p.raw ((params::Id) i));
        return values;
    };
    std::set<int> covered;
    for (int i = 0; i < params::numParameters; ++i)
    {
        const auto& row = params::table[i];
        covered.insert (i);
        EXPECT_EQ (p.raw ((params::Id) i), row.defaultValue) << row.id << ": its default";
        auto* parameter = p.parameters.getParameter (row.id);
        ASSERT_NE (parameter, nullptr) << row.id;

        // Moving the parameter moves its own raw value and no other.
        for (const auto& [normalised, plain] : { std::pair { 0.0f, row.min }, std::pair { 1.0f, row.max } })
        {
            auto expected = allRaw();
            expected[(size_t) i] = plain;
            // A normalised 0 must give the row's min and a normalised 1 its max.
            parameter->setValueNotifyingHost (normalised);
            EXPECT_EQ (allRaw(), expected) << row.id << " at " << normalised;
        }
        // Puts the parameter back to its default, so every later row runs against a processor at
        // defaults.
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
    // Lookup ignores surrounding spaces and case, so " DUSK " finds slot 0.
    EXPECT_EQ (p.slotOfPatchName (" DUSK "), 0);
    auto* patchA = p.parameters.getParameter ("patch_a");
    EXPECT_EQ (patchA->getCurrentValueAsText(), "dusk");
    // A typed number still selects a slot: the text "12" maps back to 12.
    EXPECT_EQ (patchA->convertFrom0to1 (patchA->getValueForText ("12")), 12.0f);
}
