// A host on the VST3 interfaces themselves, for what JUCE's hosting never does: call the plug-in's
// controller from a thread of the host's choosing (Ardour hands it a MIDI program change on its audio
// thread) and see every call the plug-in makes back, with its thread. No view is ever attached, so
// the plug-in's JUCE serves its messages on a thread of its own all along.
#include "ControllerCalls.h"

#include "Check.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Defined only around this include, so JUCE's VST3 header gives the SDK's interfaces in its
// headers-only form; it is undefined at once so no later include sees it.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Steinberg;

// Answers a query for FUnknown or for `Interface` with `self`, and anything else with null and
// kNoInterface; Counted and Handler both answer through it.
template <typename Interface>
tresult answer (Interface* self, const TUID queried, void** obj)
{
    if (FUnknownPrivate::iidEqual (queried, FUnknown::iid) || FUnknownPrivate::iidEqual (queried, Interface::iid))
    {
        // The caller owns the reference it is handed and will release it, so one is added before
        // the pointer goes out.
        self->addRef();
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Counted as the interfaces ask: what the plug-in is handed it may keep.
template <typename Interface>
class Counted : public Interface
{
public:
    // Virtual so that `delete this` in release destroys the most derived type, e.g. a Message
    // together with its attribute list.
    virtual ~Counted() = default;
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override { return answer<Interface> (this, queried, obj); }
    // Counting starts at 1, the creator's reference, so an object made with `new` and handed to
    // the plug-in lives until the plug-in's last release.
    uint32 PLUGIN_API addRef() override { return (uint32) ++count; }
    uint32 PLUGIN_API release() override
    {
        // The decremented value is used, not a second read of `count`, which another thread could
        // have changed in between.
        const auto left = --count;
        if (left == 0)
            delete this;
        return (uint32) left;
    }

private:
    std::atomic<int> count { 1 };
};

// The attributes JUCE's wrapper passes between its component and controller: integers only.
class Attributes final : public Counted<Vst::IAttributeList>
{
public:
    // A repeated id overwrites the value stored for it.
    tresult PLUGIN_API setInt (AttrID id, int64 value) override
    {
        integers[id] = value;
        return kResultOk;
    }
    // An id never set gives kResultFalse and leaves `value` as the caller had it.
    tresult PLUGIN_API getInt (AttrID id, int64& value) override
    {
        const auto found = integers.find (id);
        if (found == integers.end())
            return kResultFalse;
        value = found->second;
        return kResultOk;
    }
    // Only integers are kept; every other kind answers kNotImplemented and stores nothing.
    tresult PLUGIN_API setFloat (AttrID, double) override { return kNotImplemented; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kNotImplemented; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kNotImplemented; }
    tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kNotImplemented; }

private:
    // Keyed by std::string, so AttrID pointers match by their text rather than by address.
    std::map<std::string, int64> integers;
};

class Message final : public Counted<Vst::IMessage>
{
public:
    // The message holds its list's first reference and gives it up here; a plug-in that added its
    // own keeps the list alive past the message.
    ~Message() override { attributes->release(); }
    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    // A null id is stored as an empty string, so getMessageID never returns a null pointer.
    void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes; }

private:
    std::string id;
    Attributes* attributes = new Attributes();
};

class Application final : public Counted<Vst::IHostApplication>
{
public:
    // Copies the UTF-16 text with its terminator: 17 units, 34 bytes, well inside String128's 128
    // units.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16_t text[] = u"tovra42 raw host";
        std::memcpy (name, text, sizeof (text));
        return kResultOk;
    }
    // Makes only messages, and only when both the class and the wanted interface are IMessage; the
    // new object goes to the caller with its count of 1.
    tresult PLUGIN_API createInstance (TUID cid, TUID wanted, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (wanted, Vst::IMessage::iid))
        {
            *obj = static_cast<Vst::IMessage*> (new Message());
            return kResultOk;
        }
        *obj = nullptr;
        return kResultFalse;
    }
};

// One call back from the plug-in; for restartComponent `id` holds the flags.
struct Call
{
    juce::String what;
    Vst::ParamID id = 0;
    double value = 0.0;
    std::thread::id thread;
};

// Records each call with the thread it came on.
class Handler final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return record ("beginEdit", id, 0.0); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue v) override { return record ("performEdit", id, v); }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return record ("endEdit", id, 0.0); }
    tresult PLUGIN_API restartComponent (int32 flags) override { return record ("restartComponent", (Vst::ParamID) flags, 0.0); }

    // addRef and release below keep no count, so the references answer adds are never balanced.
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        return answer<Vst::IComponentHandler> (this, queried, obj);
    }
    // Lives as long as the host: no count kept.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Hands back every call recorded so far and empties the list under the lock, so each call is
    // seen by one take only; a take before a step clears what came earlier.
    std::vector<Call> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (calls, {});
    }

private:
    // Called on whatever thread the plug-in calls from, hence the lock.
    tresult record (const char* what, Vst::ParamID id, double value)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calls.push_back ({ what, id, value, std::this_thread::get_id() });
        return kResultOk;
    }

    std::mutex mutex;
    std::vector<Call> calls;
};

using testhost::check;
using testhost::failures;

// Names each call with its id, e.g. "beginEdit 4, performEdit 4, endEdit 4".
juce::String describe (const std::vector<Call>& calls)
{
    juce::StringArray names;
    for (const auto& c : calls)
        names.add (c.what + " " + juce::String ((int) c.id));
    return names.joinIntoString (", ");
}

// The calls of `calls` that came on `thread`.
std::vector<Call> on (const std::vector<Call>& calls, std::thread::id thread)
{
    std::vector<Call> found;
    for (const auto& c : calls)
        if (c.thread == thread)
            found.push_back (c);
    return found;
}

class RawHost
{
public:
    // Loads the Linux binary inside the bundle, e.g. "X.vst3" gives Contents/x86_64-linux/X.so,
    // then makes the component and controller; any failure records a check and returns with
    // `ready` false.
    explicit RawHost (const juce::File& bundle)
    {
        const auto so = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here and not at a
        // later call.
        module = ::dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
        {
            check (false, "the module loads: " + juce::String (::dlerror()));
            return;
        }
        auto* entry = reinterpret_cast<bool (*) (void*)> (::dlsym (module, "ModuleEntry"));
        auto* getFactory = reinterpret_cast<IPluginFactory* (*) ()> (::dlsym (module, "GetPluginFactory"));
        // ModuleEntry is given the dlopen handle; its false counts as failure, like a missing
        // entry point.
        if (entry == nullptr || getFactory == nullptr || ! entry (module))
        {
            check (false, "the module has its entry points");
            return;
        }
        // From here on ModuleExit must be called, which the destructor does only when this is set.
        entered = true;
        // owned takes the factory's reference without adding another.
        factory = owned (getFactory());
        if (FUnknownPtr<IPluginFactory3> third (factory); third != nullptr)
            third->setHostContext (host);

        // The component is made from a class whose category is the audio-effect one.
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        }
        TUID controllerId;
        // The conditions short-circuit in order, so the controller is created and initialised only
        // once the component initialised and named its controller class.
        if (component == nullptr || component->initialize (host) != kResultOk || component->getControllerClassId (controllerId) != kResultOk
            || factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultOk
            || controller == nullptr || controller->initialize (host) != kResultOk)
        {
            check (false, "the component and its controller are made");
            return;
        }

        // Connected both ways so the component and controller can message each other through
        // host-made Message objects.
        componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
        // The controller starts from the component's state; the stream is rewound first because
        // getState leaves it at its end.
        MemoryStream state;
        if (component->getState (&state) == kResultOk)
        {
            state.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&state);
        }
        controller->setComponentHandler (&handler);
        processor = FUnknownPtr<Vst::IAudioProcessor> (component);
        // Only a component that is also an audio processor counts as ready; edit, audio and parts
        // dereference without checking, so callers test isReady first.
        ready = processor != nullptr;
    }

    // Undoes the constructor in reverse: the handler is taken away first so no call back arrives
    // during teardown, then disconnection, then terminate and release.
    ~RawHost()
    {
        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        // The references are dropped while the module is still entered, before ModuleExit runs.
        componentPoint = nullptr;
        controllerPoint = nullptr;
        processor = nullptr;
        factory = nullptr;
        if (entered)
            if (auto* exit = reinterpret_cast<bool (*)()> (::dlsym (module, "ModuleExit")))
                exit();
        // Left loaded: JUCE's module is made to stay for the process's life once started.
    }

    bool isReady() const { return ready; }
    Vst::IEditController& edit() { return *controller; }
    Vst::IAudioProcessor& audio() { return *processor; }
    Vst::IComponent& parts() { return *component; }
    // Its address is given to the controller, so it must outlive it; being a member, it does.
    Handler handler;

private:
    void* module = nullptr;
    bool entered = false, ready = false;
    // One reference, held here and given to the factory and both initialize calls.
    IPtr<Vst::IHostApplication> host = owned (static_cast<Vst::IHostApplication*> (new Application()));
    IPtr<IPluginFactory> factory;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    // FUnknownPtr queries the object and holds a reference of its own, released when set to null.
    FUnknownPtr<Vst::IConnectionPoint> componentPoint { nullptr }, controllerPoint { nullptr };
    FUnknownPtr<Vst::IAudioProcessor> processor { nullptr };
};

// The program parameter's id and its number of steps, or none.
std::optional<std::pair<Vst::ParamID, int32>> programParameter (Vst::IEditController& controller)
{
    // Takes the first parameter flagged as a program change; its stepCount is programs less one,
    // e.g. 9 programs give 8 steps.
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller.getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
            return std::make_pair (info.id, info.stepCount);
    }
    return {};
}

// A snapshot of every parameter's normalised value, to compare before and after a change.
std::map<Vst::ParamID, double> shownValues (Vst::IEditController& controller)
{
    std::map<Vst::ParamID, double> values;
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller.getParameterInfo (i, info) == kResultOk)
            values[info.id] = controller.getParamNormalized (info.id);
    }
    return values;
}

// Runs blocks on a thread of its own, as a host's audio thread, with `during` called there between
// two of them.
template <typename During>
void onAudioThread (RawHost& raw, During&& during)
{
    // 256-sample blocks at 48 kHz in realtime mode, matching the ProcessData built on the audio
    // thread.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 256, 48000.0 };
    raw.audio().setupProcessing (setup);
    // The output bus is activated before the component, and processing starts last.
    raw.parts().activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    raw.parts().setActive (true);
    raw.audio().setProcessing (true);

    // Captures `raw` and `during` by reference, which is fine only because the thread is joined
    // before this function returns.
    std::thread audio ([&] {
        std::vector<float> left (256), right (256);
        float* channels[] = { left.data(), right.data() };
        Vst::AudioBusBuffers out {};
        out.numChannels = 2;
        out.channelBuffers32 = channels;
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = 256;
        data.numOutputs = 1;
        data.outputs = &out;
        // Twenty blocks, with `during` after the eleventh, so processing runs both before and
        // after the call.
        for (int block = 0; block < 20; ++block)
        {
            raw.audio().process (data);
            if (block == 10)
                during();
        }
    });
    audio.join();

    // Stopped in reverse of the start order, after the thread has ended.
    raw.audio().setProcessing (false);
    raw.parts().setActive (false);
}
} // namespace

// Two cases, each in its own scope so its RawHost is torn down before the next is made.
int runControllerCalls (const juce::File& bundle)
{
    {
        RawHost raw (bundle);
        const auto program = raw.isReady() ? programParameter (raw.edit()) : std::nullopt;
        // At least 8 steps means 9 programs or more, so indices 3, 5 and 8 below are all valid.
        check (program.has_value() && program->second >= 8, "the controller has a program parameter with 9 programs or more");
        if (program)
        {
            auto& controller = raw.edit();
            const auto [programId, steps] = *program;
            // A program index as a normalised value, e.g. 5 of 8 steps gives 0.625.
            const auto normalised = [steps = steps] (int index) { return (double) index / (double) steps; };
            const auto self = std::this_thread::get_id();

            // On the thread that made the plug-in, inside the host's call: every value the program
            // moved is told there before the call returns, each edit within its begin and end, and
            // no restart (a host may hold its process lock around the call).
            raw.handler.take();
            const auto before = shownValues (controller);
            controller.setParamNormalized (programId, normalised (5));
            // Taken right after the call returns, so these are the calls made inside it.
            const auto calls = raw.handler.take();
            const auto after = shownValues (controller);
            check (on (calls, self).size() == calls.size(), "every call came on the host's thread: " + describe (calls));
            std::map<Vst::ParamID, double> told;
            int gestures = 0;
            for (size_t i = 0; i < calls.size(); ++i)
            {
                if (calls[i].what == "restartComponent")
                    check (false, "no restartComponent inside the host's program change");
                if (calls[i].what != "performEdit")
                    continue;
                // The last value told for each id is the one compared with what is shown.
                told[calls[i].id] = calls[i].value;
                // A performEdit counts as a gesture only when the call just before is beginEdit
                // and the one just after is endEdit, both with its id.
                gestures += (i > 0 && calls[i - 1].what == "beginEdit" && calls[i - 1].id == calls[i].id && i + 1 < calls.size()
                             && calls[i + 1].what == "endEdit" && calls[i + 1].id == calls[i].id)
                                ? 1
                                : 0;
            }
            int moved = 0;
            for (const auto& [id, value] : after)
            {
                // The program parameter itself and values the change left alone are skipped.
                if (id == programId || value == before.at (id))
                    continue;
                ++moved;
                // The value told must equal exactly what the controller now shows.
                check (told.count (id) == 1 && told[id] == value, "parameter " + juce::String ((int) id) + " moved by the program is told");
            }
            check (moved >= 5, "the program moved the values it holds, " + juce::String (moved) + " moved");
            // Every id told must have had a gesture around it; with one edit per id, a bare
            // performEdit makes the counts differ.
            check (gestures == (int) told.size(), "each edit told within its begin and end: " + describe (calls));
            std::cout << "program on the host's thread: " << told.size() << " values told before the call returned" << std::endl;

            // On a worker of the host's and inside its audio callback: nothing is told there.
            std::thread::id worker;
            // Joined before the audio step starts, so the worker's call and the audio thread's
            // never overlap.
            std::thread ([&] {
                worker = std::this_thread::get_id();
                controller.setParamNormalized (programId, normalised (3));
            }).join();
            std::thread::id audio;
            onAudioThread (raw, [&] {
                audio = std::this_thread::get_id();
                controller.setParamNormalized (programId, normalised (8));
            });
            // Whatever the plug-in would still send from its own thread meanwhile.
            juce::Thread::sleep (300);
            // Everything since the first case's take: the worker's call, the audio thread's, and
            // anything the plug-in sent meanwhile.
            const auto later = raw.handler.take();
            check (on (later, worker).empty(), "nothing told on the host's worker: " + describe (on (later, worker)));
            check (on (later, audio).empty(), "nothing told inside the audio callback: " + describe (on (later, audio)));
            for (const auto& c : later)
            {
                // Anything but restartComponent here was sent off the host's thread.
                check (c.what == "restartComponent", "no edit told off the host's thread: " + describe (later));
                // JUCE's own, as the plug-in was activated at a rate that set its latency: said, not checked.
                if (c.what == "restartComponent" && (c.id & Vst::kLatencyChanged) != 0)
                    std::cout << "the latency's restartComponent came on "
                              << (c.thread == self ? "the host's thread" : "a thread of the plug-in's own") << std::endl;
            }
        }
    }
    {
        // Made on a loader thread of the host's that has ended, its programs then stepped by a later
        // worker, which glibc may hand the loader's pthread id: no call of the worker's is the host's
        // on the thread that made the plug-in, and nothing is told there.
        std::unique_ptr<RawHost> raw;
        // Recorded so the report below can say whether the worker was given the same pthread id.
        pthread_t loader {};
        // The plug-in is made on this thread, which has ended by the time it is used; it is
        // destroyed on the main thread at the scope's end.
        std::thread ([&] {
            loader = ::pthread_self();
            raw = std::make_unique<RawHost> (bundle);
        }).join();
        const auto program = raw->isReady() ? programParameter (raw->edit()) : std::nullopt;
        check (program.has_value(), "the plug-in made on the loader thread has a program parameter");
        if (program)
        {
            auto& controller = raw->edit();
            const auto [programId, steps] = *program;
            raw->handler.take();
            pthread_t worker {};
            std::thread::id workerId;
            // Steps through each program after the first, e.g. with 8 steps 0.125, 0.25 up to 1.0.
            std::thread ([&, programId = programId, steps = steps] {
                worker = ::pthread_self();
                workerId = std::this_thread::get_id();
                for (int32 index = 1; index <= steps; ++index)
                    controller.setParamNormalized (programId, (double) index / (double) steps);
            }).join();
            // Whatever the plug-in would still send from its own thread meanwhile.
            juce::Thread::sleep (300);
            const auto later = raw->handler.take();
            auto stray = on (later, workerId);
            const auto count = stray.size();
            // Cut to six only for the message; `count` keeps the full number for the check.
            stray.resize (std::min<size_t> (count, 6));
            check (count == 0, "nothing told on the worker after the loader thread ended: " + juce::String ((int) count) + " calls, the first " + describe (stray));
            // Whether the pthread id was reused is reported, not checked.
            std::cout << "the worker " << (::pthread_equal (worker, loader) != 0 ? "had" : "did not have")
                      << " the ended loader thread's pthread id; " << on (later, workerId).size() << " calls told on it" << std::endl;
        }
    }
    // `failures` also counts checks from any run before this one, since the count is shared.
    std::cout << (failures == 0 ? "vst3 controller calls: all checks passed" : "vst3 controller calls: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
