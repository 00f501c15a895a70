#pragma once

#include "kit/Kit.h"

namespace jix
{
// Applies the kit's window mode to the editor, and the two ways the page may change its size.
class EditorSizing
{
public:
    EditorSizing (Kit& kit, juce::AudioProcessorEditor& editor);

    // Called once the editor has been built.
    void apply();

    // The page's resize grip: resizable windows only, clamped to the limits.
    static void setEditorSize (Kit& kit, juce::AudioProcessorEditor& editor, int width, int height);
    // The page's zoom selector: zoom windows only, 100, 150 or 200; resizes only on a change.
    static void setZoom (Kit& kit, juce::AudioProcessorEditor& editor, int percent);

    Kit& kit;
    juce::AudioProcessorEditor& editor;
    int width = 0;
    int height = 0;
    juce::uint32 firstPeerTime = 0;
    bool firstPeerSeen = false;
    bool restored = false;
};
} // namespace jix
