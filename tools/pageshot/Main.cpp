// By hand, not a test: opens the real editor (the page in WebKitGTK) at a zoom step and saves what
// the screen shows of it as a PNG, for a person to compare with the layout. Run under Xvfb:
//   TOVRA42_TEST_TONES=1 xvfb-run -a -s "-screen 0 1600x1000x24" tovra42_pageshot 150 page-150.png
// A third argument gives the seconds to wait for the page (4 by default).
#include "editor/PluginEditor.h"
#include "screen/Screen.h"

#include <iostream>

using namespace tovra;
using namespace tovra::editor;

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cout << "usage: tovra42_pageshot <zoom: 100, 150 or 200> <file.png> [seconds]" << std::endl;
        return 2;
    }
    screen::ScopedGuiProgram gui;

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
    auto editor = screen::openEditor (*processor);

    bool saved = false;
    juce::Timer::callAfterDelay ((int) (seconds * 1000.0), [&] {
        saved = screen::savePng (screen::grab (editor->getWidth(), editor->getHeight()), file);
        std::cout << (saved ? "saved " : "could not save ") << file.getFullPathName() << " (" << editor->getWidth()
                  << " x " << editor->getHeight() << ")" << std::endl;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    editor.reset();
    processor.reset();
    return saved ? 0 : 1;
}
