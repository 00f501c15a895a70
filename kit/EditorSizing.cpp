#include "kit/EditorSizing.h"

namespace jix
{
EditorSizing::EditorSizing (Kit& k, juce::AudioProcessorEditor& e) : kit (k), editor (e)
{
    const auto size = kit.editorSize();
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
    if (! kit.setZoom (percent))
        return;
    const auto size = kit.editorSize();
    editor.setSize (size.width, size.height);
}
} // namespace jix
