// Hosts the real processor and its editor with the pipe transport: JSON lines from the page's
// test browser on stdin, lines for it on stdout. Ends when stdin closes. A line
// {"automate": id, "value": plain value} moves a parameter as a host's automation does.
// TOVRA42_PAGEHOST_SCREEN=<width>x<height> puts the editor on a stand-in screen of that work area.
#include "editor/PluginEditor.h"
#include "gate/JsonGate.h"
#include "gate/TextGate.h"
#include "kit/EditorSizing.h"
#include "webview/PipeTransport.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

using namespace tovra;
using namespace tovra::editor;

namespace
{
// As JUCE's VST3 wrapper applies a host's parameter change: no gesture, listeners told.
void automate (juce::AudioProcessor& processor, const juce::var& line)
{
    const auto id = line.getProperty ("automate", {}).toString();
    const auto value = line.getProperty ("value", {});
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            if (value.isDouble() || value.isInt() || value.isInt64())
            {
                const auto normalised = ranged->convertTo0to1 ((float) (double) value);
                ranged->setValue (normalised);
                ranged->sendValueChangedMessageToListeners (normalised);
            }
}

void standInScreen()
{
    const auto* size = std::getenv ("TOVRA42_PAGEHOST_SCREEN");
    if (size == nullptr)
        return;
    const auto text = juce::String (size);
    const juce::Rectangle<int> area (text.upToFirstOccurrenceOf ("x", false, false).getIntValue(),
                                     text.fromFirstOccurrenceOf ("x", false, false).getIntValue());
    jix::EditorSizing::workAreaFor = [area] (juce::Rectangle<int>) { return area; };
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    webview::PipeTransport* pipe = nullptr;
    webview::setTransportFactory ([&pipe] {
        auto transport = std::make_unique<webview::PipeTransport> ([] (const juce::String& line) {
            std::cout << line.toStdString() << '\n'
                      << std::flush;
        });
        pipe = transport.get();
        return transport;
    });

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, 256);
    standInScreen();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());

    std::thread reader ([&pipe, &processor] {
        std::string line;
        while (std::getline (std::cin, line))
        {
            // The page's lines are outside bytes: only UTF-8 becomes a string.
            auto text = gate::utf8String (line.data(), line.size());
            if (! text)
                continue;
            juce::MessageManager::callAsync ([&pipe, &processor, text = *text] {
                juce::var automation;
                if (text.startsWith ("{\"automate\"") && gate::parseJson (text, 2, automation).wasOk())
                    automate (*processor, automation);
                else if (pipe != nullptr)
                    pipe->receiveLine (text);
            });
        }
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    reader.join();
    editor.reset();
    pipe = nullptr;
    processor.reset();
    return 0;
}
