// The real editor, its page in WebKitGTK under Xvfb, while the processor plays: with no note the
// display's plot stays as it is; with a note held on the built-in tones the playhead moves, so the
// plot differs between screenshots taken a little apart; once the note has died away the plot is
// as it was before it. The screenshots are saved to the folder given, for a person to look at.
// Run under Xvfb with TOVRA42_TEST_TONES=1.
#include "editor/PluginEditor.h"
#include "engine/page/PageProtocol.h"
#include "screen/Screen.h"
#include "screen/Steps.h"

#include <cstdlib>
#include <iostream>

using namespace tovra;
using namespace tovra::editor;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
using screen::displayPadding;
using screen::findPlot;
using screen::waveformShown;

// Pixels that differ between two shots inside an area (kept 2 pixels inside it, so an edge found
// a pixel off does not count).
int differing (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY() + 2; y < area.getBottom() - 2; ++y)
        for (int x = area.getX() + 2; x < area.getRight() - 2; ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

// Renders audio on the message thread, as fast as the clock goes, with the MIDI given first.
struct Player : juce::Timer
{
    explicit Player (PluginProcessor& p) : processor (p) { startTimer (5); }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last == 0.0)
            last = now;
        owed += (now - last) / 1000.0 * sampleRate;
        last = now;
        juce::AudioBuffer<float> buffer (2, blockSize);
        while (owed >= blockSize)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            midi.clear();
            owed -= blockSize;
        }
    }

    PluginProcessor& processor;
    juce::MidiBuffer midi;
    double last = 0.0, owed = 0.0;
};

int failures = 0;
void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok: " : "FAIL: ") << what << std::endl;
    failures += ok ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cout << "usage: tovra42_editorplay <folder for the screenshots>" << std::endl;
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
    // The player renders on the message thread, which a loaded machine or a screenshot may hold
    // longer than a stalled host's gap: blocks come as fast as it runs them, and a late one is no
    // stalled host that silences the note.
    processor->setNonRealtime (true);
    processor->prepareToPlay (sampleRate, blockSize);
    auto editor = screen::openEditor (*processor);
    const auto shot = [&] { return screen::grab (editor->getWidth(), editor->getHeight()); };

    {
        auto player = std::make_unique<Player> (*processor);
        juce::Rectangle<int> plot, seenBefore;
        juce::Image quiet, held1, held2, held3;
        int still = 0, moved1 = 0, moved2 = 0;
        screen::Steps script;
        script.steps = {
            // The page has said it is ready, and the screen shows it in place (the plot where it
            // was in the shot before) with layer a's sample drawn (a minute at most).
            [&] {
                const auto screen = shot();
                plot = findPlot (screen);
                const bool settled = pageReady.ready() && ! plot.isEmpty() && plot == seenBefore && waveformShown (screen, plot);
                seenBefore = plot;
                if (! settled && script.secondsInStep() < 60.0)
                {
                    script.again();
                    return 200;
                }
                check (settled, "the page is ready and drew layer a's sample");
                return settled ? 500 : -1;
            },
            [&] {
                quiet = shot();
                screen::savePng (quiet, folder.getChildFile ("quiet.png"));
                return 300;
            },
            // Three more shots over about a second.
            [&] {
                still = juce::jmax (still, differing (quiet, shot(), plot));
                if (script.runs < 2)
                {
                    script.again();
                    return 300;
                }
                check (still == 0, "with no note the plot stands still: " + juce::String (still) + " pixels changed");
                player->midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                return 100;
            },
            // A note held: the playhead comes onto the plot, then moves on twice, each seen in the
            // first shot that differs from the one before (a minute at most for each).
            [&] {
                held1 = shot();
                if (differing (quiet, held1, plot) == 0 && script.secondsInStep() < 60.0)
                {
                    script.again();
                    return 100;
                }
                return 100;
            },
            [&] {
                held2 = shot();
                moved1 = differing (held1, held2, plot);
                if (moved1 == 0 && script.secondsInStep() < 60.0)
                {
                    script.again();
                    return 100;
                }
                return 100;
            },
            [&] {
                held3 = shot();
                moved2 = differing (held2, held3, plot);
                if (moved2 == 0 && script.secondsInStep() < 60.0)
                {
                    script.again();
                    return 100;
                }
                check (differing (quiet, held1, plot) > 0, "with a note held the playhead shows on the plot");
                check (moved1 > 0 && moved2 > 0,
                       "with a note held the playhead moves: " + juce::String (moved1) + " and " + juce::String (moved2) + " pixels changed");
                screen::savePng (held1, folder.getChildFile ("held-1.png"));
                screen::savePng (held2, folder.getChildFile ("held-2.png"));
                screen::savePng (held1.getClippedImage (plot.expanded (displayPadding)), folder.getChildFile ("display-held-1.png"));
                screen::savePng (held2.getClippedImage (plot.expanded (displayPadding)), folder.getChildFile ("display-held-2.png"));
                player->midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
                return 200;
            },
            // The release runs out (half a minute at most); the editor then says that no playhead
            // is left, and the page takes the last one away (a minute at most).
            [&] {
                const bool gone = processor->getPlayheads().empty();
                if (! gone && script.secondsInStep() < 30.0)
                {
                    script.again();
                    return 200;
                }
                check (gone, "the released note dies away");
                return 100;
            },
            [&] {
                const auto after = shot();
                const auto left = differing (quiet, after, plot);
                if (left != 0 && script.secondsInStep() < 60.0)
                {
                    script.again();
                    return 200;
                }
                screen::savePng (after, folder.getChildFile ("after.png"));
                check (left == 0, "once the note has died away the plot is as before it: " + juce::String (left) + " pixels differ");
                // The page goes quiet before the editor closes: JUCE 7's browser deadlocks when it
                // is destroyed while the page is still answering the editor's messages.
                player.reset();
                return 500;
            },
        };
        script.run();
    }

    editor.reset();
    processor.reset();
    std::cout << (failures == 0 ? "editor playhead: all checks passed" : "editor playhead: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
