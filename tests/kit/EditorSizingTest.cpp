#include "KitTestSupport.h"

#include "kit/EditorSizing.h"

#include <gtest/gtest.h>

namespace
{
struct PlainEditor : juce::AudioProcessorEditor
{
    explicit PlainEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}
};

struct SizingFixture
{
    explicit SizingFixture (int windowMode) : kit (processor, kittest::identity, kittest::configFor (windowMode)) {}

    kittest::TempUserFolder user;
    kittest::ParameterProcessor processor;
    jix::Kit kit;
    PlainEditor editor { processor };
    jix::EditorSizing sizing { kit, editor };
};
} // namespace

TEST (EditorSizing, ZoomWindowsStepThroughTheZoomOnly)
{
    SizingFixture f (jix::WindowMode::zoom);
    f.sizing.apply();
    EXPECT_FALSE (f.editor.isResizable());
    EXPECT_EQ (f.editor.getWidth(), 936);
    EXPECT_EQ (f.editor.getHeight(), 560);

    jix::EditorSizing::setZoom (f.kit, f.editor, 150);
    EXPECT_EQ (f.editor.getWidth(), 1404);
    EXPECT_EQ (f.editor.getHeight(), 840);
    jix::EditorSizing::setZoom (f.kit, f.editor, 125);
    EXPECT_EQ (f.kit.getZoom(), 150);

    f.editor.setSize (700, 500); // as if sized elsewhere: the same zoom must not resize it
    jix::EditorSizing::setZoom (f.kit, f.editor, 150);
    EXPECT_EQ (f.editor.getWidth(), 700);
    jix::EditorSizing::setEditorSize (f.kit, f.editor, 1000, 800);
    EXPECT_EQ (f.editor.getWidth(), 700);
}

TEST (EditorSizing, ResizableWindowsClampToTheLimits)
{
    SizingFixture f (jix::WindowMode::resizable);
    f.kit.rememberEditorSize (800, 600);
    jix::EditorSizing sizing (f.kit, f.editor);
    sizing.apply();
    EXPECT_TRUE (f.editor.isResizable());
    EXPECT_EQ (f.editor.resizableCorner, nullptr);
    EXPECT_EQ (f.editor.getWidth(), 800);
    EXPECT_EQ (f.editor.getHeight(), 600);

    const std::pair<std::pair<int, int>, std::pair<int, int>> cases[] = {
        { { 100, 100 }, { 520, 340 } },
        { { 4000, 4000 }, { 1600, 1000 } },
        { { 0, 0 }, { 520, 340 } },
        { { 1000, 700 }, { 1000, 700 } },
    };
    for (const auto& [asked, given] : cases)
    {
        jix::EditorSizing::setEditorSize (f.kit, f.editor, asked.first, asked.second);
        EXPECT_EQ (f.editor.getWidth(), given.first);
        EXPECT_EQ (f.editor.getHeight(), given.second);
    }
    jix::EditorSizing::setZoom (f.kit, f.editor, 200);
    EXPECT_EQ (f.kit.getZoom(), 100);
    EXPECT_EQ (f.editor.getWidth(), 1000);
}

TEST (EditorSizing, FixedWindowsKeepTheDefaultSize)
{
    SizingFixture f (jix::WindowMode::fixed);
    f.sizing.apply();
    EXPECT_FALSE (f.editor.isResizable());
    EXPECT_EQ (f.editor.getWidth(), 936);
    jix::EditorSizing::setEditorSize (f.kit, f.editor, 1000, 700);
    jix::EditorSizing::setZoom (f.kit, f.editor, 150);
    EXPECT_EQ (f.editor.getWidth(), 936);
    EXPECT_EQ (f.editor.getHeight(), 560);
}
