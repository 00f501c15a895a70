#pragma once

#include "kit/History.h"
#include "kit/OffThreadChanges.h"
#include "kit/Presets.h"

#include <atomic>
#include <optional>

namespace tovra::jix
{
struct KitIdentity
{
    juce::String vendor;   // names the presets folder
    juce::String product;  // names the presets folder
    juce::String pluginId; // written into every preset; the only accepted owner of a note
};

// How the editor window may change size. Fixed for the life of the kit.
enum WindowMode : int
{
    resizable = 0,
    fixed = 1,
    zoom = 2,
};

struct KitConfig
{
    juce::int32 defaultWidth = 0;
    juce::int32 defaultHeight = 0;
    juce::int32 minWidth = 0;
    juce::int32 minHeight = 0;
    juce::int32 maxWidth = 0;
    juce::int32 maxHeight = 0;
    juce::int32 windowMode = WindowMode::resizable;
};

struct EditorSize
{
    int width = 0;
    int height = 0;
};

// What the in-house kit keeps for one plug-in instance: presets, undo history, the A/B slots,
// the editor's window settings and the test-mode flag. Message thread and host state calls only.
class Kit
{
public:
    Kit (juce::AudioProcessor& processor, const KitIdentity& identity, const KitConfig& config);
    ~Kit();

    EditorSize editorSize() const;
    void rememberEditorSize (int width, int height);

    // Takes a zoom percent of 100, 150 or 200 in the zoom mode; true when it changed the zoom.
    bool setZoom (int percent);
    int getZoom() const noexcept { return zoomPercent.load(); }
    // The largest zoom step whose window fits the screen the editor is on (never saved): a saved
    // zoom above it is shown at it and stays saved as it was.
    void limitZoom (int percent) noexcept { zoomLimit.exchange (isZoomStep (percent) ? percent : 100); }
    int getZoomLimit() const noexcept { return zoomLimit.load(); }
    // The zoom the editor shows: the saved one, held to the screen's limit in the zoom mode.
    int getShownZoom() const noexcept;
    // The editor's size at the shown zoom; in the other modes the same as editorSize.
    EditorSize shownEditorSize() const;
    static bool isZoomStep (int percent) noexcept { return percent == 100 || percent == 150 || percent == 200; }

    void saveState (juce::ValueTree& state);
    void restoreState (juce::ValueTree& state);

    // The player's preset change, on the message thread: one undo step. When it loads nothing,
    // `problem` (if given) says why.
    bool loadPreset (const juce::String& name, juce::String* problem = nullptr);
    // A host's preset change on another thread: no undo step, and the host is told of the values it
    // moved from its own thread, unless the wrapper told it inside the host's own call.
    bool loadPresetForHost (const juce::String& name);
    // An editor's view is in a host's window: JUCE's message thread is the host's from now on, and what
    // a host's change off that thread moved while it was not can be told.
    void viewAttached() { offThreadChanges.retry(); }
    void toggleAb();
    void copyAb();

    int getAbActive() const;
    std::optional<Snapshot> getSlot (int index) const;

    const KitConfig& getConfig() const noexcept { return config; }
    bool isTestMode() const noexcept { return testMode; }

    Presets presets;
    History history;

private:
    const KitConfig config;
    juce::AudioProcessor& processor;
    juce::CriticalSection kitLock; // guards abActive and slots
    int abActive = 0;
    std::optional<Snapshot> slots[2];
    std::atomic<int> rememberedWidth { 0 };
    std::atomic<int> rememberedHeight { 0 };
    std::atomic<int> zoomPercent { 100 };
    std::atomic<int> zoomLimit { 200 };
    bool testMode = false;
    OffThreadChanges offThreadChanges; // last: gone before anything it could tell of

    JUCE_DECLARE_NON_COPYABLE (Kit)
};

// Replaces the parameter tree's state and puts every parameter on its restored value (its
// default when the tree lacks it), telling the host only about values that moved.
void replaceState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& restored);
} // namespace tovra::jix
