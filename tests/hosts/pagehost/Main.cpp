// Hosts the real processor and its editor with the pipe transport: JSON lines from the page's
// test browser on stdin, lines for it on stdout. Ends when stdin closes. A line
// {"automate": id, "value": plain value} moves a parameter as a host's automation does;
// {"audio": true} starts the host's audio (blocks of silence in real time, no note) and
// {"note": number, "on": true or false} plays a note on it; {"showing": false or true} hides the
// editor's window as a host does, or shows it again.
// TOVRA42_PAGEHOST_SCREEN=<width>x<height> puts the editor on a stand-in screen of that work area;
// TOVRA42_PAGEHOST_HIDDEN=1 has its window hidden from the start.
#include "editor/PluginEditor.h"
#include "gate/JsonGate.h"
#include "gate/TextGate.h"
#include "kit/EditorSizing.h"
#include "webview/PipeTransport.h"

#include <atomic>
#include <chrono>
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

// A host's audio thread: a block every block's time, with the note that the page's test asked for.
class Audio
{
public:
    explicit Audio (juce::AudioProcessor& p) : processor (p) {}
    ~Audio() { stop(); }

    void start()
    {
        if (thread.joinable())
            return;
        thread = std::thread ([this] {
            juce::AudioBuffer<float> buffer (2, blockSize);
            auto next = std::chrono::steady_clock::now();
            while (! stopping)
            {
                juce::MidiBuffer midi;
                if (const auto on = noteOn.exchange (-1); on >= 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, on, (juce::uint8) 100), 0);
                if (const auto off = noteOff.exchange (-1); off >= 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, off), 0);
                buffer.clear();
                processor.processBlock (buffer, midi);
                next += std::chrono::microseconds (blockSize * 1000000 / 48000);
                std::this_thread::sleep_until (next);
            }
        });
    }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    void note (const juce::var& line)
    {
        const auto number = line.getProperty ("note", {});
        if (! number.isInt() || (int) number < 0 || (int) number > 127)
            return;
        (line.getProperty ("on", false).isBool() && (bool) line.getProperty ("on", false) ? noteOn : noteOff) = (int) number;
    }

    static constexpr int blockSize = 256;

private:
    juce::AudioProcessor& processor;
    std::atomic<bool> stopping { false };
    std::atomic<int> noteOn { -1 }, noteOff { -1 };
    std::thread thread;
};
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
        const auto* hidden = std::getenv ("TOVRA42_PAGEHOST_HIDDEN");
        pipe->setShowing (hidden == nullptr || std::string (hidden) != "1");
        return transport;
    });

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // Blocks come as fast as a loaded machine runs them: a late one is no stalled host.
    processor->setNonRealtime (true);
    processor->prepareToPlay (48000.0, Audio::blockSize);
    standInScreen();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    Audio audio (*processor);

    std::thread reader ([&pipe, &processor, &audio] {
        std::string line;
        while (std::getline (std::cin, line))
        {
            // The page's lines are outside bytes: only UTF-8 becomes a string.
            auto text = gate::utf8String (line.data(), line.size());
            if (! text)
                continue;
            juce::MessageManager::callAsync ([&pipe, &processor, &audio, text = *text] {
                juce::var parsed;
                if (text.startsWith ("{\"automate\"") && gate::parseJson (text, 2, parsed).wasOk())
                    automate (*processor, parsed);
                else if (text.startsWith ("{\"audio\"") && gate::parseJson (text, 2, parsed).wasOk())
                    audio.start();
                else if (text.startsWith ("{\"note\"") && gate::parseJson (text, 2, parsed).wasOk())
                    audio.note (parsed);
                else if (text.startsWith ("{\"showing\"") && gate::parseJson (text, 2, parsed).wasOk())
                {
                    if (pipe != nullptr)
                        pipe->setShowing (parsed.getProperty ("showing", true).isBool() && (bool) parsed.getProperty ("showing", true));
                }
                else if (pipe != nullptr)
                    pipe->receiveLine (text);
            });
        }
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    reader.join();
    audio.stop();
    editor.reset();
    pipe = nullptr;
    processor.reset();
    return 0;
}
