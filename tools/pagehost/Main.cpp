// Hosts the real processor and its editor with the pipe transport: JSON lines from the page's
// test browser on stdin, lines for it on stdout. Ends when stdin closes.
#include "editor/PluginEditor.h"
#include "webview/PipeTransport.h"

#include <iostream>
#include <string>
#include <thread>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    webview::PipeTransport* pipe = nullptr;
    webview::setTransportFactory ([&pipe] {
        auto transport = std::make_unique<webview::PipeTransport> ([] (const juce::String& line) {
            std::cout << line.toStdString() << '\n' << std::flush;
        });
        pipe = transport.get();
        return transport;
    });

    // The plug-in's entry point (editor/PluginEditor.cpp), declared by JUCE's processor header.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());

    std::thread reader ([&pipe] {
        std::string line;
        while (std::getline (std::cin, line))
            juce::MessageManager::callAsync ([&pipe, text = juce::String::fromUTF8 (line.data(), (int) line.size())] {
                if (pipe != nullptr)
                    pipe->receiveLine (text);
            });
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    reader.join();
    editor.reset();
    pipe = nullptr;
    processor.reset();
    return 0;
}
