#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// What the programs that show the editor under Xvfb share (tovra42_editorplay, tovra42_pageshot and
// the test host): JUCE's GUI in a program of their own, the editor on the screen, and the screen
// read back, since the page is drawn by the browser's own window, which JUCE can't snapshot.
namespace screen
{
// JUCE's GUI for a program with a main of its own. JUCE installs its X error handlers only in an
// application: without them a harmless BadAtom on a window-manager-less display ends the process.
// Naming an application factory before JUCE starts is what makes this one.
class ScopedGuiProgram
{
public:
    ScopedGuiProgram() = default;

private:
    struct NamedFactory
    {
        NamedFactory();
    };
    NamedFactory namedFactory; // first: JUCE must see the factory as it starts
    juce::ScopedJuceInitialiser_GUI juceInit;
};

// The processor's editor on the desktop at the screen's top-left corner, where grab reads it.
std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioProcessor& processor);

// The screen's top-left width x height pixels (the whole screen when either is 0); a null image
// when there is no display or that area can't be read.
juce::Image grab (int width = 0, int height = 0);

// Writes the image as a PNG in place of the file; false when nothing was written.
bool savePng (const juce::Image& image, const juce::File& file);

// The display's padding around its plot.
constexpr int displayPadding = 8;

// The display's plot in a shot of the editor, found as the display's top padding: the first row
// holding a run of its fill almost as wide as the display (its corners are rounded). Empty until
// the page has drawn, and while the browser's window is still on its way into the editor's (the
// page then shows in part, further down, for a moment).
juce::Rectangle<int> findPlot (const juce::Image& image);

// Does the plot show a layer's sample: at least a pixel of each bar on the middle row? A label
// ("no patch" before the outline is in) or the loop's shading alone does not count.
bool waveformShown (const juce::Image& image, juce::Rectangle<int> plot);
} // namespace screen
