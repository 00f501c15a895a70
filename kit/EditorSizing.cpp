#include "kit/EditorSizing.h"

namespace tovra::jix
{
namespace
{
constexpr juce::uint32 restoreDelayMs = 200;

// The window the standalone wrapper holds the editor in; a plug-in host's window is its own.
juce::Component* standaloneWindow (juce::AudioProcessorEditor& editor)
{
    if (editor.processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return nullptr;
    auto* window = editor.getTopLevelComponent();
    return window != &editor ? window : nullptr;
}

// The window's bounds on screen, with the window manager's frame when it has one.
juce::Rectangle<int> outerBounds (juce::Component& window)
{
    auto bounds = window.getScreenBounds();
    if (auto* peer = window.getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            bounds = frame->addedTo (bounds);
    return bounds;
}

// The window that must fit the screen: the standalone wrapper's window around the editor, or in a
// host the editor itself (the host's own frame around it is the host's to know).
juce::Component& measuredWindow (juce::AudioProcessorEditor& editor)
{
    if (auto* window = standaloneWindow (editor))
        return *window;
    return editor;
}

// The largest zoom step up to `percent` whose window fits the work area (100 % in any case).
int zoomThatFits (Kit& kit, juce::AudioProcessorEditor& editor, int percent)
{
    const auto outer = outerBounds (measuredWindow (editor));
    const auto area = EditorSizing::workAreaFor (outer);
    if (area.isEmpty())
        return percent;
    const auto extraWidth = outer.getWidth() - editor.getWidth();
    const auto extraHeight = outer.getHeight() - editor.getHeight();
    const auto& config = kit.getConfig();
    for (const auto step : { 200, 150 })
        if (step <= percent && step * config.defaultWidth / 100 + extraWidth <= area.getWidth()
            && step * config.defaultHeight / 100 + extraHeight <= area.getHeight())
            return step;
    return 100;
}

// Holds the shown zoom to the largest step the editor's screen takes.
void limitToScreen (Kit& kit, juce::AudioProcessorEditor& editor)
{
    if (kit.getConfig().windowMode == WindowMode::zoom)
        kit.limitZoom (zoomThatFits (kit, editor, 200));
}

// The editor takes the size; the standalone window, which grew from its top-left corner, then
// moves back inside the work area as far as it fits.
void resizeOnScreen (juce::AudioProcessorEditor& editor, int width, int height)
{
    editor.setSize (width, height);
    auto* window = standaloneWindow (editor);
    if (window == nullptr)
        return;
    const auto outer = outerBounds (*window);
    const auto area = EditorSizing::workAreaFor (outer);
    if (area.isEmpty())
        return;
    const auto x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - outer.getWidth()), outer.getX());
    const auto y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - outer.getHeight()), outer.getY());
    if (x != outer.getX() || y != outer.getY())
        window->setTopLeftPosition (window->getPosition() + juce::Point<int> (x - outer.getX(), y - outer.getY()));
}
} // namespace

std::function<juce::Rectangle<int> (juce::Rectangle<int>)> EditorSizing::workAreaFor = [] (juce::Rectangle<int> window) {
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window);
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
};

EditorSizing::EditorSizing (Kit& k, juce::AudioProcessorEditor& e) : kit (k), editor (e)
{
    const auto size = kit.shownEditorSize();
    width = size.width;
    height = size.height;
}

void EditorSizing::apply()
{
    const auto& config = kit.getConfig();
    if (config.windowMode == WindowMode::fixed || config.windowMode == WindowMode::zoom)
    {
        editor.setResizable (false, false);
    }
    else
    {
        editor.setResizable (true, false);
        editor.setResizeLimits (config.minWidth, config.minHeight, config.maxWidth, config.maxHeight);
    }
    if (config.windowMode == WindowMode::zoom)
    {
        // Not on a screen yet: a first guess at the screen it will be on, made good on the restore.
        limitToScreen (kit, editor);
        const auto size = kit.shownEditorSize();
        width = size.width;
        height = size.height;
    }
    editor.setSize (width, height);
}

void EditorSizing::setEditorSize (Kit& kit, juce::AudioProcessorEditor& editor, int width, int height)
{
    const auto& config = kit.getConfig();
    if (config.windowMode != WindowMode::resizable)
        return;
    editor.setSize (juce::jlimit (config.minWidth, config.maxWidth, width),
                    juce::jlimit (config.minHeight, config.maxHeight, height));
}

void EditorSizing::setZoom (Kit& kit, juce::AudioProcessorEditor& editor, int percent)
{
    if (kit.getConfig().windowMode == WindowMode::zoom && Kit::isZoomStep (percent))
    {
        limitToScreen (kit, editor);
        percent = juce::jmin (percent, kit.getZoomLimit());
    }
    const auto shown = kit.getShownZoom();
    kit.setZoom (percent);
    if (kit.getShownZoom() == shown)
        return;
    const auto size = kit.shownEditorSize();
    resizeOnScreen (editor, size.width, size.height);
}

void EditorSizing::restoreOnce (bool onScreenWithWindow, juce::uint32 nowMs)
{
    if (restored || ! onScreenWithWindow)
        return;
    if (! firstPeerSeen)
    {
        firstPeerTime = nowMs;
        firstPeerSeen = true;
        return;
    }
    if (nowMs - firstPeerTime < restoreDelayMs)
        return;

    // A zoom kept from a bigger screen shows at one that fits this one, and stays saved as it was.
    limitToScreen (kit, editor);
    const auto size = kit.getConfig().windowMode == WindowMode::resizable ? EditorSize { width, height } : kit.shownEditorSize();
    if (editor.getWidth() != size.width || editor.getHeight() != size.height)
        resizeOnScreen (editor, size.width, size.height);
    restored = true;
    kit.rememberEditorSize (editor.getWidth(), editor.getHeight());
}

void EditorSizing::editorResized()
{
    if (restored)
        kit.rememberEditorSize (editor.getWidth(), editor.getHeight());
}
} // namespace tovra::jix
