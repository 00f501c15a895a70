#pragma once

#include "engine/processor/PatchListSnapshot.h"

namespace tovra::testsupport
{
// A patch list whose slots 0..count-1 hold patches named "patch N"; the rest are empty.
inline PatchListSnapshot snapshotOf (int count)
{
    PatchListSnapshot s;
    s.states.assign (256, 1);
    s.reasons.assign (256, {});
    for (int i = 0; i < count; ++i)
    {
        s.names.add ("patch " + juce::String (i));
        s.states[(size_t) i] = 0;
    }
    return s;
}
} // namespace tovra::testsupport
