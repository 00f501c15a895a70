// The real editor, its page in WebKitGTK under Xvfb, through zoom changes: after 100 -> 150 -> 200
// -> 100 % every step must look as the editor opened fresh at that zoom, and so must the editor
// hidden and shown again and the editor opened again at the zoom it was left at. The screenshots
// are saved to the folder given, for a person to look at.
// Run under Xvfb (a screen that holds the 200 % window) with TOVRA42_TEST_TONES=1.
#include "editor/PluginEditor.h"
#include "screen/Screen.h"
#include "screen/Steps.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

using namespace tovra;
using namespace tovra::editor;

namespace
{
// A pixel differs when a channel is more than this apart (smoothing at the edges of text and
// shapes varies a little between two drawings of the same page).
constexpr int channelTolerance = 48;
// Shots count as the same page when at most this share of their pixels differ: room for the
// page's slow animations and smoothing, far below a background left at another size.
constexpr double sameShare = 0.004;

int failures = 0;
void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok: " : "FAIL: ") << what << std::endl;
    failures += ok ? 0 : 1;
}

// The share of pixels that differ between two shots; 1 when their sizes differ.
double differingShare (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return 1.0;
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y);
            const auto q = b.getPixelAt (x, y);
            const auto apart = [] (juce::uint8 u, juce::uint8 v) { return std::abs ((int) u - (int) v) > channelTolerance; };
            count += apart (p.getRed(), q.getRed()) || apart (p.getGreen(), q.getGreen()) || apart (p.getBlue(), q.getBlue()) ? 1 : 0;
        }
    return (double) count / (a.getWidth() * a.getHeight());
}

juce::String percentText (double share)
{
    return juce::String (share * 100.0, 3) + " %";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cout << "usage: tovra42_editorzoom <folder for the screenshots>" << std::endl;
        return 2;
    }
    screen::ScopedGuiProgram gui;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    // Set before the bridge first looks at it: it then reports the page's messages on stderr,
    // where the watch waits for the page's word that it is ready.
    ::setenv ("TOVRA42_WEBVIEW_TRACE", "1", 1);
    screen::PageReadyWatch pageReady;

    // The wrappers' entry point, so the processor comes with this library's editor.
    std::unique_ptr<PluginProcessor> processor (static_cast<PluginProcessor*> (createPluginFilter()));
    processor->prepareToPlay (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const auto shot = [&] { return screen::grab (editor->getWidth(), editor->getHeight()); };

    std::map<int, juce::Image> fresh;
    std::vector<juce::Image> recent;
    screen::Steps script;

    // A fresh editor: waits (a minute at most) until its page is ready and three shots in a row,
    // a moment apart, show the same page; that page is the one to match at this zoom.
    const auto openFresh = [&] (int zoom) {
        return [&, zoom] {
            const auto now = shot();
            recent.push_back (now);
            if (recent.size() > 3)
                recent.erase (recent.begin());
            const bool settled = pageReady.ready() && recent.size() == 3 && differingShare (recent[0], recent[1]) <= sameShare
                                 && differingShare (recent[1], recent[2]) <= sameShare;
            if (! settled && script.secondsInStep() < 60.0)
            {
                script.again();
                return 300;
            }
            check (settled, "the editor opened at " + juce::String (zoom) + " % settles");
            recent.clear();
            fresh[zoom] = now;
            screen::savePng (now, folder.getChildFile ("zoom-" + juce::String (zoom) + "-fresh.png"));
            return settled ? 1 : -1;
        };
    };
    const auto open = [&] (int zoom) {
        return [&, zoom] {
            editor.reset();
            pageReady.reset();
            processor->kit.setZoom (zoom);
            editor = screen::openEditor (*processor);
            return 1;
        };
    };
    // Waits (45 seconds at most) for the screen to show the page as opened fresh at the zoom.
    const auto matches = [&] (int zoom, const juce::String& how) {
        return [&, zoom, how] {
            const auto now = shot();
            const auto share = differingShare (fresh[zoom], now);
            if (share > sameShare && script.secondsInStep() < 45.0)
            {
                script.again();
                return 300;
            }
            screen::savePng (now, folder.getChildFile ("zoom-" + juce::String (zoom) + "-" + how.replace (" ", "-") + ".png"));
            check (share <= sameShare, "at " + juce::String (zoom) + " % " + how + " the page is drawn as opened fresh at "
                                           + juce::String (zoom) + " %: " + percentText (share) + " of the pixels differ");
            return 1;
        };
    };
    // As the page's zoom menu does it, through the kit's sizing; the page gets the new state from
    // the editor's tick.
    const auto zoomTo = [&] (int zoom) {
        return [&, zoom] {
            jix::EditorSizing::setZoom (processor->kit, *editor, zoom);
            check (editor->getWidth() == 936 * zoom / 100 && editor->getHeight() == 560 * zoom / 100,
                   "the editor takes the size of " + juce::String (zoom) + " %");
            return 1;
        };
    };

    for (const int zoom : { 100, 150, 200 })
    {
        script.steps.push_back (open (zoom));
        script.steps.push_back (openFresh (zoom));
    }
    script.steps.push_back (open (100));
    script.steps.push_back (matches (100, "opened"));
    for (const int zoom : { 150, 200, 100, 150 })
    {
        script.steps.push_back (zoomTo (zoom));
        script.steps.push_back (matches (zoom, "after a zoom change"));
    }
    // Closed and opened again as a host does with its window, then as a new editor.
    script.steps.push_back ([&] {
        editor->setVisible (false);
        return 500;
    });
    script.steps.push_back ([&] {
        editor->setVisible (true);
        return 1;
    });
    script.steps.push_back (matches (150, "shown again"));
    script.steps.push_back (open (150));
    script.steps.push_back (matches (150, "opened again"));
    script.steps.push_back ([] { return -1; });
    script.run();

    editor.reset();
    processor.reset();
    std::cout << (failures == 0 ? "editor zoom: all checks passed" : "editor zoom: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
