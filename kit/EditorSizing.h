#pragma once

#include "kit/Kit.h"

#include <functional>

namespace tovra::jix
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
    // The page's zoom selector: zoom windows only, 100, 150 or 200; resizes only when the shown
    // zoom changes. A step whose window would not fit the screen's work area gives way to the
    // largest one that does, in a host's window as in the standalone one; the standalone window is
    // also kept inside the work area.
    static void setZoom (Kit& kit, juce::AudioProcessorEditor& editor, int percent);

    // The editor's slow tick, until it has run: restores the size once, on the first tick at
    // least 200 ms after the editor was first seen on screen with a native window. A saved zoom
    // too big for that screen shows at the largest step that fits and stays saved as it was.
    void restoreOnce (bool onScreenWithWindow, juce::uint32 nowMs);
    // The editor's resized(): only after the restore, so sizes a host or the standalone window
    // impose while the editor is being attached never overwrite the remembered size.
    void editorResized();

    // The work area of the screen a window (in screen coordinates) is on; empty when unknown.
    // Tests put a stand-in screen in its place.
    static std::function<juce::Rectangle<int> (juce::Rectangle<int>)> workAreaFor;

    Kit& kit;
    juce::AudioProcessorEditor& editor;
    int width = 0;
    int height = 0;
    juce::uint32 firstPeerTime = 0;
    bool firstPeerSeen = false;
    bool restored = false;
};
} // namespace tovra::jix
