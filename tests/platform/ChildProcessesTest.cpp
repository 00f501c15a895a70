#include "platform/ChildProcesses.h"
#include "support/ChildWatch.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace tovra;

namespace
{
// A temporary folder for stand-in programs, put alone on PATH by the tests.
struct BinFolder
{
    BinFolder()
    {
        folder.createDirectory();
    }
    ~BinFolder() { folder.deleteRecursively(); }

    // A program that writes its arguments, each followed by a NUL, to `record` once it has them all.
    juce::File recorder (const juce::String& name, const juce::File& record) const
    {
        const auto program = folder.getChildFile (name);
        const auto partial = record.getFullPathName() + ".part";
        program.replaceWithText ("#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + partial + "' && /bin/mv '" + partial + "' '"
                                     + record.getFullPathName() + "'\n",
                                 false, false, "\n");
        program.setExecutePermission (true);
        return program;
    }

    juce::File folder = juce::File::createTempFile ("bin");
};

juce::StringArray recorded (const juce::File& record)
{
    juce::MemoryBlock bytes;
    record.loadFileAsData (bytes);
    juce::StringArray arguments;
    const auto* text = static_cast<const char*> (bytes.getData());
    for (size_t start = 0, i = 0; i < bytes.getSize(); ++i)
        if (text[i] == 0)
        {
            arguments.add (juce::String::fromUTF8 (text + start, (int) (i - start)));
            start = i + 1;
        }
    return arguments;
}
} // namespace

// Whatever a path or name holds, the program gets it as one argument, unchanged, and nothing is
// left behind once it has ended.
TEST (ChildProcesses, ArgumentsArriveWholeAndTheProgramIsReaped)
{
    const BinFolder bin;
    const auto record = bin.folder.getChildFile ("arguments");
    bin.recorder ("stand-in", record);
    testsupport::ScopedEnv path ("PATH", bin.folder.getFullPathName());

    const juce::StringArray cases[] = {
        { "/tmp/a folder/with \"double\" and 'single' quotes" },
        { "$HOME $(touch made-by-a-shell) `touch made-by-a-shell` ${IFS}x" },
        { "  leading and trailing  ", "a; b && c | d > e", "" },
        { "-n", "line\nbreak", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \\ \\\\")) },
    };
    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString ("|"));
        record.deleteFile();
        ASSERT_EQ (tovra::platform::startDetached ("stand-in", arguments), 0);
        ASSERT_TRUE (testsupport::runMessagesUntil ([&] { return record.existsAsFile(); }));
        EXPECT_EQ (recorded (record), arguments);
    }
    EXPECT_FALSE (bin.folder.getChildFile ("made-by-a-shell").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("made-by-a-shell").exists());

    // Ended and reaped: not even a zombie is left.
    EXPECT_TRUE (testsupport::runMessagesUntil ([] { return testsupport::childrenOfThisProcess ("stand-in").all == 0; }));
    EXPECT_EQ (testsupport::childrenOfThisProcess ("stand-in").zombies, 0);
}

TEST (ChildProcesses, AProgramThatCantBeStartedSaysWhy)
{
    const BinFolder bin;
    const auto notExecutable = bin.folder.getChildFile ("not-executable");
    ASSERT_TRUE (notExecutable.replaceWithText ("#!/bin/sh\nexit 0\n"));
    testsupport::ScopedEnv path ("PATH", bin.folder.getFullPathName());

    const struct
    {
        juce::String program;
        int error;
    } cases[] = {
        { "missing", ENOENT },
        { "not-executable", EACCES },
        { bin.folder.getChildFile ("missing").getFullPathName(), ENOENT },
        { notExecutable.getFullPathName(), EACCES },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program);
        EXPECT_EQ (tovra::platform::startDetached (c.program, { "x" }), c.error);
    }
    // A child whose exec failed still has this program's name: none may be left.
    EXPECT_EQ (testsupport::childrenOfThisProcess ("tovra42_tests").all, 0);
}
