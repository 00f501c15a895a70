#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The machine's processes as the kernel lists them in /proc, for tests that check what a program
// started and left behind. Plain C++: the test host uses it too, and shares no code with the instrument.
namespace tovra::testsupport
{
struct ProcessEntry
{
    int pid = 0;
    std::string name; // the kernel's name: the program's, cut to 15 characters
    char state = 0;   // 'Z' for one that ended and waits to be reaped
    int parent = -1;
};

// Empty once the process is gone. The name may hold spaces and brackets, so the fields after it are
// read from its last closing bracket.
inline std::optional<ProcessEntry> readProcess (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;
    if (! std::getline (stat, text))
        return std::nullopt;
    const auto open = text.find ('(');
    const auto close = text.rfind (')');
    ProcessEntry entry;
    entry.pid = pid;
    if (open == std::string::npos || close == std::string::npos
        || std::sscanf (text.c_str() + close + 1, " %c %d", &entry.state, &entry.parent) != 2)
        return std::nullopt;
    entry.name = text.substr (open + 1, close - open - 1);
    return entry;
}

inline std::vector<ProcessEntry> allProcesses()
{
    std::vector<ProcessEntry> found;
    if (auto* dir = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (dir))
            if (const int pid = std::atoi (entry->d_name); pid > 0)
                if (auto process = readProcess (pid))
                    found.push_back (std::move (*process));
        ::closedir (dir);
    }
    return found;
}
} // namespace tovra::testsupport
