#include "KitTestSupport.h"

#include "engine/processor/PluginProcessor.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tovra;

using testsupport::plainValue;

TEST (Programs, AreTheFactoryPresets)
{
    kittest::TempUserFolder user;
    PluginProcessor processor;
    ASSERT_EQ (processor.getNumPrograms(), 16);
    EXPECT_EQ (processor.getProgramName (0), "Init");
    EXPECT_EQ (processor.getProgramName (13), "Silk & Frost");
    EXPECT_EQ (processor.getProgramName (15), "Nebula Drift");
    EXPECT_EQ (processor.getProgramName (16), "Init");
    EXPECT_EQ (processor.getProgramName (-1), "Init");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.kit.presets.currentName(), "Init");
}

TEST (Programs, ChangeOnTheMessageThreadIsUndoable)
{
    kittest::TempUserFolder user;
    PluginProcessor processor;
    processor.setCurrentProgram (5); // Deep Field
    EXPECT_EQ (processor.getCurrentProgram(), 5);
    EXPECT_EQ (plainValue (processor, "drive"), 6.0f);
    EXPECT_EQ (plainValue (processor, "cutoff"), 900.0f);
    EXPECT_EQ (processor.kit.history.undoList().size(), 1u);

    for (const int outside : { -1, 16 })
    {
        processor.setCurrentProgram (outside);
        EXPECT_EQ (processor.getCurrentProgram(), 5);
    }

    processor.kit.history.undo();
    EXPECT_EQ (plainValue (processor, "drive"), 0.0f);
}

TEST (Programs, ChangeOffTheMessageThreadRecordsNoStep)
{
    kittest::TempUserFolder user;
    PluginProcessor processor;
    std::thread host ([&processor] { processor.setCurrentProgram (11); });
    host.join();
    EXPECT_EQ (processor.getCurrentProgram(), 11);
    EXPECT_EQ (plainValue (processor, "b_pitch"), -12.0f);
    EXPECT_TRUE (processor.kit.history.undoList().empty());

    // A user preset is no program: the host sees program 0.
    ASSERT_EQ (processor.kit.presets.save ("Mine"), "");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}
