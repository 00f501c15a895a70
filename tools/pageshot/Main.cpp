// By hand, not a test: opens the real editor (the page in WebKitGTK) at a zoom step and saves what
// the screen shows of it as a PNG, for a person to compare with the layout. Run under Xvfb:
//   TOVRA42_TEST_TONES=1 xvfb-run -a -s "-screen 0 1600x1000x24" tovra42_pageshot 150 page-150.png
// A third argument gives the seconds to wait for the page (4 by default).
#include "editor/PluginEditor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <iostream>


namespace
{
// The page is drawn by the browser's own window, which JUCE can't snapshot: read the screen.
bool saveScreen (const juce::File& file, int width, int height)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    auto* shot = XGetImage (display, DefaultRootWindow (display), 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    bool saved = false;
    if (shot != nullptr)
    {
        juce::Image image (juce::Image::RGB, width, height, false);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto pixel = XGetPixel (shot, x, y);
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                                                      (juce::uint8) (pixel & 0xff)));
            }
        XDestroyImage (shot);
        file.deleteFile();
        juce::FileOutputStream out (file);
        saved = out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    }
    XCloseDisplay (display);
    return saved;
}
} // namespace

int main (int argc, char** argv)
{
    // The browser runs in a copy of this program: JUCE's own main takes that part.
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));

    if (argc < 3)
    {
        std::cout << "usage: tovra42_pageshot <zoom: 100, 150 or 200> <file.png> [seconds]" << std::endl;
        return 2;
    }
    // JUCE installs its X error handlers only in an application; naming a factory makes this one.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juceInit;

    const int zoom = juce::String (argv[1]).getIntValue();
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    const double seconds = argc > 3 ? juce::String (argv[3]).getDoubleValue() : 4.0;

    // The wrappers' entry point, so the processor comes with this library's editor.
    std::unique_ptr<PluginProcessor> processor (static_cast<PluginProcessor*> (createPluginFilter()));
    processor->prepareToPlay (48000.0, 256);
    if (! processor->kit.setZoom (zoom) && zoom != 100)
    {
        std::cout << "no such zoom step: " << zoom << std::endl;
        return 2;
    }

    // The browser forks this process: nothing may sit unflushed.
    std::cout << std::flush;
    std::fflush (nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    bool saved = false;
    juce::Timer::callAfterDelay ((int) (seconds * 1000.0), [&] {
        saved = saveScreen (file, editor->getWidth(), editor->getHeight());
        std::cout << (saved ? "saved " : "could not save ") << file.getFullPathName() << " (" << editor->getWidth()
                  << " x " << editor->getHeight() << ")" << std::endl;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    editor.reset();
    processor.reset();
    return saved ? 0 : 1;
}
