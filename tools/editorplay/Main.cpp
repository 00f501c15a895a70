// The real editor, its page in WebKitGTK under Xvfb, while the processor plays: with no note the
// display's plot stays as it is; with a note held on the built-in tones the playhead moves, so the
// plot differs between screenshots taken a little apart. The screenshots are saved to the folder
// given, for a person to look at. Run under Xvfb with TOVRA42_TEST_TONES=1.
#include "editor/PluginEditor.h"
#include "screen/Screen.h"

#include <iostream>


namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int plotWidth = 584;
constexpr int plotHeight = 120;
// The display's fill (the theme's --plugin-screen) and its padding around the plot.
const juce::Colour screenColour (0x1e, 0x0a, 0x2e);
constexpr int displayWidth = 600;
constexpr int displayPadding = 8;

// The plot, found as the display's top padding: the first row holding a run of its fill almost as
// wide as the display (its corners are rounded). Empty until the page has drawn.
juce::Rectangle<int> findPlot (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
    {
        int run = 0;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            run = image.getPixelAt (x, y) == screenColour ? run + 1 : 0;
            if (run >= displayWidth - 12)
            {
                // Let the corner's rounding settle: the row where the run is full width.
                const int left = x - run + 1 - (displayWidth - run) / 2;
                return { left + displayPadding, y + displayPadding, plotWidth, plotHeight };
            }
        }
    }
    return {};
}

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

// Does the plot show anything but its fill (the page has drawn the layer's waveform)?
bool drawn (const juce::Image& image, juce::Rectangle<int> plot)
{
    for (int y = plot.getY() + 2; y < plot.getBottom() - 2; ++y)
        for (int x = plot.getX() + 2; x < plot.getRight() - 2; ++x)
            if (image.getPixelAt (x, y) != screenColour)
                return true;
    return false;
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

// Steps run one after the other on the message loop, each saying how many milliseconds to wait
// before the next (a negative number ends the loop). JUCE's loop can't be run for a while and
// come back here, so the checks are written as steps.
struct Steps : juce::Timer
{
    std::vector<std::function<int()>> steps;
    size_t next = 0;

    void run()
    {
        startTimer (1);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    void timerCallback() override
    {
        stopTimer();
        const int wait = next < steps.size() ? steps[next++]() : -1;
        if (wait < 0)
            juce::MessageManager::getInstance()->stopDispatchLoop();
        else
            startTimer (juce::jmax (1, wait));
    }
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
    if (const auto browserExit = screen::runIfBrowserProcess (argc, argv))
        return *browserExit;
    if (argc < 2)
    {
        std::cout << "usage: tovra42_editorplay <folder for the screenshots>" << std::endl;
        return 2;
    }
    screen::ScopedGuiProgram gui;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    // The wrappers' entry point, so the processor comes with this library's editor.
    std::unique_ptr<PluginProcessor> processor (static_cast<PluginProcessor*> (createPluginFilter()));
    processor->prepareToPlay (sampleRate, blockSize);
    auto editor = screen::openEditor (*processor);
    const auto shot = [&] { return screen::grab (editor->getWidth(), editor->getHeight()); };

    {
        Player player (*processor);
        juce::Rectangle<int> plot;
        juce::Image quiet, held1, held2, held3;
        int tries = 0;
        Steps script;
        script.steps = {
            // The page has started and drawn layer a's sample (30 s at most).
            [&] {
                const auto first = shot();
                plot = findPlot (first);
                if ((plot.isEmpty() || ! drawn (first, plot)) && ++tries < 150)
                {
                    --script.next;
                    return 200;
                }
                check (! plot.isEmpty() && drawn (first, plot), "the page drew layer a's sample");
                return plot.isEmpty() ? -1 : 500;
            },
            [&] {
                quiet = shot();
                return 300;
            },
            [&] {
                check (differing (quiet, shot(), plot) == 0, "with no note the plot stands still");
                screen::savePng (quiet, folder.getChildFile ("quiet.png"));
                player.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                return 600;
            },
            [&] {
                held1 = shot();
                return 150;
            },
            [&] {
                held2 = shot();
                return 150;
            },
            [&] {
                held3 = shot();
                const auto moved1 = differing (held1, held2, plot);
                const auto moved2 = differing (held2, held3, plot);
                check (moved1 > 0 && moved2 > 0,
                       "with a note held the playhead moves: " + juce::String (moved1) + " and " + juce::String (moved2) + " pixels changed");
                screen::savePng (held1, folder.getChildFile ("held-1.png"));
                screen::savePng (held2, folder.getChildFile ("held-2.png"));
                screen::savePng (held1.getClippedImage (plot.expanded (displayPadding)), folder.getChildFile ("display-held-1.png"));
                screen::savePng (held2.getClippedImage (plot.expanded (displayPadding)), folder.getChildFile ("display-held-2.png"));
                player.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
                return 200;
            },
        };
        script.run();
    }

    editor.reset();
    processor.reset();
    std::cout << (failures == 0 ? "editor playhead: all checks passed" : "editor playhead: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
