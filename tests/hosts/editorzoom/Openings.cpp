// By hand, not a test: opens the real editor again and again under Xvfb, at 100, 150 and 200 % in
// turn, and counts the openings whose page GTK never laid out (the browser program's view not laid
// out at the editor's size, or the editor's area still black once its page said it is ready).
//   xvfb-run -a -s "-screen 0 1920x1200x24" tovra42_editoropenings [openings (60)]
// Run with TOVRA42_TEST_TONES=1; each opening waits at most a minute for its page.
#include "editor/PluginEditor.h"
#include "screen/Screen.h"
#include "screen/Steps.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>

using namespace tovra;
using namespace tovra::editor;

namespace
{
// The sizes the browser program's view was laid out at, from its trace on stderr.
class LayoutWatch
{
public:
    bool laidOutAt (int width, int height)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return sizes.count (std::to_string (width) + "x" + std::to_string (height)) != 0;
    }
    void reset()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        sizes.clear();
    }

private:
    std::mutex mutex;
    std::set<std::string> sizes;
    screen::TraceLines lines { [this] (const std::string& line) {
        const std::string key = "view laid out ";
        if (const auto at = line.find (key); at != std::string::npos)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            sizes.insert (line.substr (at + key.size()));
        }
    } };
};

// True when (almost) every pixel is black: the editor's own background with no page over it.
bool black (const juce::Image& image)
{
    if (! image.isValid())
        return true;
    int lit = 0;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            lit += image.getPixelAt (x, y).getBrightness() > 0.05f ? 1 : 0;
    return lit < 16;
}
} // namespace

int main (int argc, char** argv)
{
    const int openings = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    screen::ScopedGuiProgram gui;
    ::setenv ("TOVRA42_WEBVIEW_TRACE", "1", 1);
    LayoutWatch layout;
    screen::PageReadyWatch pageReady;

    std::unique_ptr<PluginProcessor> processor (static_cast<PluginProcessor*> (createPluginFilter()));
    processor->prepareToPlay (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    screen::Steps script;
    int opened = 0, failed = 0;
    const int zooms[] = { 100, 150, 200 };

    script.steps.push_back ([&] {
        editor.reset();
        pageReady.reset();
        layout.reset();
        // At each zoom in turn: the window the page is embedded in comes at another size each time.
        processor->kit.setZoom (zooms[(size_t) opened % 3]);
        editor = screen::openEditor (*processor);
        return 1;
    });
    // Ready and laid out, or a minute gone.
    script.steps.push_back ([&] {
        if (! (pageReady.ready() && layout.laidOutAt (editor->getWidth(), editor->getHeight())) && script.secondsInStep() < 60.0)
        {
            // The screen read as the zoom test reads it while it waits (it changes the timing).
            screen::grab (editor->getWidth(), editor->getHeight());
            script.again();
            return 300;
        }
        return 1;
    });
    script.steps.push_back ([&] {
        ++opened;
        const bool ready = pageReady.ready();
        const bool laidOut = layout.laidOutAt (editor->getWidth(), editor->getHeight());
        const bool dark = black (screen::grab (editor->getWidth(), editor->getHeight()));
        const bool ok = ready && laidOut && ! dark;
        failed += ok ? 0 : 1;
        std::cout << "opening " << opened << ": " << (ok ? "ok" : "FAILED") << " (page ready " << ready << ", view laid out at "
                  << editor->getWidth() << "x" << editor->getHeight() << " " << laidOut << ", black " << dark << ")" << std::endl;
        if (opened >= openings)
            return -1;
        script.next = 0;
        script.again(); // not on to a next step: back to the first
        return 1;
    });
    script.run();

    editor.reset();
    processor.reset();
    std::cout << "openings: " << failed << " of " << opened << " failed" << std::endl;
    return failed == 0 ? 0 : 1;
}
