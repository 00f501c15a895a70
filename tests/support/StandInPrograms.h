#pragma once

#include <juce_core/juce_core.h>

namespace tovra::testsupport
{
// A temporary folder for stand-in programs (shell scripts), put alone on PATH by the tests.
struct BinFolder
{
    BinFolder() { folder.createDirectory(); }
    ~BinFolder() { folder.deleteRecursively(); }

    // An executable `name` in the folder running `script` with /bin/sh; an invalid File on failure.
    juce::File program (const juce::String& name, const juce::String& script) const
    {
        const auto file = folder.getChildFile (name);
        if (! file.replaceWithText ("#!/bin/sh\n" + script + "\n", false, false, "\n") || ! file.setExecutePermission (true))
            return {};
        return file;
    }

    // The machine's own `program` (found in /usr/bin or /bin) in the folder under its name, for a
    // test whose PATH holds this folder alone; an invalid File when there is none.
    juce::File system (const juce::String& program) const
    {
        for (const auto* place : { "/usr/bin/", "/bin/" })
        {
            const juce::File real (place + program);
            const auto file = folder.getChildFile (program);
            if (real.existsAsFile() && real.createSymbolicLink (file, true))
                return file;
        }
        return {};
    }

    juce::File folder = juce::File::createTempFile ("bin");
};
} // namespace tovra::testsupport
