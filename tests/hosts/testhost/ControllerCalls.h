#pragma once

#include <juce_core/juce_core.h>

// The plug-in's controller called by a host on the VST3 interfaces themselves, on the host's thread,
// a worker and an audio thread, with no view attached, and after the thread that made the plug-in has
// ended: what the plug-in tells the host, and where.
// 0 when every check passed.
int runControllerCalls (const juce::File& bundle);
