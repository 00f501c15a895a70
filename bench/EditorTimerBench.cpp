#include "editor/PluginEditor.h"
#include "support/ProcessorAccess.h"
#include "webview/ChildLink.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace tovra;
using namespace tovra::editor;

using testsupport::ProcessorAccess;

namespace
{
// Does per event what the editor's browser transport does on the message thread: the statement and
// its frame, then forgets it.
struct AddressingTransport final : webview::Transport
{
    void attach (webview::WebBrowserComponent&, webview::BridgeCore&, const webview::WebBrowserComponent::Options&) override {}
    void loadDocument (const juce::String&) override {}
    void sendToPage (const juce::String& id, const juce::String& json) override
    {
        benchmark::DoNotOptimize (webview::link::makeFrame (webview::link::scriptFrame, webview::link::eventScript (id, json).toStdString()));
    }
    juce::String postMessageFunction() const override { return "function (m) {}"; }
};

// The processor on the built-in test tones with 24 voices sounding and the LFO and filter envelope
// at work, and its editor.
struct Playing
{
    Playing()
    {
        setenv ("TOVRA42_TEST_TONES", "1", 1);
        webview::setTransportFactory ([] { return std::make_unique<AddressingTransport>(); });
        processor = std::make_unique<PluginProcessor>();
        for (const auto& [id, value] : { std::pair { "lfo_depth", 2.0f }, { "filter_env", 3.0f }, { "release", 5000.0f } })
        {
            auto* p = processor->parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }
        processor->prepareToPlay (48000.0, 512);
        juce::MidiBuffer notes;
        for (int i = 0; i < 12; ++i)
            notes.addEvent (juce::MidiMessage::noteOn (1, 48 + i * 2, 0.8f), 0);
        juce::AudioBuffer<float> buffer (2, 512);
        processor->processBlock (buffer, notes);
        for (int i = 0; i < 4; ++i)
        {
            juce::MidiBuffer none;
            processor->processBlock (buffer, none);
        }
        editor = std::make_unique<PluginEditor> (*processor);
    }
    ~Playing()
    {
        editor.reset();
        processor.reset();
        webview::setTransportFactory ({});
    }

    // What a block of audio moves between two ticks: the LFO pair and the envelope levels.
    void move()
    {
        ProcessorAccess::lfoPageWord (*processor) = processor->lfoWord() + 1;
        for (auto& word : ProcessorAccess::voiceStates (*processor))
            word = word.load() ^ 1u;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<PluginProcessor> processor;
    std::unique_ptr<PluginEditor> editor;
};
} // namespace

// One tick of the 33 ms timer: playheads, LFO and envelopes of 24 voices. Goal: at most 0.5 ms.
static void EditorTimer_Tick24Voices (benchmark::State& state)
{
    Playing playing;
    if (playing.processor->getPlayheads().size() != 24)
        state.SkipWithError ("not 24 voices sounding");
    for (auto _ : state)
    {
        playing.move();
        playing.editor->sendPlayheads();
        playing.editor->sendLfo();
        playing.editor->sendEnvelopes();
    }
}
BENCHMARK (EditorTimer_Tick24Voices)->Unit (benchmark::kMicrosecond);

// Every third tick: the above, the size check, the kit state and the patch events. Goal: at most 0.5 ms.
static void EditorTimer_SlowTick (benchmark::State& state)
{
    Playing playing;
    for (auto _ : state)
    {
        state.PauseTiming();
        playing.editor->timerCallback();
        playing.editor->timerCallback();
        playing.move();
        state.ResumeTiming();
        playing.editor->timerCallback();
    }
}
BENCHMARK (EditorTimer_SlowTick)->Unit (benchmark::kMicrosecond);
