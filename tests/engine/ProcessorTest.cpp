/*
 * Checks what a host sees of PluginProcessor: its name, MIDI and editor flags, two output channels
 * with the first output bus named Output, which output layouts it accepts, raw values that track
 * their parameters, and patch texts that turn from numbers into names once the patch loader is
 * published. Each test builds its own processor; the patch test first puts one patch in a
 * temporary folder.
 */
#include "engine/PluginProcessor.h"

#include "support/PatchFolderFixture.h"

#include <gtest/gtest.h>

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
    PluginProcessor p;
    for (int i = 0; i < params::numParameters; ++i)
    {
        const auto* id = params::table[i].id;
        auto* parameter = p.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        // raw gives each parameter in plain units, the normalised value passed through the
        // parameter's own range.
        EXPECT_EQ (p.raw ((params::Id) i), parameter->convertFrom0to1 (parameter->getValue())) << id;
    }
    p.parameters.getParameter ("release")->setValueNotifyingHost (0.5f);
    // Half the release parameter's normalised range reads as 2000 through raw.
    EXPECT_EQ (p.raw (params::release), 2000.0f);
}

TEST (Processor, PatchTextsBeforeTheLoaderAreSlotNumbers)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("dusk");
    PluginProcessor p;

    // While the loader is not published (construction, teardown) the texts fall back to numbers.
    auto* loader = p.loaderHandle.exchange (nullptr);
    EXPECT_EQ (p.patchNameOfSlot (0, 17), "17");
    EXPECT_EQ (p.slotOfPatchName ("dusk"), -1);
    p.loaderHandle.exchange (loader);

    // Once it is, hosts see and enter patch names.
    p.patchLoader.getPatchNames();
    EXPECT_EQ (p.patchNameOfSlot (0, 17), "dusk");
    EXPECT_EQ (p.patchNameOfSlot (1, 17), "(none)");
    // Names match with spaces trimmed and case ignored: " DUSK " finds slot 0.
    EXPECT_EQ (p.slotOfPatchName (" DUSK "), 0);
    auto* patchA = p.parameters.getParameter ("patch_a");
    EXPECT_EQ (patchA->getCurrentValueAsText(), "dusk");
    // A number typed by the host still maps back to slot 12.
    EXPECT_EQ (patchA->convertFrom0to1 (patchA->getValueForText ("12")), 12.0f);
}
