#pragma once

#include <juce_core/juce_core.h>

class PluginProcessor;

namespace testsupport
{
// Sets a parameter to a plain value as the host would.
void setParameter (PluginProcessor& processor, const char* id, float plainValue);

// A parameter's plain value.
float plainValue (PluginProcessor& processor, const char* id);

// The processor's saved state, and restoring one, as a host does.
juce::MemoryBlock stateOf (PluginProcessor& processor);
void restoreState (PluginProcessor& processor, const juce::MemoryBlock& state);

// Whether any voice publishes a sounding note.
bool anyNoteWord (const PluginProcessor& processor);
} // namespace testsupport
