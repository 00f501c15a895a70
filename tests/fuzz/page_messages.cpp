// Feeds what a page can send: a message text, or the browser program's frames carrying them, through
// the bridge into the page services' patch pick, step and randomise, as the editor wires them. No
// input may crash or hang, and after every message each parameter stays finite and within 0..1.
#include "engine/page/PageProtocol.h"
#include "engine/page/PageServices.h"
#include "engine/processor/PluginProcessor.h"
#include "gate/JsonGate.h"
#include "gate/TextGate.h"
#include "webview/BridgeCore.h"
#include "webview/ChildLink.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace tovra;
using namespace tovra::editor;

namespace
{
// A patch folder of a few slots, one of them failing, in the all-users folder that tools/fuzz.sh
// gives the run (or a temporary one).
void writePatches()
{
    auto appData = juce::SystemStats::getEnvironmentVariable ("TOVRA42_COMMON_APPDATA", {});
    if (appData.isEmpty())
    {
        appData = juce::File::createTempFile ("tovra42-page-messages").getFullPathName();
        ::setenv ("TOVRA42_COMMON_APPDATA", appData.toRawUTF8(), 1);
    }
    const auto folder = juce::File (appData).getChildFile ("Application Support/moskelt/tovra42/Patches");

    juce::AudioBuffer<float> tone (1, 4800);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0));

    for (const auto* name : { "alpha", "beta", "gamma" })
    {
        const auto patch = folder.getChildFile (name);
        patch.createDirectory();
        patch.getChildFile ("patch.json").replaceWithText (R"({"rootNote": 57})");
        juce::WavAudioFormat wav;
        const auto file = patch.getChildFile ("sample.wav");
        if (auto writer = std::unique_ptr<juce::AudioFormatWriter> (
                wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0)))
            writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }
    const auto broken = folder.getChildFile ("broken");
    broken.createDirectory();
    broken.getChildFile ("patch.json").replaceWithText ("{");
}

struct Page
{
    Page()
    {
        writePatches();
        processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (48000.0, 256); // a synchronous pass: the slots are known
        services = std::make_unique<tovra::page::Services> (*processor);
        auto& s = *services;
        using namespace tovra::page;
        core = std::make_unique<webview::BridgeCore> (
            std::vector<std::pair<juce::Identifier, webview::BridgeCore::Function>> {
                { function::pickPatch, [&s] (const auto& args, auto completion) { completion (s.pickPatch (args)); } },
                { function::stepPatch, [&s] (const auto& args, auto completion) { completion (s.stepPatch (args)); } },
                { function::randomize, [&s] (const auto& args, auto completion) { completion (s.randomise (args)); } },
            },
            std::vector<std::pair<juce::Identifier, webview::BridgeCore::Listener>> {},
            std::vector<std::pair<juce::String, juce::var>> {},
            [] (const juce::Identifier&, const juce::var& payload) { juce::JSON::toString (payload, true); });
    }

    void checkParameters() const
    {
        for (auto* parameter : processor->getParameters())
        {
            const auto value = parameter->getValue();
            if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
                __builtin_trap();
        }
    }

    void handle (const juce::String& message)
    {
        // As the editor with its trace on: read once, described, handed on.
        const auto read = webview::BridgeCore::read (message);
        webview::describeMessage (message, read);
        core->handleMessage (read);
        checkParameters();
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    std::unique_ptr<PluginProcessor> processor;
    std::unique_ptr<tovra::page::Services> services;
    std::unique_ptr<webview::BridgeCore> core;
};

Page& thePage()
{
    // Built once for every input. libFuzzer ends with exit(): a static made after JUCE's own goes
    // before them, so the processor stops its loader thread while JUCE's strings are still there.
    static Page instance;
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    auto& p = thePage();
    if ((data[0] & 1) == 0)
    {
        // One message text, as the page posts it. The transports hand the bridge only strings,
        // and only UTF-8 becomes one.
        if (const auto text = gate::utf8String (data + 1, size - 1))
            p.handle (*text);
    }
    else
    {
        // The browser program's socket: frames, the page's messages among them, as the editor reads them.
        webview::link::FrameReader reader;
        reader.add (reinterpret_cast<const char*> (data + 1), size - 1);
        char type = 0;
        std::string payload;
        while (reader.next (type, payload))
            if (type == webview::link::messageFrame)
                p.handle (gate::jsonText (payload.data(), payload.size()));
    }
    return 0;
}
