#include "KitTestSupport.h"

#include "kit/EditorSizing.h"

#include <gtest/gtest.h>

using namespace tovra;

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

TEST (EditorSizing, RestoresOnceOnTheFirstSlowTickAtLeast200msAfterTheWindowIsSeen)
{
    // [first seen at, restore tried at, restored then]; the clock may wrap in between.
    const std::tuple<juce::uint32, juce::uint32, bool> cases[] = {
        { 1000, 1199, false },
        { 1000, 1200, true },
        { 0xffffff00u, 0x00000010u, true },
        { 0xffffff00u, 0xffffffc7u, false },
    };
    for (const auto& [seenAt, triedAt, restores] : cases)
    {
        SizingFixture f (jix::WindowMode::resizable);
        f.kit.rememberEditorSize (800, 600);
        jix::EditorSizing sizing (f.kit, f.editor);
        sizing.apply();

        // The host imposes its own size while the editor is attached: not remembered.
        f.editor.setSize (1000, 700);
        sizing.editorResized();
        EXPECT_EQ (f.kit.editorSize().width, 800);

        sizing.restoreOnce (false, seenAt); // not on screen yet: the wait has not begun
        sizing.restoreOnce (true, seenAt);
        sizing.restoreOnce (true, triedAt);
        EXPECT_EQ (sizing.restored, restores) << seenAt << " " << triedAt;
        EXPECT_EQ (f.editor.getWidth(), restores ? 800 : 1000);
        EXPECT_EQ (f.editor.getHeight(), restores ? 600 : 700);
        if (! restores)
            continue;

        // From now on every size is remembered, clamped; the restore never runs again.
        f.editor.setSize (4000, 650);
        sizing.editorResized();
        EXPECT_EQ (f.kit.editorSize().width, 1600);
        EXPECT_EQ (f.kit.editorSize().height, 650);
        sizing.restoreOnce (true, triedAt + 1000);
        EXPECT_EQ (f.editor.getWidth(), 4000);
    }
}

TEST (EditorSizing, ZoomAndFixedWindowsGetTheKitsSizeOnRestoreWhateverTheHostGave)
{
    for (const auto mode : { jix::WindowMode::zoom, jix::WindowMode::fixed })
    {
        SizingFixture f (mode);
        f.kit.setZoom (150);
        jix::EditorSizing sizing (f.kit, f.editor);
        sizing.apply();
        f.editor.setSize (700, 500);
        sizing.restoreOnce (true, 0);
        sizing.restoreOnce (true, 300);
        EXPECT_EQ (f.editor.getWidth(), mode == jix::WindowMode::zoom ? 1404 : 936);
        EXPECT_EQ (f.editor.getHeight(), mode == jix::WindowMode::zoom ? 840 : 560);
    }
}

namespace
{
// The standalone wrapper's window as far as sizing sees it: a 30-pixel title bar over the editor,
// growing with it from its top-left corner.
struct StandaloneWindow : juce::Component
{
    static constexpr int titleBar = 30;
    void childBoundsChanged (juce::Component* child) override { setSize (child->getWidth(), child->getHeight() + titleBar); }
};

struct StandaloneFixture
{
    explicit StandaloneFixture (juce::AudioProcessor::WrapperType type, int savedZoom = 100) : StandaloneFixture (type, savedZoom, {}) {}

    // The kit comes with the saved zoom, as a restored state gives it, before the editor is built.
    StandaloneFixture (juce::AudioProcessor::WrapperType type, int savedZoom, juce::Rectangle<int> workArea)
    {
        if (! workArea.isEmpty())
            screen = workArea;
        jix::EditorSizing::workAreaFor = [this] (juce::Rectangle<int>) { return screen; };
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        processor = std::make_unique<kittest::ParameterProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        kit = std::make_unique<jix::Kit> (*processor, kittest::identity, kittest::configFor (jix::WindowMode::zoom));
        kit->setZoom (savedZoom);
        editor = std::make_unique<PlainEditor> (*processor);
        sizing = std::make_unique<jix::EditorSizing> (*kit, *editor);
        sizing->apply();
        window.addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, StandaloneWindow::titleBar);
        window.setBounds (400, 300, editor->getWidth(), editor->getHeight() + StandaloneWindow::titleBar);
    }

    // The zoom the saved state carries.
    int savedZoom()
    {
        juce::ValueTree state ("state");
        kit->saveState (state);
        return state.getChildWithName ("JixKit").getProperty ("zoom", -1);
    }
    ~StandaloneFixture()
    {
        jix::EditorSizing::workAreaFor = previousWorkArea;
        window.removeChildComponent (editor.get());
    }

    kittest::TempUserFolder user;
    std::unique_ptr<kittest::ParameterProcessor> processor;
    std::unique_ptr<jix::Kit> kit;
    std::unique_ptr<PlainEditor> editor;
    std::unique_ptr<jix::EditorSizing> sizing;
    StandaloneWindow window;
    juce::Rectangle<int> screen { 0, 0, 1600, 1000 };
    decltype (jix::EditorSizing::workAreaFor) previousWorkArea = jix::EditorSizing::workAreaFor;
};
} // namespace

TEST (EditorSizing, TheStandaloneWindowStaysInsideTheScreensWorkArea)
{
    StandaloneFixture f (juce::AudioProcessor::wrapperType_Standalone);
    const juce::Rectangle<int> screen (0, 0, 1600, 1000);

    // 150 %: 1404 x 870 with the title bar fits, moved back from (400, 300).
    jix::EditorSizing::setZoom (*f.kit, *f.editor, 150);
    EXPECT_EQ (f.kit->getZoom(), 150);
    EXPECT_EQ (f.editor->getWidth(), 1404);
    EXPECT_EQ (f.window.getBounds(), juce::Rectangle<int> (196, 130, 1404, 870));

    // 200 %: 1872 x 1150 can't fit; the window keeps the largest step that does.
    jix::EditorSizing::setZoom (*f.kit, *f.editor, 200);
    EXPECT_EQ (f.kit->getZoom(), 150);
    EXPECT_TRUE (screen.contains (f.window.getBounds()));

    jix::EditorSizing::setZoom (*f.kit, *f.editor, 100);
    EXPECT_EQ (f.window.getBounds(), juce::Rectangle<int> (196, 130, 936, 590));
    jix::EditorSizing::setZoom (*f.kit, *f.editor, 200);
    EXPECT_EQ (f.kit->getZoom(), 150);
    EXPECT_TRUE (screen.contains (f.window.getBounds()));

    // A zoom kept from a bigger screen shows at one that fits when the size is restored, and
    // stays saved as it was.
    ASSERT_TRUE (f.kit->setZoom (200));
    jix::EditorSizing sizing (*f.kit, *f.editor);
    sizing.restoreOnce (true, 0);
    sizing.restoreOnce (true, 200);
    EXPECT_EQ (f.kit->getShownZoom(), 150);
    EXPECT_EQ (f.kit->getZoom(), 200);
    EXPECT_EQ (f.editor->getWidth(), 1404);
    EXPECT_TRUE (screen.contains (f.window.getBounds()));
}

TEST (EditorSizing, AZoomTooBigForTheScreenShowsAtTheLargestThatFitsInAHostAsInTheStandalone)
{
    // [work area, the standalone or a host, zoom] -> the zoom shown. The standalone's window adds
    // its 30-pixel title bar; a host's frame is its own and not counted.
    struct Case
    {
        juce::Rectangle<int> screen;
        bool standalone;
        int zoom, shown;
    };
    const juce::Rectangle<int> hd (0, 0, 1920, 1040), big (0, 0, 2560, 1400), small (0, 0, 1280, 720), tight (0, 0, 1404, 869);
    const Case cases[] = {
        { hd, false, 100, 100 },
        { hd, false, 150, 150 },
        { hd, false, 200, 150 },
        { hd, true, 200, 150 },
        { big, false, 200, 200 },
        { big, true, 200, 200 },
        { small, false, 150, 100 },
        { small, true, 200, 100 },
        { small, false, 100, 100 },
        { tight, false, 150, 150 },
        { tight, true, 150, 100 },
        { tight, false, 200, 150 },
    };
    for (const auto& c : cases)
    {
        const auto type = c.standalone ? juce::AudioProcessor::wrapperType_Standalone : juce::AudioProcessor::wrapperType_VST3;
        const auto what = juce::String (c.screen.getWidth()) + " x " + juce::String (c.screen.getHeight()) + (c.standalone ? " standalone " : " host ")
                          + juce::String (c.zoom) + " %";

        // Saved at that zoom: opened at the zoom that fits, the saved zoom untouched.
        {
            StandaloneFixture f (type, c.zoom, c.screen);
            f.sizing->restoreOnce (true, 0);
            f.sizing->restoreOnce (true, 200);
            EXPECT_EQ (f.kit->getShownZoom(), c.shown) << what;
            EXPECT_EQ (f.editor->getWidth(), 936 * c.shown / 100) << what;
            EXPECT_EQ (f.editor->getHeight(), 560 * c.shown / 100) << what;
            EXPECT_EQ (f.kit->getZoom(), c.zoom) << what;
            EXPECT_EQ (f.savedZoom(), c.zoom) << what;
        }
        // Picked from 100 %: the zoom that fits is taken, as the player sees it.
        {
            StandaloneFixture f (type, 100, c.screen);
            f.sizing->restoreOnce (true, 0);
            f.sizing->restoreOnce (true, 200);
            jix::EditorSizing::setZoom (*f.kit, *f.editor, c.zoom);
            EXPECT_EQ (f.kit->getShownZoom(), c.shown) << what;
            EXPECT_EQ (f.kit->getZoom(), c.shown) << what;
            EXPECT_EQ (f.editor->getWidth(), 936 * c.shown / 100) << what;
        }
    }
}

TEST (EditorSizing, AHostsWindowIsTheHostsToPlace)
{
    StandaloneFixture f (juce::AudioProcessor::wrapperType_VST3, 100, { 0, 0, 2560, 1400 });
    jix::EditorSizing::setZoom (*f.kit, *f.editor, 200);
    EXPECT_EQ (f.kit->getZoom(), 200);
    EXPECT_EQ (f.window.getBounds(), juce::Rectangle<int> (400, 300, 1872, 1150));
}
