#include "platform/FileChanges.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace tovra;

namespace
{
struct TempFolder
{
    juce::TemporaryFile temp;
    juce::File dir = temp.getFile();

    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File operator[] (const juce::String& name) const { return dir.getChildFile (name); }
    int count() const { return dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }
};

juce::Result replace (const juce::File& target, const juce::String& text, const platform::WriteSteps& steps = platform::systemWriteSteps)
{
    return platform::replaceFileWith (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), steps);
}

// Stand-ins for the disk: the first write takes a few bytes, the next fails as `failingWrite` says.
int failingWrite = 0;
bool tookSome = false;

ssize_t writeThenFail (int descriptor, const void* bytes, size_t count)
{
    if (! tookSome)
    {
        tookSome = true;
        return ::write (descriptor, bytes, count < 10 ? count : 10);
    }
    if (failingWrite == 0)
        return 0; // takes nothing and says nothing
    errno = failingWrite;
    return -1;
}

int failingSync = 0;

int syncThatFails (int descriptor)
{
    if (failingSync == 0)
        return ::fsync (descriptor);
    errno = failingSync;
    return -1;
}

// Writes every byte but keeps only half of them, as a disk might without saying so.
ssize_t writeAndLoseHalf (int descriptor, const void* bytes, size_t count)
{
    const auto wrote = ::write (descriptor, bytes, count);
    if (wrote > 0)
        ::ftruncate (descriptor, wrote / 2);
    return wrote;
}
// A save stopped before its rename, as one whose process was killed there: the sync step notes the
// temporary's name and fails, and the leftover is put back under that very name.
std::string interruptedTemporary;

int noteTemporaryAndFail (int descriptor)
{
    char path[PATH_MAX];
    const auto size = ::readlink (("/proc/self/fd/" + std::to_string (descriptor)).c_str(), path, sizeof (path));
    interruptedTemporary = size > 0 ? std::string (path, (size_t) size) : std::string();
    errno = EIO;
    return -1;
}

std::string leftoverOf (const juce::File& target)
{
    interruptedTemporary.clear();
    replace (target, "half a preset", { ::write, noteTemporaryAndFail });
    const int fd = ::open (interruptedTemporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close (fd);
    return fd >= 0 ? interruptedTemporary.substr (interruptedTemporary.rfind ('/') + 1) : std::string();
}

// Last written `seconds` ago (in the future when negative).
bool writtenAgo (const std::string& path, long seconds)
{
    const auto when = ::time (nullptr) - seconds;
    const struct utimbuf times
    {
        when, when
    };
    return ::utime (path.c_str(), &times) == 0;
}

// A save held between its write and its rename (a file server's clock behind ours, a machine
// suspended mid-save): its sync step dates the temporary an hour back and lets what the stall
// brings happen to its folder, `stalls` times.
enum class Meanwhile
{
    sweep,        // another instance lists the folder and sweeps its leftovers
    folderRemoved // the player removes the whole folder
};
int stalls = 0;
Meanwhile meanwhile = Meanwhile::sweep;
std::string stalledFolder;

int stallThenSync (int descriptor)
{
    if (stalls > 0)
    {
        --stalls;
        const auto old = ::time (nullptr) - 3600;
        const struct timespec times[2] = { { old, 0 }, { old, 0 } };
        if (::futimens (descriptor, times) != 0)
            return -1;
        if (meanwhile == Meanwhile::sweep)
            platform::removeLeftoverTemporaries (juce::File (stalledFolder), ".jixpreset");
        else
            juce::File (stalledFolder).deleteRecursively();
    }
    return ::fsync (descriptor);
}
} // namespace

TEST (FileChanges, ReplacesTheWholeFileAndLeavesNoTemporary)
{
    TempFolder folder;
    const auto target = folder["a.jixpreset"];
    for (const auto* text : { "a long first version of the file", "short", "" })
    {
        ASSERT_TRUE (replace (target, text).wasOk()) << text;
        EXPECT_EQ (target.loadFileAsString(), text);
        EXPECT_EQ (folder.count(), 1) << text;
    }

    // A name at the system's limit leaves no room for a suffix, and still saves.
    const auto longest = folder[juce::String::repeatedString ("n", 245) + ".jixpreset"];
    ASSERT_TRUE (replace (longest, "x").wasOk());
    EXPECT_EQ (longest.loadFileAsString(), "x");
    EXPECT_EQ (folder.count(), 2);
}

TEST (FileChanges, AFailingDiskKeepsTheOldFileAndSaysWhy)
{
    struct Case
    {
        int write; // the error of the second write; 0: it takes nothing
        int sync;
        platform::WriteSteps steps;
        const char* words;
    };
    const Case cases[] = {
        { ENOSPC, 0, { writeThenFail, ::fsync }, "no space left on the disk" },
        { 0, 0, { writeThenFail, ::fsync }, "no space left on the disk" },
        { EDQUOT, 0, { writeThenFail, ::fsync }, "the disk quota is used up" },
        { EIO, 0, { writeThenFail, ::fsync }, "the disk reported an input/output error" },
        { 0, EIO, { ::write, syncThatFails }, "the disk reported an input/output error" },
        { 0, ENOSPC, { ::write, syncThatFails }, "no space left on the disk" },
        { 0, 0, { writeAndLoseHalf, ::fsync }, "the disk kept fewer bytes than were written" },
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        const auto target = folder["keep.jixpreset"];
        ASSERT_TRUE (replace (target, "the preset as it was").wasOk());

        failingWrite = c.write;
        failingSync = c.sync;
        tookSome = false;
        const auto result = replace (target, "a new preset, longer than ten bytes", c.steps);
        EXPECT_EQ (result.getErrorMessage(), c.words);
        EXPECT_EQ (target.loadFileAsString(), "the preset as it was") << c.words;
        EXPECT_EQ (folder.count(), 1) << c.words << ": no temporary left";
    }
}

// A sweep that takes a running save's temporary costs the save nothing once, and is named for what it
// is if it happens again; a folder removed under the save is still named as missing.
TEST (FileChanges, ASaveWhoseTemporaryIsSweptWritesItAgainOnce)
{
    struct Case
    {
        int stalls;
        Meanwhile meanwhile;
        const char* words; // empty: saved
        int filesLeft;     // -1: the folder is gone
    };
    const Case cases[] = {
        { 1, Meanwhile::sweep, "", 1 },
        { 2, Meanwhile::sweep, "the new copy was removed from the folder before it could replace the old file", 1 },
        { 1, Meanwhile::folderRemoved, "the folder doesn't exist", -1 },
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        const auto target = folder["held.jixpreset"];
        ASSERT_TRUE (replace (target, "the preset as it was").wasOk());

        stalls = c.stalls;
        meanwhile = c.meanwhile;
        stalledFolder = folder.dir.getFullPathName().toStdString();
        const auto result = replace (target, "the preset as saved now", { ::write, stallThenSync });
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.words)) << c.stalls;
        EXPECT_EQ (stalls, 0) << c.stalls << ": a stall was never reached";
        if (c.filesLeft < 0)
        {
            EXPECT_FALSE (folder.dir.exists());
            continue;
        }
        EXPECT_EQ (target.loadFileAsString(), result.wasOk() ? "the preset as saved now" : "the preset as it was") << c.stalls;
        EXPECT_EQ (folder.count(), c.filesLeft) << c.stalls << ": no temporary left";
    }
}

TEST (FileChanges, RealFailuresSayWhy)
{
    TempFolder folder;
    ASSERT_TRUE (folder["file"].replaceWithText ("a file"));
    ASSERT_TRUE (folder["taken.jixpreset"].createDirectory().wasOk());
    const auto underFile = folder["file"].getChildFile ("x.jixpreset");
    const auto tooLong = folder[juce::String::repeatedString ("n", 300)];

    struct Case
    {
        const char* what;
        juce::Result result;
        juce::String words;
    };
    const Case cases[] = {
        { "replace under a file", replace (underFile, "x"), "part of the path is a file, not a folder" },
        { "replace a folder", replace (folder["taken.jixpreset"], "x"), "a folder has that name" },
        { "replace, name too long", replace (tooLong, "x"), "the name is too long" },
        { "replace in a missing folder", replace (folder["missing"].getChildFile ("x"), "x"), "the folder doesn't exist" },
        { "make under a file", platform::makeFolder (folder["file"].getChildFile ("a/b")),
          folder["file"].getFullPathName() + " is a file, not a folder" },
        { "make a file", platform::makeFolder (folder["file"]), folder["file"].getFullPathName() + " is a file, not a folder" },
        { "make, name too long", platform::makeFolder (tooLong.getChildFile ("a")), "the name is too long" },
        { "remove a folder", platform::removeFile (folder["taken.jixpreset"]), "a folder has that name" },
        { "remove under a file", platform::removeFile (underFile), "part of the path is a file, not a folder" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.result.getErrorMessage(), c.words) << c.what;

    EXPECT_TRUE (folder["file"].existsAsFile());
    EXPECT_TRUE (folder["taken.jixpreset"].isDirectory());
    EXPECT_EQ (folder.count(), 2) << "no temporary left";
}

TEST (FileChanges, FoldersAreMadeWithTheirParentsAndGoneFilesCountAsRemoved)
{
    TempFolder folder;
    const auto deep = folder["a"].getChildFile ("b").getChildFile ("c");
    EXPECT_TRUE (platform::makeFolder (deep).wasOk());
    EXPECT_TRUE (deep.isDirectory());
    EXPECT_TRUE (platform::makeFolder (deep).wasOk()) << "an existing folder is made";
    EXPECT_TRUE (platform::makeFolder (juce::File (deep.getFullPathName() + "/")).wasOk());

    const auto file = deep.getChildFile ("x");
    ASSERT_TRUE (file.replaceWithText ("x"));
    EXPECT_TRUE (platform::removeFile (file).wasOk());
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (platform::removeFile (file).wasOk()) << "already gone";
}

TEST (FileChanges, OtherErrorsUseTheSystemsWordsInLowerCase)
{
    EXPECT_EQ (platform::errorWords (EXDEV), "invalid cross-device link");
    EXPECT_FALSE (platform::errorWords (12345).isEmpty());
}

// What saves killed between their write and their rename left goes once it is well older than any
// save still running; a fresh one, which a save here or in another instance may still own, stays,
// and so does every file our saves don't name so.
TEST (FileChanges, OnlyOldLeftoverTemporariesOfOurSavesAreRemoved)
{
    TempFolder folder;
    const std::string dir (folder.dir.getFullPathName().toRawUTF8());
    const long hour = 3600;
    struct Case
    {
        std::string name;
        long age;
        bool removed;
    };
    std::vector<Case> cases = {
        { leftoverOf (folder["Pad.jixpreset"]), hour, true },
        // A target name too long for the suffix: the hidden form.
        { leftoverOf (folder[juce::String::repeatedString ("n", 245) + ".jixpreset"]), hour, true },
        { leftoverOf (folder["Lead.jixpreset"]), 0, false },
        { leftoverOf (folder["Keys.jixpreset"]), 5 * 60, false },
        { leftoverOf (folder["Bass.jixpreset"]), -hour, false },
        { "Pad.jixpreset", hour, false },
        { "Pad.jixpreset.tmp", hour, false },
        { "Pad.jixpreset.0123456789ABCDEF.tmp", hour, false },
        { "Pad.jixpreset.0123456789abcde.tmp", hour, false },
        { "Pad.jixpreset.0123456789abcdef0.tmp", hour, false },
        { "Pad.jixpreset.0123456789abcdeg.tmp", hour, false },
        { "Pad.jixpreset.0123456789abcdef.tmp~", hour, false },
        { "Pad.jixpreset-0123456789abcdef.tmp", hour, false },
        { "Pad.wav.0123456789abcdef.tmp", hour, false },
        { ".jixpreset.0123456789abcdef.tmp", hour, false },
        { "notes.0123456789abcdef.tmp", hour, false },
    };
    for (const auto& c : cases)
    {
        ASSERT_FALSE (c.name.empty());
        const auto path = dir + "/" + c.name;
        const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0) << c.name;
        ::close (fd);
        ASSERT_TRUE (writtenAgo (path, c.age)) << c.name;
    }
    // A folder and a link named as leftovers are not ours either, nor what the link points at.
    const auto outside = folder["outside"];
    ASSERT_TRUE (outside.createDirectory());
    const std::string pointedAt (outside.getChildFile ("old").getFullPathName().toRawUTF8());
    ASSERT_TRUE (juce::File (pointedAt).create().wasOk());
    ASSERT_TRUE (writtenAgo (pointedAt, hour));
    ASSERT_EQ (::symlink (pointedAt.c_str(), (dir + "/Link.jixpreset.0123456789abcdef.tmp").c_str()), 0);
    ASSERT_EQ (::mkdir ((dir + "/Dir.jixpreset.0123456789abcdef.tmp").c_str(), 0755), 0);
    ASSERT_TRUE (writtenAgo (dir + "/Dir.jixpreset.0123456789abcdef.tmp", hour));

    platform::removeLeftoverTemporaries (folder.dir, ".jixpreset");

    struct stat info
    {};
    for (const auto& c : cases)
        EXPECT_EQ (::lstat ((dir + "/" + c.name).c_str(), &info) != 0, c.removed) << c.name << ", " << c.age << " s old";
    EXPECT_EQ (::lstat ((dir + "/Link.jixpreset.0123456789abcdef.tmp").c_str(), &info), 0);
    EXPECT_EQ (::lstat (pointedAt.c_str(), &info), 0);
    EXPECT_EQ (::lstat ((dir + "/Dir.jixpreset.0123456789abcdef.tmp").c_str(), &info), 0);
    EXPECT_EQ (folder.count(), (int) cases.size() + 3 - 2);
}
