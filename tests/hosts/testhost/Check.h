#pragma once

#include <juce_core/juce_core.h>

#include <iostream>

// The test host's one count of failed checks, whichever of its runs is going.
namespace testhost
{
inline int failures = 0;

inline void check (bool ok, const juce::String& what)
{
    if (! ok)
    {
        ++failures;
        std::cout << "FAIL: " << what << std::endl;
    }
}
} // namespace testhost
