/*
 * Serves the programs that show the editor under Xvfb: openEditor puts it at the screen's top-left
 * corner, grab reads that corner of the X root window back into a JUCE image, and findPlot and
 * waveformShown look in such a shot for the display's plot and the bars of a layer's sample. The
 * shot is read from the screen because the browser draws in a window of its own.
 */
#include "Screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace screen
{
namespace
{
constexpr int plotWidth = 584;
constexpr int plotHeight = 120;
// The display's fill (the theme's --plugin-screen).
const juce::Colour screenColour (0x1e, 0x0a, 0x2e);
constexpr int displayWidth = 600;
// A layer's sample is drawn as 194 bars 2 pixels wide, 3 apart, each at least 2 pixels tall about
// the plot's middle row, in the theme's --plugin-signal.
const juce::Colour signalColour (0x3d, 0xff, 0xb0);
constexpr int waveformBars = 194;
constexpr int plotMiddle = 60;
} // namespace

ScopedGuiProgram::NamedFactory::NamedFactory()
{
    // The factory never makes an application, since it returns null. What counts is that
    // createInstance is set before the juceInit member after namedFactory is constructed.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
}

std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioProcessor& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // With style flags 0 the window has no title bar, so the editor's corner is the screen's (0,
    // 0), the corner that grab reads.
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    return editor;
}

juce::Image grab (int width, int height)
{
    // A null name opens the display given by DISPLAY, which is the one Xvfb sets up.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    const auto root = DefaultRootWindow (display);
    if (width <= 0 || height <= 0)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, root, &attributes);
        width = attributes.width;
        height = attributes.height;
    }
    juce::Image image;
    if (auto* shot = XGetImage (display, root, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
    {
        image = juce::Image (juce::Image::RGB, width, height, false);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto pixel = XGetPixel (shot, x, y);
                // Red, green and blue are taken from bits 16–23, 8–15 and 0–7 of each pixel value,
                // which fits a 24-bit screen such as the one Xvfb is started with.
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff)));
            }
        XDestroyImage (shot);
    }
    XCloseDisplay (display);
    return image;
}

bool savePng (const juce::Image& image, const juce::File& file)
{
    if (! image.isValid())
        return false;
    // JUCE's FileOutputStream writes after an existing file's end, so the old file is deleted
    // first to avoid appending a second PNG to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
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
                const juce::Rectangle<int> plot { left + displayPadding, y + displayPadding, plotWidth, plotHeight };
                // A display found too near the shot's bottom or right edge yields an empty
                // rectangle, so the caller waits rather than reading outside the image.
                return image.getBounds().contains (plot) ? plot : juce::Rectangle<int>();
            }
        }
    }
    return {};
}

bool waveformShown (const juce::Image& image, juce::Rectangle<int> plot)
{
    int lit = 0;
    for (int x = plot.getX(); x < plot.getRight(); ++x)
        lit += image.getPixelAt (x, plot.getY() + plotMiddle) == signalColour ? 1 : 0;
    return lit >= waveformBars;
}
} // namespace screen
