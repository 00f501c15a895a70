#include "KitTestSupport.h"

#include "engine/processor/PluginProcessor.h"
#include "kit/HostCallOnItsThread.h"
#include "support/ChildWatch.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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

namespace
{
// What a host's VST3 wrapper passes on at once: the value changes it hears on the message thread.
class MessageThreadTold : private juce::AudioProcessorListener
{
public:
    explicit MessageThreadTold (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~MessageThreadTold() override { processor.removeListener (this); }

    std::map<int, float> values() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return told;
    }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (! jix::onMessageThread())
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        told[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    mutable std::mutex mutex;
    std::map<int, float> told;
};

std::vector<float> valuesOf (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}
} // namespace

// Programs set one after another from a host's thread while the message thread runs: each value
// they moved reaches the host from the message thread, the last one told being the one it holds.
TEST (Programs, ChangeOffTheMessageThreadIsToldFromIt)
{
    kittest::TempUserFolder user;
    PluginProcessor processor;
    const auto before = valuesOf (processor);
    MessageThreadTold told (processor);

    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int program = 1; program < processor.getNumPrograms(); ++program)
            processor.setCurrentProgram (program);
        processor.setCurrentProgram (5); // Deep Field
        done = true;
    });
    testsupport::runMessagesUntil ([&] { return done.load(); });
    host.join();
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    const auto after = valuesOf (processor);
    const auto values = told.values();
    int moved = 0;
    for (size_t i = 0; i < after.size(); ++i)
    {
        if (after[i] == before[i])
            continue;
        ++moved;
        const auto it = values.find ((int) i);
        const auto name = processor.getParameters()[(int) i]->getName (100).toStdString();
        ASSERT_TRUE (it != values.end()) << name << " moved and was not told from the message thread";
        EXPECT_EQ (it->second, after[i]) << name;
    }
    EXPECT_GE (moved, 5);
    EXPECT_EQ (plainValue (processor, "cutoff"), 900.0f);
    EXPECT_TRUE (processor.kit.history.undoList().empty());
}

// A program set inside the host's own call on its thread was told there by the wrapper: it is never
// told again from the message thread, while one set on the same thread outside such a call is.
TEST (Programs, ChangeInsideTheHostsOwnCallIsNotToldAgain)
{
    kittest::TempUserFolder user;
    PluginProcessor processor;
    const auto init = valuesOf (processor);
    MessageThreadTold told (processor);

    std::vector<float> glass;
    std::thread host ([&] {
        processor.setCurrentProgram (3); // Glass Choir, outside any call of the host's: drive stays at 0
        glass = valuesOf (processor);
        const jix::HostCallOnItsThread inCall;
        processor.setCurrentProgram (5); // Deep Field, inside one: drive 6
    });
    host.join();
    const auto driveIndex = [&] {
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == "drive")
                return p->getParameterIndex();
        return -1;
    }();
    ASSERT_GE (driveIndex, 0);
    ASSERT_EQ (glass[(size_t) driveIndex], init[(size_t) driveIndex]);
    ASSERT_EQ (plainValue (processor, "drive"), 6.0f);

    // Every value Glass Choir moved is told, with the value it holds now.
    std::vector<int> movedOutside;
    for (size_t i = 0; i < init.size(); ++i)
        if (glass[i] != init[i])
            movedOutside.push_back ((int) i);
    ASSERT_GE (movedOutside.size(), 5u);
    EXPECT_TRUE (testsupport::runMessagesUntil ([&] {
        const auto values = told.values();
        return std::all_of (movedOutside.begin(), movedOutside.end(), [&] (int i) { return values.count (i) == 1; });
    }));
    const auto values = told.values();
    for (const auto i : movedOutside)
        EXPECT_EQ (values.at (i), processor.getParameters()[i]->getValue()) << processor.getParameters()[i]->getName (100);
    EXPECT_EQ (values.count (driveIndex), 0u) << "drive, moved inside the host's call only, was told again";
}
