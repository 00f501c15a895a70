/*
 * Tests RegularFile, which opens a path with a size limit: only regular files, links followed,
 * whose size is within the limit are usable. Reads serve the bytes as they stood at opening,
 * bounded by the size recorded then, so later growth is ignored and later cuts make readAll fail.
 * TempFolder supplies a throwaway folder per test; each case builds its entries, opens a
 * RegularFile and then changes the file underneath it.
 */
#include "platform/RegularFile.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace tovra;

using tovra::platform::RegularFile;

namespace
{
// A temporary folder, emptied of links before JUCE's clean-up could follow one.
struct TempFolder
{
    juce::TemporaryFile temp;
    juce::File dir = temp.getFile();

    TempFolder() { dir.createDirectory(); }
    // Only the top level is searched for links, which is where every test makes them.
    ~TempFolder()
    {
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
            if (f.isSymbolicLink())
                ::unlink (f.getFullPathName().toRawUTF8());
        dir.deleteRecursively();
    }

    // Names a child only; nothing is created.
    juce::File operator[] (const char* name) const { return dir.getChildFile (name); }
};
} // namespace

TEST (RegularFile, OnlyRegularFilesWithinTheLimitAreUsable)
{
    TempFolder folder;
    folder["ten"].replaceWithText ("0123456789");
    folder["sub"].createDirectory();
    ASSERT_EQ (mkfifo (folder["pipe"].getFullPathName().toRawUTF8(), 0644), 0);
    // A device reached through a link: it is not a regular file, so it must be unusable.
    ASSERT_EQ (symlink ("/dev/zero", folder["zero"].getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink (folder["ten"].getFullPathName().toRawUTF8(), folder["link to ten"].getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink (folder["gone"].getFullPathName().toRawUTF8(), folder["dangling"].getFullPathName().toRawUTF8()), 0);

    // clang-format off
    const struct
    {
        const char* name;
        juce::int64 limit;
        // The limit is inclusive: "ten" holds 10 bytes, so a limit of 10 accepts it and 9 rejects
        // it.
        bool usable;
    } cases[] = {
        { "ten", 10, true },  { "ten", 9, false },         { "link to ten", 10, true }, { "missing", 10, false },
        { "sub", 10, false }, { "pipe", 10, false },       { "zero", 10, false },       { "dangling", 10, false },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " within " + std::to_string (c.limit));
        RegularFile file (folder[c.name], c.limit);
        EXPECT_EQ (file.isUsable(), c.usable);

        // Preloaded with "left over" so the check proves readAll empties the block on failure and
        // replaces it on success.
        juce::MemoryBlock bytes ("left over", 9);
        EXPECT_EQ (file.readAll (bytes), c.usable);
        EXPECT_EQ (bytes.toString(), c.usable ? "0123456789" : "");
    }
}

TEST (RegularFile, ReadsWhatTheFileHeldWhenItWasOpened)
{
    TempFolder folder;
    const auto path = folder["f"];

    { // Grown since: the new bytes are left out.
        path.replaceWithText ("abcdef");
        RegularFile file (path, 100);
        ASSERT_TRUE (path.appendText ("ghijkl"));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.readAll (bytes));
        EXPECT_EQ (bytes.toString(), "abcdef");
        // Still 6 after the append: the size is the one recorded at opening.
        EXPECT_EQ (file.getSize(), 6);
    }
    { // Cut since: it can't be read whole.
        path.replaceWithText ("abcdef");
        RegularFile file (path, 100);
        // Cut to 3 bytes, below the 6 recorded at opening.
        ASSERT_EQ (truncate (path.getFullPathName().toRawUTF8(), 3), 0);
        juce::MemoryBlock bytes;
        EXPECT_FALSE (file.readAll (bytes));
        EXPECT_EQ (bytes.getSize(), 0u);
    }
    { // Replaced by a pipe after it was opened: what was opened is read.
        path.replaceWithText ("abcdef");
        RegularFile file (path, 100);
        // The name now leads to a pipe, so a successful read shows the constructor opened the file
        // rather than the read looking the path up again.
        path.deleteFile();
        ASSERT_EQ (mkfifo (path.getFullPathName().toRawUTF8(), 0644), 0);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.readAll (bytes));
        EXPECT_EQ (bytes.toString(), "abcdef");
    }

    if (geteuid() != 0) // root reads a file whatever its mode
    {
        folder["locked"].replaceWithText ("x");
        ASSERT_EQ (chmod (folder["locked"].getFullPathName().toRawUTF8(), 0), 0);
        RegularFile file (folder["locked"], 100);
        EXPECT_TRUE (file.isUsable()); // there is such a file, it just can't be read
        juce::MemoryBlock bytes;
        EXPECT_FALSE (file.readAll (bytes));
        chmod (folder["locked"].getFullPathName().toRawUTF8(), 0644);
    }
}

TEST (RegularFile, ReadsAtAPositionWithinTheSizeAtOpening)
{
    TempFolder folder;
    const auto path = folder["f"];
    path.replaceWithText ("abcdef");
    RegularFile file (path, 100);
    ASSERT_TRUE (path.appendText ("ghijkl"));

    char buffer[16] {};
    // readAt returns the count read, capped at the size at opening: offset 4 asking 10 gives 6 - 4
    // = 2, offset 6 gives 0 at the end, and a negative offset gives -1.
    EXPECT_EQ (file.readAt (2, buffer, 3), 3);
    EXPECT_EQ (std::string (buffer, 3), "cde");
    EXPECT_EQ (file.readAt (4, buffer, 10), 2) << "never past the size at opening";
    EXPECT_EQ (std::string (buffer, 2), "ef");
    EXPECT_EQ (file.readAt (6, buffer, 4), 0);
    EXPECT_EQ (file.readAt (-1, buffer, 4), -1);

    ASSERT_EQ (truncate (path.getFullPathName().toRawUTF8(), 3), 0);
    // Now the file holds 3 bytes, so offset 1 gives 3 - 1 = 2: the smaller of the current file and
    // the size at opening.
    EXPECT_EQ (file.readAt (1, buffer, 4), 2) << "cut since: what is there";

    RegularFile missing (folder["none"], 100);
    // A file that never opened gives -1, not 0.
    EXPECT_EQ (missing.readAt (0, buffer, 4), -1);
}
