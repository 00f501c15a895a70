/*
 * Builds a temporary folder holding files with escaped-byte names, a dot-named file, a folder, a
 * link to it, a dangling link and a pipe. The listing is sorted and checked row by row against a
 * table of expected names and flags, then the edge cases of existsAsFile and listFolder are tried.
 */
#include "platform/FolderListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovra;

using tovra::platform::FolderChild;
using tovra::platform::listFolder;

// Names come back as the bytes the system holds, whatever they are; links are followed.
TEST (FolderListing, NamesAreTheSystemsBytes)
{
    // TemporaryFile only supplies an unused path; a directory is made there instead of a file.
    juce::TemporaryFile temp;
    const auto dir = temp.getFile();
    ASSERT_TRUE (dir.createDirectory());
    const std::string root (dir.getFullPathName().toRawUTF8());

    // Uses open directly so the name's bytes reach the system unchanged; the result is whether
    // open succeeded.
    const auto makeFile = [&root] (const std::string& name) {
        const int fd = ::open ((root + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
        ::close (fd);
        return fd >= 0;
    };
    ASSERT_TRUE (makeFile ("caf\xe9"));
    ASSERT_TRUE (makeFile ("a\xc0\x80z"));
    ASSERT_TRUE (makeFile (".hidden"));
    ASSERT_EQ (::mkdir ((root + "/folder \xc1\xbf").c_str(), 0755), 0);
    ASSERT_EQ (::symlink ((root + "/folder \xc1\xbf").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ (::symlink ((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
    ASSERT_EQ (::mkfifo ((root + "/pipe").c_str(), 0644), 0);

    auto children = listFolder (dir);
    // std::string compares bytes, so the order is fixed by byte values: ".hidden" comes first
    // because '.' (0x2E) sorts below 'a' (0x61), and the table below is written in that order.
    std::sort (children.begin(), children.end(), [] (const FolderChild& a, const FolderChild& b) { return a.name < b.name; });

    // The link counts as a folder because it is followed; the dangling link is neither file nor
    // folder; the pipe counts as a file; only the dot-named entry is hidden.
    const struct
    {
        std::string name;
        bool folder, file, hidden;
    } expected[] = {
        { ".hidden", false, true, true },
        { "a\xc0\x80z", false, true, false },
        { "caf\xe9", false, true, false },
        { "dangling", false, false, false },
        { "folder \xc1\xbf", true, false, false },
        { "link", true, false, false },
        { "pipe", false, true, false },
    };
    // Asserted, not expected, so the indexed loop never reads past the table.
    ASSERT_EQ (children.size(), std::size (expected));
    for (size_t i = 0; i < children.size(); ++i)
    {
        EXPECT_EQ (children[i].name, expected[i].name);
        EXPECT_EQ (children[i].isFolder, expected[i].folder) << expected[i].name;
        EXPECT_EQ (children[i].isFile, expected[i].file) << expected[i].name;
        EXPECT_EQ (children[i].isHidden, expected[i].hidden) << expected[i].name;
    }

    EXPECT_TRUE (tovra::platform::existsAsFile (root + "/pipe"));
    EXPECT_FALSE (tovra::platform::existsAsFile (root + "/link"));
    // A missing path, a non-folder and a default File all give an empty listing rather than
    // failing.
    EXPECT_TRUE (listFolder (dir.getChildFile ("missing")).empty());
    EXPECT_TRUE (listFolder (dir.getChildFile ("pipe")).empty());
    EXPECT_TRUE (listFolder (juce::File()).empty());

    // Removed by the same byte names they were made with, leaving deleteRecursively only the
    // hidden file and an empty folder.
    for (const char* name : { "caf\xe9", "a\xc0\x80z", "link", "dangling", "pipe" })
        ::unlink ((root + "/" + name).c_str());
    ::rmdir ((root + "/folder \xc1\xbf").c_str());
    dir.deleteRecursively();
}
