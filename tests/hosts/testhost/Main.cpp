// Loads tovra42.vst3 through JUCE's VST3 hosting and checks what a host sees of it.
#include <juce_audio_processors/juce_audio_processors.h>

#include "Check.h"
#include "ControllerCalls.h"
#include "XProbe.h"
#include "screen/Screen.h"
#include "support/Processes.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace
{
using testhost::check;
using testhost::failures;

struct Expected
{
    const char* name;
    bool automatable;
    const char* defaultText; // nullptr: not checked here
};

// Host order: names, automation and default texts as a host shows them.
// clang-format off
const Expected expected[] = {
    { "Patch A", false, nullptr },        { "Patch B", false, nullptr },
    { "Layer Balance", true, "0" },       { "Layer B Pitch", true, "0" },
    { "Start Offset A", true, "0" },      { "Start Offset B", true, "0" },
    { "Loop Start A", false, "20.0" },    { "Loop End A", false, "95.0" },
    { "Crossfade A", false, "10.0" },     { "Loop Start B", false, "20.0" },
    { "Loop End B", false, "95.0" },      { "Crossfade B", false, "10.0" },
    { "Output Level", true, "0.0" },      { "Cutoff", true, "22000" },
    { "Resonance", true, "0.000" },       { "Slope", true, "4-pole" },
    { "Drive", true, "0.0" },             { "Key Tracking", true, "100" },
    { "Filter Env", true, "0.00" },       { "Filter Attack", true, "0" },
    { "Filter Decay", true, "2000" },     { "LFO Rate", true, "0.250" },
    { "LFO Sync", true, nullptr },        { "LFO Division", true, "1/1" },
    { "LFO Depth", true, "0.00" },        { "LFO Shape", true, "sine" },
    { "Attack", true, "1000" },           { "Release", true, "5000" },
    { "Delay Time", true, "375" },        { "Division", true, "1/8D" },
    { "Sync", true, nullptr },            { "Feedback", true, "35.0" },
    { "Tone", true, "6000" },             { "Delay Mix", true, "30" },
    { "Size", true, "81.3" },             { "Reverb Decay", true, "8.6" },
    { "Damping", true, "0.70" },          { "Pre-delay", true, "10" },
    { "Low Cut", true, "100" },           { "Reverb Mix", true, "50" },
};
// clang-format on

void checkParameters (juce::AudioPluginInstance& plugin)
{
    const auto& ps = plugin.getParameters();
    const int count = (int) std::size (expected);
    // JUCE's wrapper adds its bypass and, as the instrument has programs, a program-change parameter.
    check (ps.size() == count + 2, juce::String (count + 2) + " parameters (" + juce::String (count)
                                       + ", the bypass and the program change), got " + juce::String (ps.size()));
    if (ps.size() < count + 1)
        return;

    int automatable = 0, expectedAutomatable = 0;
    for (int i = 0; i < count; ++i)
    {
        auto* p = ps[i];
        const auto& e = expected[i];
        check (p->getName (100) == e.name, "name of " + juce::String (i) + ": " + p->getName (100));
        check (p->isAutomatable() == e.automatable, "automatable flag of " + juce::String (e.name));
        automatable += p->isAutomatable() ? 1 : 0;
        expectedAutomatable += e.automatable ? 1 : 0;
        if (e.defaultText != nullptr)
            check (p->getText (p->getDefaultValue(), 100) == e.defaultText,
                   "default text of " + juce::String (e.name) + ": " + p->getText (p->getDefaultValue(), 100));
    }
    check (automatable == expectedAutomatable,
           juce::String (expectedAutomatable) + " automatable parameters, got " + juce::String (automatable));
    check (ps[count]->getName (100).containsIgnoreCase ("bypass"), "the bypass follows the instrument's parameters");
}

// A parameter's value as the plug-in saves it. Asking for the state also hands the host's pending
// parameter changes (JUCE's host sends them from a timer) to the plug-in first.
double savedValue (juce::AudioPluginInstance& plugin, const char* id)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    const auto host = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return -1.0;
    juce::MemoryBlock data;
    data.fromBase64Encoding (component->getAllSubText());
    const auto saved = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    auto* param = saved != nullptr ? saved->getChildByAttribute ("id", id) : nullptr;
    return param != nullptr ? param->getDoubleAttribute ("value", -1.0) : -1.0;
}

// The factory presets as the host's programs; a program change applies the preset.
void checkPrograms (juce::AudioPluginInstance& plugin)
{
    const char* const names[] = { "Init", "Tovra", "Slow Tide", "Glass Choir", "Night Organ", "Deep Field",
                                  "Fog Bank", "Starfield", "Pulse Engine", "Ember Keys", "Hollow Reed",
                                  "Black Monolith", "Ghost Light", "Silk & Frost", "Firefly Echo", "Nebula Drift" };
    check (plugin.getNumPrograms() == 16, "16 programs, got " + juce::String (plugin.getNumPrograms()));
    for (int i = 0; i < juce::jmin (16, plugin.getNumPrograms()); ++i)
        check (plugin.getProgramName (i) == names[i], "program " + juce::String (i) + ": " + plugin.getProgramName (i));
    check (plugin.getCurrentProgram() == 0, "program 0 (Init) is current at first");

    plugin.setCurrentProgram (5); // Deep Field: cutoff 900, drive 6
    check (plugin.getCurrentProgram() == 5, "program 5 is current, got " + juce::String (plugin.getCurrentProgram()));
    check (savedValue (plugin, "cutoff") == 900.0, "cutoff after the program change: " + juce::String (savedValue (plugin, "cutoff")));
    check (savedValue (plugin, "drive") == 6.0, "drive after the program change: " + juce::String (savedValue (plugin, "drive")));
    plugin.setCurrentProgram (0);
    check (savedValue (plugin, "cutoff") == 22000.0, "cutoff back on Init: " + juce::String (savedValue (plugin, "cutoff")));
}

// The host's state round trip gives the same bytes; a state the plug-in can't use changes nothing.
void checkState (juce::AudioPluginInstance& plugin)
{
    const auto& ps = plugin.getParameters();
    if (ps.size() < 14)
        return;
    ps[13]->setValueNotifyingHost (0.3f); // cutoff off its default

    auto stateOf = [&plugin] {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        return state;
    };
    auto restore = [&plugin] (const juce::MemoryBlock& state) {
        plugin.setStateInformation (state.getData(), (int) state.getSize());
    };
    const auto first = stateOf();
    restore (first);
    check (stateOf() == first, "state round trip is byte-identical");

    // The plug-in's own part of the host's state replaced by bytes it can't use.
    auto componentState = [] (const juce::MemoryBlock& bytes) {
        juce::XmlElement head ("VST3PluginState");
        head.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (head, state);
        return state;
    };
    auto blobOf = [] (const juce::String& xml, juce::uint32 length) {
        juce::MemoryBlock blob ("VC2!", 4);
        blob.append (&length, 4);
        blob.append (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        return blob;
    };
    juce::MemoryBlock noise (2048);
    juce::Random (7).fillBitsRandomly (noise.getData(), noise.getSize());
    const juce::String other ("<OtherPlugin><PARAM id=\"cutoff\" value=\"500\"/></OtherPlugin>");
    const juce::String deep = "<Parameters>" + juce::String::repeatedString ("<a>", 100000);
    const std::pair<const char*, juce::MemoryBlock> garbage[] = {
        { "random bytes", noise },
        { "a length beyond the data", blobOf ("<Parameters><PARAM id=", 0x7fffffff) },
        { "another plug-in's XML", blobOf (other, (juce::uint32) other.getNumBytesAsUTF8()) },
        { "deep nesting", blobOf (deep, (juce::uint32) deep.getNumBytesAsUTF8()) },
    };
    for (const auto& [what, bytes] : garbage)
    {
        restore (componentState (bytes));
        check (stateOf() == first, juce::String ("state unchanged by ") + what);
    }
}

void checkLayouts (juce::AudioPluginInstance& plugin)
{
    auto layoutWith = [] (const juce::AudioChannelSet& set) {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };
    check (plugin.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())), "stereo accepted");
    check (plugin.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())), "mono accepted");
    check (! plugin.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::quadraphonic())), "quadraphonic refused");
    check (! plugin.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())), "5.1 refused");
    check (plugin.getTotalNumInputChannels() == 0, "no audio input");
    check (plugin.acceptsMidi() && ! plugin.producesMidi(), "MIDI in, no MIDI out");
}
// A player's check through the host: a note on the built-in tones sounds, stays finite, and the
// instrument falls silent again once the note and the effect tails have ended.
// An instance at the rate and block size every check uses, or nothing after saying why.
std::unique_ptr<juce::AudioPluginInstance> createOrSay (juce::AudioPluginFormatManager& formats,
                                                        const juce::PluginDescription& description)
{
    juce::String error;
    auto plugin = formats.createPluginInstance (description, 48000.0, 512, error);
    if (plugin == nullptr)
        std::cout << "FAIL: could not create the plug-in: " << error << std::endl;
    return plugin;
}

void checkPlaying (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description)
{
    setenv ("TOVRA42_TEST_TONES", "1", 1);
    juce::String error;
    auto plugin = formats.createPluginInstance (description, 48000.0, 512, error);
    unsetenv ("TOVRA42_TEST_TONES");
    if (plugin == nullptr)
    {
        check (false, "second instance: " + error);
        return;
    }

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    plugin->setRateAndBufferSizeDetails (rate, block);
    plugin->prepareToPlay (rate, block);
    // The plug-in announces its latency from its own message thread; the host applies it from ours.
    for (int i = 0; i < 50 && plugin->getLatencySamples() != 48; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    check (plugin->getLatencySamples() == 48, "latency of 1 ms reported, got " + juce::String (plugin->getLatencySamples()));

    juce::AudioBuffer<float> buffer (2, block);
    auto render = [&] (int blocks, juce::MidiBuffer midi) {
        float peak = 0.0f;
        bool finite = true;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            plugin->processBlock (buffer, midi);
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const auto v = buffer.getSample (ch, i);
                    finite = finite && std::isfinite (v);
                    peak = std::max (peak, std::abs (v));
                }
        }
        check (finite, "output stays finite");
        return peak;
    };

    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    const auto held = render ((int) (2.0 * rate / block), noteOn);
    check (held > 0.01f, "a held note sounds, peak " + juce::String (held));
    std::cout << "held note peak " << held << std::endl;
    check (held <= 1.0f, "the limiter keeps the peak at or below 1, got " + juce::String (held));

    juce::MidiBuffer noteOff;
    noteOff.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    const auto tailSeconds = plugin->getTailLengthSeconds();
    check (tailSeconds > 1.0, "a tail is reported");
    render ((int) ((5.0 + tailSeconds) * rate / block), noteOff);
    const auto after = render ((int) (rate / block), {});
    check (after < 1.0e-4f, "silent after the release and the tail, peak " + juce::String (after));
    plugin->releaseResources();
}
} // namespace

// The plug-in's stderr, read back: with TOVRA42_WEBVIEW_TRACE set its bridge reports each message
// there, and the editor test waits for the page's own word that its first kit-state reply arrived.
class StderrWatch
{
public:
    StderrWatch()
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;
        original = ::dup (2);
        ::dup2 (fds[1], 2);
        ::close (fds[1]);
        reader = std::thread ([this, in = fds[0]] {
            std::string line;
            char c;
            while (::read (in, &c, 1) == 1)
            {
                if (c != '\n')
                {
                    line += c;
                    continue;
                }
                if (line.find ("in: tovra_page_ready") != std::string::npos)
                    ++pagesReady;
                if (line.find ("webview: browser program started") != std::string::npos)
                    ++programsStarted;
                if (line.find ("in: __juce__invoke jix_kitState") != std::string::npos)
                    ++kitStateCalls;
                if (line.find ("in: __juce__invoke tovra_get_outline") != std::string::npos)
                    ++outlineCalls;
                if (line.find ("webview: out: tovra_playheads") != std::string::npos)
                    ++playheadsOut;
                if (line.find ("webview: hidden") != std::string::npos)
                    ++hiddenSeen;
                if (line.find ("webview: shown") != std::string::npos)
                    ++shownSeen;
                if (const auto at = line.find ("webview: no page: "); at != std::string::npos)
                {
                    const std::lock_guard<std::mutex> lock (noPageLock);
                    noPage = line.substr (at + 18);
                }
                if (line.find ("webview: X error on JUCE's connection ignored") != std::string::npos)
                    ++xErrorsIgnored;
                if (line.find ("webview: X error on JUCE's connection ignored: error 3,") != std::string::npos)
                    ++badWindowsIgnored;
                if (const auto at = line.find ("webview: browser window "); at != std::string::npos)
                    pageWindow = std::strtoul (line.c_str() + at + 24, nullptr, 16);
                line += '\n';
                [[maybe_unused]] auto written = ::write (original, line.data(), line.size());
                line.clear();
            }
            ::close (in);
        });
    }

    ~StderrWatch()
    {
        ::dup2 (original, 2);
        if (reader.joinable())
            reader.join();
    }

    std::atomic<int> pagesReady { 0 };
    std::atomic<int> programsStarted { 0 };
    std::atomic<int> kitStateCalls { 0 };
    std::atomic<int> outlineCalls { 0 };
    std::atomic<int> playheadsOut { 0 };
    std::atomic<int> hiddenSeen { 0 }; // an editor saw its window hidden and hid its page
    std::atomic<int> shownSeen { 0 };  // an editor saw its window shown again and showed its page
    std::atomic<int> xErrorsIgnored { 0 };
    std::atomic<int> badWindowsIgnored { 0 };    // among them, errors naming a window that is not there
    std::atomic<unsigned long> pageWindow { 0 }; // the last browser window embedded

    // What the editor's window last said instead of the page.
    std::string noPageText()
    {
        const std::lock_guard<std::mutex> lock (noPageLock);
        return noPage;
    }

private:
    std::mutex noPageLock;
    std::string noPage;
    int original = -1;
    std::thread reader;
};

// Runs the message loop until done() or the limit; true when done() came first.
template <typename Done>
bool runUntil (Done done, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return done();
}

// What a loaded machine only delays: waits for done() up to a generous ceiling, checks that it came
// and says how long it took.
constexpr int eventCeilingMs = 60000;

template <typename Done>
bool waitFor (const juce::String& what, Done done, int limitMs = eventCeilingMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    const bool ok = runUntil (done, limitMs);
    check (ok, what);
    std::cout << what << (ok ? " after " : ": not within ") << (juce::Time::getMillisecondCounter() - start) << " ms"
              << std::endl;
    return ok;
}

// The test host's own JUCE (Debian's, unpatched) asks gsettings for the display's scale and theme,
// gives it 200 ms and never reaps one that took longer (a loaded machine): that child is the host's
// JUCE's, not the plug-in's, and no check here counts it.
bool isJucesGsettings (const std::string& kernelName)
{
    return kernelName == "gsettings";
}

// The processes below this one, children first, each with its program's name.
struct Process
{
    int pid;
    std::string name;
};

std::string programName (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/cmdline");
    std::string first;
    std::getline (in, first, '\0');
    // A process that has ended and waits to be reaped has no command line: its name, bracketed.
    if (first.empty())
    {
        const auto process = tovra::testsupport::readProcess (pid);
        return process ? "[" + process->name + "]" : "";
    }
    const auto slash = first.rfind ('/');
    return slash == std::string::npos ? first : first.substr (slash + 1);
}

// Its name and state as the kernel keeps them ("tovra42-webvie Z"): a process that has ended but
// was not reaped has no command line any more.
std::string kernelView (int pid)
{
    const auto process = tovra::testsupport::readProcess (pid);
    return process ? process->name + " " + process->state : "gone";
}

std::vector<Process> descendants (std::vector<int> parents)
{
    const auto all = tovra::testsupport::allProcesses();
    std::vector<Process> found;
    while (! parents.empty())
    {
        std::vector<int> next;
        for (const auto& process : all)
            if (std::find (parents.begin(), parents.end(), process.parent) != parents.end())
            {
                found.push_back ({ process.pid, programName (process.pid) });
                next.push_back (process.pid);
            }
        parents = std::move (next);
    }
    return found;
}

std::vector<Process> descendants (int root)
{
    return descendants (std::vector<int> { root });
}

// A browser program this host started: it leaves the host as it starts (whoever takes in orphans
// is its parent then), so it is known by the argument the editor gives it, the host's process ID.
bool startedHere (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/cmdline");
    std::string program, argument;
    std::getline (in, program, '\0');
    std::getline (in, argument, '\0');
    const auto slash = program.rfind ('/');
    return (slash == std::string::npos ? program : program.substr (slash + 1)) == "tovra42-webview"
           && argument == std::to_string ((int) ::getpid());
}

// The processes of ours: those below this host, and its browser programs that left it and those
// below them (a program ended and not yet reaped by its new parent is nobody's here).
std::vector<Process> ours()
{
    const auto self = (int) ::getpid();
    auto found = descendants (self);
    std::vector<int> programs;
    for (const auto& process : tovra::testsupport::allProcesses())
        if (startedHere (process.pid)
            && std::none_of (found.begin(), found.end(), [&] (const Process& p) { return p.pid == process.pid; }))
            programs.push_back (process.pid);
    for (const auto pid : programs)
        found.push_back ({ pid, programName (pid) });
    for (const auto& p : descendants (programs))
        if (std::none_of (found.begin(), found.end(), [&] (const Process& f) { return f.pid == p.pid; }))
            found.push_back (p);
    return found;
}

// Whether a process has ended: gone, or ended and waiting for its parent, which may not be us.
bool hasEnded (int pid)
{
    const auto process = tovra::testsupport::readProcess (pid);
    return ! process || process->state == 'Z';
}

// The first process of ours named `name` other than `except`, or -1.
int findProcess (const std::string& name, int except = -1)
{
    for (const auto& p : ours())
        if (p.name == name && p.pid != except)
            return p.pid;
    return -1;
}

// The first process named `name` below `root`, or -1.
int findProcessBelow (int root, const std::string& name)
{
    for (const auto& p : descendants (root))
        if (p.name == name)
            return p.pid;
    return -1;
}

// Kills one process found by findProcess. A process not found is -1, and kill (-1) signals every
// process there is to signal (for root, the whole machine); 0 would be our own group.
void killFound (int pid)
{
    if (pid > 0)
        ::kill (pid, SIGKILL);
}

// Renders audio for the instruments on a thread of its own, as a host's audio thread does, in
// real time, with the notes given held from the start.
class AudioThread
{
public:
    AudioThread (std::vector<juce::AudioPluginInstance*> instruments, int notes) : plugins (std::move (instruments))
    {
        for (auto* p : plugins)
        {
            // A loaded machine may hold this thread longer than a stalled host's gap, and the
            // plug-in would end the held notes, which are given only once: blocks come as fast as
            // the machine runs them, and a late one is no stalled host.
            p->setNonRealtime (true);
            p->setRateAndBufferSizeDetails (48000.0, 512);
            p->prepareToPlay (48000.0, 512);
        }
        thread = std::thread ([this, notes] {
            juce::AudioBuffer<float> buffer (2, 512);
            bool first = true;
            auto next = std::chrono::steady_clock::now();
            while (! stop)
            {
                for (auto* p : plugins)
                {
                    juce::MidiBuffer midi;
                    for (int n = 0; first && n < notes; ++n)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * n, (juce::uint8) 100), 0);
                    buffer.clear();
                    p->processBlock (buffer, midi);
                    peak = std::max (peak.load(), buffer.getMagnitude (0, buffer.getNumSamples()));
                }
                first = false;
                next += std::chrono::microseconds (10667); // 512 samples at 48 kHz
                std::this_thread::sleep_until (next);
            }
        });
    }

    // The loudest sample rendered since the last call.
    float takePeak() { return peak.exchange (0.0f); }

    ~AudioThread()
    {
        stop = true;
        thread.join();
        for (auto* p : plugins)
            p->releaseResources();
    }

private:
    std::vector<juce::AudioPluginInstance*> plugins;
    std::atomic<bool> stop { false };
    std::atomic<float> peak { 0.0f };
    std::thread thread;
};

// An editor of the plug-in in a window of its own, closed as a host closes it.
class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioPluginInstance& p) : plugin (p), window ("tovra42", juce::Colours::black, 0)
    {
        window.setUsingNativeTitleBar (false);
        window.setContentNonOwned (plugin.createEditorIfNeeded(), true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);
    }

    void setShown (bool shown) { window.setVisible (shown); }

    // How long the close took on the message thread, in milliseconds.
    double close()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        window.clearContentComponent();
        delete plugin.getActiveEditor();
        window.setVisible (false);
        closed = true;
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    ~EditorWindow()
    {
        if (! closed)
            close();
    }

private:
    juce::AudioPluginInstance& plugin;
    juce::DocumentWindow window;
    bool closed = false;
};

// Processes of ours but JUCE's gsettings: none once the editors have gone.
int oursLeft()
{
    int count = 0;
    for (const auto& p : ours())
    {
        const auto kernel = kernelView (p.pid);
        count += isJucesGsettings (kernel.substr (0, kernel.rfind (' '))) ? 0 : 1;
    }
    return count;
}

// No browser program may stay behind, nor its first process unreaped: they end without being
// waited for, so give them a moment.
void checkNoneLeft (const juce::String& when, int limitMs = eventCeilingMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    runUntil ([] { return oursLeft() == 0; }, limitMs);
    juce::String names;
    int left = 0;
    for (const auto& p : ours())
    {
        const auto kernel = kernelView (p.pid);
        if (isJucesGsettings (kernel.substr (0, kernel.rfind (' '))))
            continue;
        ++left;
        names << " " << p.name << " (" << p.pid << ", " << kernel << ")";
    }
    check (left == 0, "no process left " + when + ", found" + names);
    std::cout << "processes gone " << when << " after " << (juce::Time::getMillisecondCounter() - start) << " ms" << std::endl;
}

// The editor opened and closed at random moments while 8 notes play: a third of the closes within
// half a second of the opening, a third while the page makes its first calls, every tenth time
// with a second instance's editor open as well;
// then a close followed at once by unloading the plug-in, after a full page and after a quick
// close. Nothing may hang (the test's time limit), crash, or be left running.
int runSoak (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats, int cycles)
{
    StderrWatch watch;
    auto first = createOrSay (formats, description);
    auto second = first != nullptr ? createOrSay (formats, description) : nullptr;
    if (second == nullptr)
        return 1;

    const auto seed = juce::Time::currentTimeMillis();
    std::cout << "soak: " << cycles << " closes, seed " << seed << std::endl;
    juce::Random random (seed);
    double longestClose = 0.0;
    int quick = 0, talking = 0, pairs = 0;
    {
        AudioThread audio ({ first.get(), second.get() }, 8);
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            const bool pair = cycle % 10 == 9;
            // A third closed within half a second of opening, a third a little later, and a third
            // while the page talks: just after its first call for the kit's state came over.
            const int kind = random.nextInt (3);
            quick += kind == 0 ? 1 : 0;
            talking += kind == 2 ? 1 : 0;
            pairs += pair ? 1 : 0;
            const int callsBefore = watch.kitStateCalls;
            auto a = std::make_unique<EditorWindow> (*first);
            auto b = pair ? std::make_unique<EditorWindow> (*second) : nullptr;
            if (kind == 2)
                runUntil ([&] { return watch.kitStateCalls > callsBefore; }, eventCeilingMs);
            runUntil ([] { return false; }, kind == 0 ? random.nextInt (500) : kind == 1 ? 500 + random.nextInt (500)
                                                                                         : random.nextInt (300));
            longestClose = juce::jmax (longestClose, a->close());
            if (b != nullptr)
                longestClose = juce::jmax (longestClose, b->close());
            if (cycle % 50 == 49)
                std::cout << "soak: " << (cycle + 1) << " closes, " << watch.pagesReady << " pages ready" << std::endl;
        }

        // One page all the way in, to show the editor still works after all that.
        const int readyBefore = watch.pagesReady;
        auto last = std::make_unique<EditorWindow> (*first);
        waitFor ("the page answers after the soak", [&] { return watch.pagesReady > readyBefore; });
        longestClose = juce::jmax (longestClose, last->close());
    }
    std::cout << "soak: " << cycles << " closes (" << quick << " within 0.5 s, " << talking << " while the page talked, "
              << pairs << " with two editors), "
              << watch.pagesReady << " pages ready, longest close " << longestClose << " ms" << std::endl;
    // A close that waited for the browser would show here long before the time limit.
    check (longestClose < 2000.0, "no close holds the message thread, longest " + juce::String (longestClose) + " ms");

    // Closed, then unloaded at once: after a full page, and after a quick close.
    {
        const int readyBefore = watch.pagesReady;
        auto window = std::make_unique<EditorWindow> (*first);
        runUntil ([&] { return watch.pagesReady > readyBefore; }, eventCeilingMs);
        window->close();
        window.reset();
        first.reset();
    }
    {
        auto window = std::make_unique<EditorWindow> (*second);
        runUntil ([] { return false; }, 100);
        window->close();
        window.reset();
        second.reset();
    }
    checkNoneLeft ("after closing and unloading");
    std::cout << (failures == 0 ? "vst3 editor soak: all checks passed" : "vst3 editor soak: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}

// Whether the page shows on the screen: its display's fill over much of a display's area.
bool pageOnScreen()
{
    const auto image = screen::grab (1000, 700);
    if (! image.isValid())
        return false;
    const juce::Colour screenFill (0x1e, 0x0a, 0x2e);
    int count = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            count += image.getPixelAt (x, y) == screenFill ? 1 : 0;
    return count > 10000; // more than half the display's plot, every other pixel counted
}

// The editor's window hidden and shown again, then its child processes killed while it is open: the
// web process, whose page must come back by itself, and the browser program, whose page comes back
// on the next open. The host lives on.
int runFaults (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats)
{
    StderrWatch watch;
    auto plugin = createOrSay (formats, description);
    if (plugin == nullptr)
        return 1;
    AudioThread audio ({ plugin.get() }, 8);
    {
        EditorWindow window (*plugin);
        waitFor ("the page answered", [&] { return watch.pagesReady > 0; });
        waitFor ("the page is on the screen", [] { return pageOnScreen(); });

        // A window that doesn't show gets no events once its editor has seen it hidden; shown
        // again, the playheads go on.
        const int hiddenBefore = watch.hiddenSeen;
        window.setShown (false);
        waitFor ("the editor hid its page with its window", [&] { return watch.hiddenSeen > hiddenBefore; });
        const int outBefore = watch.playheadsOut;
        runUntil ([] { return false; }, 1000);
        check (watch.playheadsOut == outBefore, "no events while the window is hidden, got "
                                                    + juce::String (watch.playheadsOut - outBefore));
        window.setShown (true);
        waitFor ("events again once the window shows", [&] { return watch.playheadsOut > outBefore + 10; });
        waitFor ("the page is on the screen again once the window shows", [] { return pageOnScreen(); });

        const int webProcess = findProcess ("WebKitWebProcess");
        check (webProcess > 0, "the page has a web process");
        const int readyBefore = watch.pagesReady;
        killFound (webProcess);
        const auto killed = juce::Time::getMillisecondCounterHiRes();
        const bool back = runUntil ([&] { return watch.pagesReady > readyBefore; }, eventCeilingMs);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - killed) / 1000.0;
        check (back, "the page came back after its web process was killed");
        std::cout << "page back " << seconds << " s after its web process was killed" << std::endl;

        const int program = findProcess ("tovra42-webview");
        check (program > 0, "the editor has a browser program");
        killFound (program);
        // Events keep coming (8 notes play) while there is nobody to take them.
        runUntil ([] { return false; }, 2000);
        if (! waitFor ("the killed browser program has gone", [] { return oursLeft() == 0; }))
            for (const auto& p : ours())
                std::cout << "left: " << p.name << " (" << p.pid << ", " << kernelView (p.pid) << "), killed " << program
                          << std::endl;

        // The same editor, its window hidden and shown again: a browser program anew, the page back.
        // The editor starts one only when it sees the window shown after seeing it hidden.
        const int readyBeforeShow = watch.pagesReady;
        const int hiddenBeforeShow = watch.hiddenSeen;
        window.setShown (false);
        waitFor ("the editor saw its window hidden", [&] { return watch.hiddenSeen > hiddenBeforeShow; });
        window.setShown (true);
        waitFor ("the page came back once the window showed again", [&] { return watch.pagesReady > readyBeforeShow; });
        waitFor ("the page is on the screen once the window showed again", [] { return pageOnScreen(); });

        // Killed once more, and the editor closed with nobody there: the next open starts afresh.
        const int again = findProcess ("tovra42-webview");
        check (again > 0, "the editor has a browser program again");
        killFound (again);
        runUntil ([] { return oursLeft() == 0; }, eventCeilingMs);
        window.close();
    }
    {
        const int readyBefore = watch.pagesReady;
        EditorWindow window (*plugin);
        waitFor ("the page shows on the next open", [&] { return watch.pagesReady > readyBefore; });
    }
    checkNoneLeft ("after the last close");
    std::cout << (failures == 0 ? "vst3 editor faults: all checks passed" : "vst3 editor faults: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}

// Two instances' editors in a host that hands every plug-in view the same run loop, as DAWs and
// JUCE's own hosting do: the first's window hidden (its view stays attached), the second's opened,
// then its view removed and the instance deleted. The first's editor must still be served by that
// run loop: the second's browser program is reaped, and the first's window, shown again, shows its
// page, and its editor sees that (its timers are served) and has its calls answered. Its page,
// started afresh while the window was hidden, draws its layer's sample once shown: its first calls
// were answered while hidden.
int runRemoveOther (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats)
{
    StderrWatch watch;
    auto first = createOrSay (formats, description);
    auto second = first != nullptr ? createOrSay (formats, description) : nullptr;
    if (second == nullptr)
        return 1;
    {
        AudioThread audio ({ first.get() }, 8);
        EditorWindow window (*first);
        waitFor ("the first's page answered", [&] { return watch.pagesReady > 0; });
        waitFor ("the first's page is on the screen", [] { return pageOnScreen(); });
        const int firstProgram = findProcess ("tovra42-webview");
        check (firstProgram > 0, "the first's editor has a browser program");
        const int hiddenBefore = watch.hiddenSeen;
        window.setShown (false);
        waitFor ("the first's editor hid its page with its window", [&] { return watch.hiddenSeen > hiddenBefore; });

        int secondProgram = -1;
        {
            EditorWindow other (*second);
            waitFor ("the second's page answered", [&] { return watch.pagesReady > 1; });
            secondProgram = findProcess ("tovra42-webview", firstProgram);
            check (secondProgram > 0, "the second's editor has a browser program");
        }
        second.reset();
        if (! waitFor ("the second's browser program has ended", [&] { return secondProgram > 0 && hasEnded (secondProgram); }))
            std::cout << "left: " << secondProgram << " (" << kernelView (secondProgram) << ")" << std::endl;

        // The first's page starts afresh while its window is hidden (its web process gone) and asks
        // for its state there and then.
        const int hiddenWebProcess = findProcessBelow (firstProgram, "WebKitWebProcess");
        check (hiddenWebProcess > 0, "the first's page has a web process");
        const int callsBefore = watch.outlineCalls;
        const int readyBeforeShow = watch.pagesReady;
        killFound (hiddenWebProcess);
        waitFor ("the first's page, loaded again while hidden, asked for its outlines",
                 [&] { return watch.outlineCalls >= callsBefore + 2; });

        // The editor's own check of its window runs on the message thread's timers, which the
        // module's message pipe drives: it sees the window shown again only while that is served.
        const int shownBefore = watch.shownSeen;
        window.setShown (true);
        waitFor ("the first's page is on the screen once its window shows again", [] { return pageOnScreen(); });
        waitFor ("the first's editor saw its window shown again", [&] { return watch.shownSeen > shownBefore; });
        waitFor ("the first's page, started while hidden, says it is ready once shown",
                 [&] { return watch.pagesReady > readyBeforeShow; });
        waitFor ("the first's display draws its layer's sample", [] {
            const auto shot = screen::grab (1000, 700);
            const auto plot = shot.isValid() ? screen::findPlot (shot) : juce::Rectangle<int>();
            return ! plot.isEmpty() && screen::waveformShown (shot, plot);
        });

        // Calls of the page's own: its web process killed, it loads again and says it is ready
        // only once its first calls were answered.
        const int webProcess = findProcessBelow (firstProgram, "WebKitWebProcess");
        check (webProcess > 0, "the first's page has a web process");
        const int readyBefore = watch.pagesReady;
        killFound (webProcess);
        waitFor ("the first's page had its calls answered", [&] { return watch.pagesReady > readyBefore; });
    }
    first.reset();
    checkNoneLeft ("after the last close");
    std::cout << (failures == 0 ? "vst3 editor with another removed: all checks passed"
                                : "vst3 editor with another removed: checks failed")
              << std::endl;
    return failures == 0 ? 0 : 1;
}

// Light pixels in the editor's window below its title bar: the text it shows where the page isn't.
int textPixels()
{
    const auto image = screen::grab (936, 600);
    if (! image.isValid())
        return 0;
    int count = 0;
    for (int y = 40; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;
    return count;
}

// The editor opened where its browser program can't show the page (no program, one that can't be
// started or ends at once, no WebKit or GTK for it, no display for GTK): the editor's window says
// why, naming `expected`, and the instrument plays and follows automation. Nothing is left running.
int runNoPage (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats, const juce::String& expected)
{
    StderrWatch watch;
    auto plugin = createOrSay (formats, description);
    if (plugin == nullptr)
        return 1;
    AudioThread audio ({ plugin.get() }, 8);
    {
        EditorWindow window (*plugin);
        waitFor ("the editor says why there is no page", [&] { return ! watch.noPageText().empty(); });
        const juce::String said (watch.noPageText());
        std::cout << "the editor says: " << said << std::endl;
        check (said.contains (expected), "what the editor says names \"" + expected + "\"");
        waitFor ("the editor's window shows the text", [] { return textPixels() > 200; });
        check (watch.pagesReady == 0, "no page answered");

        audio.takePeak();
        float loudest = 0.0f;
        waitFor ("the held notes sound with the editor open",
                 [&] { return (loudest = std::max (loudest, audio.takePeak())) > 0.01f; });
        std::cout << "peak " << loudest << std::endl;
        auto* cutoff = plugin->getParameters()[13];
        cutoff->setValueNotifyingHost (0.25f);
        waitFor ("automation reaches the instrument", [&] { return std::abs (savedValue (*plugin, "cutoff") - 22000.0) > 1.0; });
        window.close();
    }
    // Nothing of ours (JUCE's gsettings is not).
    waitFor ("no process of ours left after the close", [] { return oursLeft() == 0; });
    std::cout << (failures == 0 ? "vst3 editor without a page: all checks passed" : "vst3 editor without a page: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}

// With an editor just opened (the watch's page window cleared before): its page comes in, a request
// that fails on the plug-in's own display connection (a drag whose source window is gone) is ignored
// there, and one that fails on the host's connection reaches the host's handler. The page's window
// and the editor's, 0 when not found.
std::pair<unsigned long, unsigned long> checkErrorsKeptApart (StderrWatch& watch, int readyBefore, const juce::String& name)
{
    waitFor (name + "the page answered", [&] { return watch.pagesReady > readyBefore && watch.pageWindow != 0; });
    const auto page = watch.pageWindow.load();
    // The page's window sits in the XEmbed window of ours that sits in the editor's own.
    const auto editorWindow = page != 0 ? xprobe::parentOf (xprobe::parentOf (page)) : 0;
    check (editorWindow != 0, name + "the page's window sits in the editor's");
    if (editorWindow == 0)
        return { page, 0 };

    const int ignoredBefore = watch.badWindowsIgnored;
    xprobe::sendDragEnter (editorWindow, xprobe::goneWindow());
    waitFor (name + "the failed request on the plug-in's connection was seen and ignored",
             [&] { return watch.badWindowsIgnored > ignoredBefore; });
    const int ownBefore = xprobe::ownErrors();
    xprobe::failOwnRequest();
    check (xprobe::ownErrors() == ownBefore + 1, name + "an error on another connection reached the host's handler");
    return { page, editorWindow };
}

// The editor in a host whose X error handler ends it, as a DAW's does (GDK's, like Xlib's default),
// opened and closed cycles times while 8 notes play. Each time: a request that must fail on the
// plug-in's own display connection (a drag whose source window is gone), whose error must not reach
// the host; one on the host's own connection, whose error must; then the page's window takes the focus,
// as a click gives it, and either the browser program is killed while the embedding window's
// focus-outs arrive, or the editor closes with the focus in the page. The host lives, and its handler
// still gets its errors once the last editor has gone.
int runXErrors (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats, int cycles)
{
    StderrWatch watch;
    // The test's own connection to the display xvfb-run started; a loaded machine may take a moment.
    if (! runUntil ([] { return xprobe::open(); }, eventCeilingMs))
    {
        std::cout << "FAIL: no X display" << std::endl;
        return 1;
    }
    xprobe::installEndingHandler();
    auto plugin = createOrSay (formats, description);
    if (plugin == nullptr)
        return 1;
    int killed = 0, closedFocused = 0;
    {
        AudioThread audio ({ plugin.get() }, 8);
        for (int cycle = 0; cycle < cycles && failures == 0; ++cycle)
        {
            const auto name = "editor " + juce::String (cycle + 1) + ": ";
            const int readyBefore = watch.pagesReady;
            watch.pageWindow = 0;
            EditorWindow window (*plugin);
            const auto [page, editorWindow] = checkErrorsKeptApart (watch, readyBefore, name);
            if (editorWindow == 0)
                break;

            xprobe::focus (page);
            xprobe::sendXEmbedFocusOut (editorWindow);
            if (cycle % 2 == 0)
            {
                const int program = findProcess ("tovra42-webview");
                check (program > 0, name + "the editor has a browser program");
                killFound (program);
                ++killed;
                // The embedding window's focus-outs go on while the page's window goes, until the
                // editor has reaped the program.
                check (runUntil (
                           [&] {
                               xprobe::sendXEmbedFocusOut (editorWindow);
                               return program <= 0 || hasEnded (program);
                           },
                           eventCeilingMs),
                       name + "the killed browser program was reaped");
            }
            else
            {
                ++closedFocused;
            }
            window.close();
            // To a window that has gone: an error on the test's own connection, expected.
            xprobe::sendXEmbedFocusOut (editorWindow);
            runUntil ([] { return false; }, 20);
        }
    }
    const int ownBefore = xprobe::ownErrors();
    xprobe::failOwnRequest();
    check (xprobe::ownErrors() == ownBefore + 1, "an error on the host's connection reached its handler once the last editor has gone");
    std::cout << "xerrors: " << killed << " kills with focus-outs, " << closedFocused << " closes with the focus in the page, "
              << watch.xErrorsIgnored << " errors on the plug-in's connection ignored (" << watch.badWindowsIgnored
              << " BadWindow)" << std::endl;
    plugin.reset();
    std::cout << (failures == 0 ? "vst3 editor x errors: all checks passed" : "vst3 editor x errors: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}

// How other X error handlers, the editor and the plug-in's display connection may come and go. Steps:
// O an editor opens, its page answers and a request that fails on the plug-in's own connection is kept
// from the host; C it closes, and the message after (when its errors stop being the plug-in's) is
// handled; I another component's handler (XNeighbour.cpp) goes over the installed one, handing every
// error on to it; R the other component takes its handler away, putting back the one it went over;
// T the host's handler goes over the installed one, handing on to none, as GDK's does for each error
// trap; P the host puts back the one it went over; N the plug-in is deleted and made again: JUCE in it
// shuts down, closing its display connection, and opens a new one for the next editor.
// While an editor lives, every later step is followed by another request that fails on the plug-in's
// connection, which must not reach the host either.
struct ChainOrder
{
    const char* steps;
    const char* what;
    int times = 1; // the steps, run over and over
};

const ChainOrder chainOrders[] = {
    { "OICORC", "in while an editor lives, out while a second one lives" },
    { "IROC", "in and out before any editor" },
    { "OCIROC", "in and out between editors" },
    { "OIRC", "in and out while the editor lives" },
    { "OICR", "in while the editor lives, out after it closed" },
    { "OICOCR", "in while an editor lives, out after a second one closed" },
    { "IOCR", "in before the editor opened, out after it closed" },
    { "IORC", "in before the editor opened, out while it lives" },
    { "IOCNORC", "in before an editor, out while the editor of the plug-in made again lives" },
    { "TOCP", "the host's handler over the installed one as each editor opens", 40 },
};

// Each order of chainOrders in a process of its own (whatever one leaves in Xlib's slot stays out of
// the next), under this same host.
int runXChain (const char* bundle)
{
    for (size_t i = 0; i < std::size (chainOrders); ++i)
    {
        std::string args[] = { "tovra42_testhost", bundle, "--xchain", std::to_string (i) };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        pid_t child = 0;
        int status = 0;
        const bool ran = ::posix_spawn (&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0
                         && ::waitpid (child, &status, 0) == child;
        const auto& order = chainOrders[i];
        const juce::String name = juce::String ("order ") + order.steps + " (" + order.what + ")";
        if (! ran)
            check (false, name + ": the host could not be started");
        else if (WIFSIGNALED (status))
            check (false, name + ": the host ended by signal " + juce::String (WTERMSIG (status)));
        else
            check (WIFEXITED (status) && WEXITSTATUS (status) == 0, name + ": checks failed");
    }
    std::cout << (failures == 0 ? "vst3 editor x error chain: all checks passed" : "vst3 editor x error chain: checks failed")
              << std::endl;
    return failures == 0 ? 0 : 1;
}

// One of chainOrders in a host whose X error handler ends it: after each step an error on the host's
// connection reaches the host's handler once, and the other component's exactly when its handler is
// in (the orders never put the host's over the other's). Then the other component's library is
// unloaded, and errors on the host's connection still reach the host's handler once each; an editor
// opened once more keeps its errors from the host.
int runXChainOrder (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats, int index)
{
    if (index < 0 || index >= (int) std::size (chainOrders))
        return 2;
    const auto& order = chainOrders[index];
    StderrWatch watch;
    if (! runUntil ([] { return xprobe::open(); }, eventCeilingMs))
    {
        std::cout << "FAIL: no X display" << std::endl;
        return 1;
    }
    xprobe::installEndingHandler();
    if (! xprobe::neighbour::load())
    {
        std::cout << "FAIL: the other component's library: " << ::dlerror() << std::endl;
        return 1;
    }
    auto plugin = createOrSay (formats, description);
    if (plugin == nullptr)
        return 1;

    bool loaded = true, installed = false;
    auto hostErrorOnce = [&] (const juce::String& when) {
        const int ownBefore = xprobe::ownErrors();
        const int seenBefore = loaded ? xprobe::neighbour::seen() : 0;
        xprobe::failOwnRequest();
        const int own = xprobe::ownErrors() - ownBefore;
        check (own == 1, when + ": the host's handler saw its error " + juce::String (own) + " times");
        const int seen = loaded ? xprobe::neighbour::seen() - seenBefore : 0;
        check (seen == (installed ? 1 : 0), when + ": the other component's handler saw it " + juce::String (seen) + " times");
    };

    std::cout << "xchain: order " << order.steps << (order.times > 1 ? " " + std::to_string (order.times) + " times" : "")
              << ", " << order.what << std::endl;
    std::unique_ptr<EditorWindow> window;
    unsigned long editorWindow = 0;
    // A drag whose source window is gone: the editor's window asks that window for its types.
    auto pluginErrorKept = [&] (const juce::String& when) {
        const int ignoredBefore = watch.badWindowsIgnored;
        xprobe::sendDragEnter (editorWindow, xprobe::goneWindow());
        check (runUntil ([&] { return watch.badWindowsIgnored > ignoredBefore; }, eventCeilingMs),
               when + ": a failed request on the plug-in's connection was seen and ignored");
    };
    const juce::String steps (order.steps);
    for (int time = 0; time < order.times && failures == 0; ++time)
    {
        if (order.times > 1)
            std::cout << "xchain: time " << time + 1 << std::endl;
        for (int i = 0; i < steps.length(); ++i)
        {
            const auto when = "after " + (order.times > 1 ? juce::String (time + 1) + " x " : juce::String())
                              + steps.substring (0, i + 1);
            switch (steps[i])
            {
                case 'O':
                {
                    const int readyBefore = watch.pagesReady;
                    watch.pageWindow = 0;
                    window = std::make_unique<EditorWindow> (*plugin);
                    editorWindow = checkErrorsKeptApart (watch, readyBefore, when + ": ").second;
                    if (editorWindow == 0)
                        return 1;
                    break;
                }
                case 'C':
                    window->close();
                    window.reset();
                    editorWindow = 0;
                    runUntil ([] { return false; }, 100);
                    break;
                case 'I':
                    xprobe::neighbour::install();
                    installed = true;
                    break;
                case 'R':
                    xprobe::neighbour::remove();
                    installed = false;
                    break;
                case 'T':
                    xprobe::trapPush();
                    break;
                case 'P':
                    xprobe::trapPop();
                    break;
                case 'N':
                    if (window != nullptr)
                        return 2;
                    // The closed editor's browser program reaped first, as the plug-in's timer does:
                    // what JUCE's shutdown finds still running is not this order's matter.
                    checkNoneLeft (when + ", before the plug-in goes");
                    plugin.reset();
                    plugin = createOrSay (formats, description);
                    if (plugin == nullptr)
                        return 1;
                    break;
                default:
                    return 2;
            }
            if (window != nullptr && steps[i] != 'O')
                pluginErrorKept (when);
            hostErrorOnce (when);
        }
    }

    check (xprobe::neighbour::unload(), "the other component's library left the process");
    loaded = false;
    for (int i = 0; i < 3; ++i)
        hostErrorOnce ("with the other component unloaded");

    const int readyBefore = watch.pagesReady;
    watch.pageWindow = 0;
    window = std::make_unique<EditorWindow> (*plugin);
    checkErrorsKeptApart (watch, readyBefore, "the editor opened once more: ");
    window->close();
    window.reset();
    runUntil ([] { return false; }, 100);
    hostErrorOnce ("once the last editor has gone");
    plugin.reset();
    checkNoneLeft ("after the last close");
    std::cout << (failures == 0 ? "xchain: order passed" : "xchain: order failed") << std::endl;
    return failures == 0 ? 0 : 1;
}

// Views made and released without ever being attached to a window, as hosts do while a session
// loads (Ardour twice an instance, Carla and JUCE's hosting once): no browser program starts, while
// such a view lives or after. Then a view attached to a window shows the page, with its one program.
int runUnattached (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats, int views)
{
    StderrWatch watch;
    auto plugin = createOrSay (formats, description);
    if (plugin == nullptr)
        return 1;
    for (int i = 0; i < views; ++i)
    {
        const auto name = "view " + juce::String (i + 1) + ": ";
        auto* view = plugin->createEditorIfNeeded();
        check (view != nullptr, name + "made");
        // A turn of the host's message loop while it holds the view.
        runUntil ([] { return false; }, 20);
        const int program = findProcess ("tovra42-webview");
        check (program < 0, name + "no browser program while it lives unattached, found " + juce::String (program));
        delete view;
    }
    check (oursLeft() == 0, "no process of ours after the unattached views, found " + juce::String (oursLeft()));

    const auto opened = juce::Time::getMillisecondCounter();
    {
        EditorWindow window (*plugin);
        if (waitFor ("the attached view's page answered", [&] { return watch.pagesReady > 0; }))
            std::cout << "page answered " << (juce::Time::getMillisecondCounter() - opened) << " ms after the view was attached" << std::endl;
        waitFor ("the attached view's page is on the screen", [] { return pageOnScreen(); });
        // The trace's lines come in order: every start before the page's word has been counted.
        check (watch.programsStarted == 1, "one browser program started, for the attached view, got " + juce::String (watch.programsStarted));
    }
    plugin.reset();
    checkNoneLeft ("after the last close");
    std::cout << (failures == 0 ? "vst3 unattached views: all checks passed" : "vst3 unattached views: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}

// The resident memory of a process, in kB (VmRSS), 0 once it has gone.
long residentKb (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atol (line.c_str() + 6);
    return 0;
}

// For measuring by hand: a session of `instances` loaded as Ardour loads one, with no editor opened:
// each instance made, its view made and released twice unattached, each view held for holdMs while
// the message loop runs. Says how long that took (and the views alone), how many browser programs
// started, the most processes of theirs at once (the programs and what they started) and their
// resident memory together, until all have gone, and the processor time of the host's children
// that were reaped.
int runSession (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats, int instances, int holdMs)
{
    StderrWatch watch;
    std::atomic<bool> sampling { true };
    std::atomic<int> mostProcesses { 0 };
    std::atomic<long> mostResidentKb { 0 };
    std::set<std::string> names; // of the processes counted (the sampler's own)
    std::thread sampler ([&] {
        while (sampling)
        {
            int count = 0;
            long kb = 0;
            for (const auto& program : ours())
            {
                if (program.name != "tovra42-webview")
                    continue;
                auto processes = descendants (program.pid);
                processes.push_back (program);
                for (const auto& p : processes)
                {
                    ++count;
                    kb += residentKb (p.pid);
                    names.insert (p.name);
                }
            }
            mostProcesses = std::max (mostProcesses.load(), count);
            mostResidentKb = std::max (mostResidentKb.load(), kb);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    const auto start = juce::Time::getMillisecondCounterHiRes();
    double inViews = 0.0;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (int i = 0; i < instances; ++i)
    {
        plugins.push_back (createOrSay (formats, description));
        if (plugins.back() == nullptr)
            break;
        for (int view = 0; view < 2; ++view)
        {
            const auto made = juce::Time::getMillisecondCounterHiRes();
            auto* editor = plugins.back()->createEditorIfNeeded();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmax (1, holdMs));
            delete editor;
            inViews += juce::Time::getMillisecondCounterHiRes() - made;
        }
    }
    const auto loaded = juce::Time::getMillisecondCounterHiRes() - start;
    runUntil ([] { return oursLeft() == 0; }, eventCeilingMs);
    const auto settled = juce::Time::getMillisecondCounterHiRes() - start;
    sampling = false;
    sampler.join();

    rusage children {};
    ::getrusage (RUSAGE_CHILDREN, &children);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
    std::cout << "session: " << plugins.size() << " instances, each view made and released twice (held " << holdMs
              << " ms), loaded in " << juce::String (juce::roundToInt (loaded)) << " ms (" << juce::String (juce::roundToInt (inViews)) << " ms of it in the views); "
              << watch.programsStarted << " browser programs started; at most "
              << mostProcesses << " browser processes at once, " << (mostResidentKb / 1024) << " MB resident together; all gone "
              << juce::String (juce::roundToInt (settled)) << " ms after the start; children's processor time "
              << juce::String (seconds (children.ru_utime) + seconds (children.ru_stime), 2) << " s; seen:";
    for (const auto& name : names)
        std::cout << " " << name;
    std::cout << std::endl;
    plugins.clear();
    return 0;
}

// What a descriptor is, as /proc tells: "pipe:[123]", "socket:[456]", a path.
std::vector<std::string> descriptorsOf (int pid)
{
    std::vector<std::string> found;
    const auto folder = "/proc/" + std::to_string (pid) + "/fd";
    if (auto* dir = ::opendir (folder.c_str()))
    {
        while (auto* entry = ::readdir (dir))
        {
            char target[4096];
            const auto n = ::readlink ((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n > 0)
                found.emplace_back (target, (size_t) n);
        }
        ::closedir (dir);
    }
    return found;
}

// Opens the editor with a pipe and a file of its own left open for children to inherit, checks
// that the browser program holds none of the host's descriptors but its socket, and then prints
// the program's process ID and waits to be killed (host_killed_test.sh beside this file).
int runHold (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats, const juce::File& marker)
{
    int leaky[2];
    [[maybe_unused]] const auto piped = ::pipe (leaky); // no close-on-exec, on purpose
    const int file = ::open (marker.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0600);
    StderrWatch watch;
    auto plugin = createOrSay (formats, description);
    if (plugin == nullptr)
        return 1;
    AudioThread audio ({ plugin.get() }, 8);
    EditorWindow window (*plugin);
    check (runUntil ([&] { return watch.pagesReady > 0; }, eventCeilingMs), "the page answered");

    const int program = findProcess ("tovra42-webview");
    check (program > 0, "the editor has a browser program");
    const auto ours = descriptorsOf ((int) ::getpid());
    int sockets = 0;
    for (const auto& d : descriptorsOf (program))
    {
        const bool shared = d.rfind ("pipe:", 0) == 0 || d.rfind ("socket:", 0) == 0 || d.front() == '/';
        if (d == "/dev/null" || ! shared)
            continue;
        sockets += d.rfind ("socket:", 0) == 0 ? 1 : 0;
        check (std::find (ours.begin(), ours.end(), d) == ours.end(), "the browser program holds the host's " + d);
    }
    check (sockets >= 1, "the browser program holds its socket");
    std::cout << "host " << ::getpid() << std::endl;
    std::cout << "browser program " << program << std::endl;
    std::cout << (failures == 0 ? "hold: ready" : "hold: checks failed") << std::endl;
    runUntil ([] { return false; }, 60000);
    ::close (file);
    return 1; // should have been killed long before
}

// For tools/editor-cost.py: the editor open with the host's audio running and no note, then its
// window hidden, then the editor closed, each for phaseMs and announced on stdout as it starts. The
// message loop waits in poll as a host's does, not in runUntil's short turns, whose sleeps would be
// most of what is measured.
int runIdle (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats, int phaseMs)
{
    StderrWatch watch;
    auto plugin = createOrSay (formats, description);
    if (plugin == nullptr)
        return 1;
    AudioThread audio ({ plugin.get() }, 0);
    auto window = std::make_unique<EditorWindow> (*plugin);
    check (runUntil ([&] { return watch.pagesReady > 0; }, eventCeilingMs), "the page answered");
    if (failures != 0)
        return 1;
    std::cout << "idle: open " << ::getpid() << std::endl;
    juce::Timer::callAfterDelay (phaseMs, [&] {
        window->setShown (false);
        std::cout << "idle: hidden" << std::endl;
        juce::Timer::callAfterDelay (phaseMs, [&] {
            window.reset();
            std::cout << "idle: closed" << std::endl;
            juce::Timer::callAfterDelay (phaseMs, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    std::cout << "idle: done" << std::endl;
    return 0;
}

// Opens the plug-in's editor in a window and closes it again, cycles times: each time the page must
// load in WebKitGTK and answer over the bridge, and no browser process may be left behind.
int runEditorChecks (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats, int cycles,
                     const juce::File& screenshot)
{
    StderrWatch watch;
    auto plugin = createOrSay (formats, description);
    if (plugin == nullptr)
        return 1;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const int readyBefore = watch.pagesReady;
        {
            juce::DocumentWindow window ("tovra42", juce::Colours::black, 0);
            window.setUsingNativeTitleBar (false);
            window.setContentNonOwned (plugin->createEditorIfNeeded(), true);
            window.setTopLeftPosition (0, 0);
            window.setVisible (true);

            const bool ready = runUntil ([&] { return watch.pagesReady > readyBefore; }, eventCeilingMs);
            check (ready, "editor " + juce::String (cycle + 1) + ": the page answered its first kit state");
            if (ready && cycle == 0 && screenshot != juce::File())
            {
                runUntil ([] { return false; }, 500);
                check (screen::savePng (screen::grab(), screenshot), "screenshot saved");
            }
            window.clearContentComponent();
            delete plugin->getActiveEditor();
        }
        runUntil ([] { return false; }, 50);
    }

    check (watch.kitStateCalls >= cycles, "a jix_kitState call came over the bridge from every page");
    // A browser child ends on its own once its window has gone; give the last one time to do so.
    runUntil ([] { return oursLeft() == 0; }, eventCeilingMs);
    check (oursLeft() == 0, "no browser process left after closing the editor, found " + juce::String (oursLeft()));
    plugin.reset();
    std::cout << (failures == 0 ? "vst3 editor: all checks passed" : "vst3 editor: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}

// The plug-in's calls into the host, by thread. JUCE's host passes a plug-in's performEdit, beginEdit
// and endEdit on to its parameters' listeners on the thread the plug-in called from, so a listener
// called anywhere but the host's message thread is such a call: the plug-in may call the host only
// inside a call of the host's on the thread that made it. A worker of the host's hears nothing from
// the plug-in but the host's own notice of the program it sets there.
class HostCalls : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostCalls (juce::AudioPluginInstance& plugin) : parameters (plugin.getParameters())
    {
        for (auto* p : parameters)
        {
            p->addListener (this);
            if (p->getName (100) == "Program")
                programIndex = p->getParameterIndex();
        }
    }

    ~HostCalls() override
    {
        for (auto* p : parameters)
            p->removeListener (this);
    }

    // The host's own call on one of its workers.
    template <typename Call>
    void onWorker (Call&& call)
    {
        // The host's message thread goes on meanwhile: the worker may wait for its lock.
        std::atomic<bool> done { false };
        std::thread worker ([&] {
            inHostCall = true;
            call();
            inHostCall = false;
            done = true;
        });
        runUntil ([&] { return done.load(); }, eventCeilingMs);
        worker.join();
    }

    int strays() const { return strayCount; }

    // The plug-in's calls on the host's message thread since the last take, the program's own left
    // out (the host's notice of the program it sets).
    struct Told
    {
        int index;
        const char* call;
    };
    std::vector<Told> takeTold()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (told, {});
    }

    juce::String firstStray() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return first;
    }

private:
    void parameterValueChanged (int index, float) override { record (index, "performEdit"); }
    void parameterGestureChanged (int index, bool starting) override { record (index, starting ? "beginEdit" : "endEdit"); }

    void record (int index, const char* call)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            if (index != programIndex)
            {
                const std::lock_guard<std::mutex> lock (mutex);
                told.push_back ({ index, call });
            }
            return;
        }
        if (inHostCall && index == programIndex)
            return;
        if (strayCount++ == 0)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            first = juce::String (call) + " of " + parameters[index]->getName (100) + " on "
                    + (inHostCall ? "the host's worker" : "a thread the host never made");
        }
    }

    static inline thread_local bool inHostCall = false;
    const juce::Array<juce::AudioProcessorParameter*>& parameters;
    int programIndex = -1;
    std::atomic<int> strayCount { 0 };
    mutable std::mutex mutex;
    juce::String first;
    std::vector<Told> told;
};

// The values told as the host's own edits: each performEdit within a beginEdit and endEdit of its
// parameter, each parameter once. What is amiss, in words, or empty.
juce::String notToldOnceAsEdits (const std::vector<HostCalls::Told>& told, juce::AudioPluginInstance& plugin)
{
    std::map<int, int> performed;
    juce::StringArray amiss;
    const auto is = [&] (size_t i, int index, const char* call) {
        return i < told.size() && told[i].index == index && std::strcmp (told[i].call, call) == 0;
    };
    for (size_t i = 0; i < told.size(); ++i)
    {
        if (std::strcmp (told[i].call, "performEdit") != 0)
            continue;
        const auto name = plugin.getParameters()[told[i].index]->getName (100);
        if (++performed[told[i].index] == 2)
            amiss.add (name + " told more than once");
        if (i == 0 || ! is (i - 1, told[i].index, "beginEdit") || ! is (i + 1, told[i].index, "endEdit"))
            amiss.add (name + " told outside its beginEdit and endEdit");
    }
    return amiss.joinIntoString (", ");
}

constexpr int instrumentParameters = 40;

std::vector<float> hostValues (juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (int i = 0; i < instrumentParameters; ++i)
        values.push_back (plugin.getParameters()[i]->getValue());
    return values;
}

// What the plug-in holds, as a host reopening the project sees it: a fresh instance given the state
// reads every value from the controller.
std::vector<float> pluginValues (juce::AudioPluginInstance& plugin, juce::AudioPluginInstance& reference)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    reference.setStateInformation (state.getData(), (int) state.getSize());
    return hostValues (reference);
}

// The names of the values where the two differ, empty where they agree.
// With `withinSteps`, what the host wrote and the plug-in snapped to its steps (its patch slots among
// them, which the host takes for continuous) counts as equal: within half a step, or 0.01.
juce::String differences (const std::vector<float>& shown,
                          const std::vector<float>& held,
                          juce::AudioPluginInstance& plugin,
                          bool withinSteps = false)
{
    const auto& ps = plugin.getParameters();
    juce::StringArray names;
    for (size_t i = 0; i < shown.size() && i < held.size(); ++i)
    {
        const auto steps = ps[(int) i]->getNumSteps();
        const auto tolerance = withinSteps ? juce::jmax (0.01f, steps > 1 && steps < 1000 ? 0.5f / (float) (steps - 1) + 1.0e-5f : 0.0f)
                                           : 1.0e-5f;
        if (std::abs (shown[i] - held[i]) > tolerance)
            names.add (ps[(int) i]->getName (100) + " " + juce::String (shown[i]) + " (plug-in " + juce::String (held[i]) + ")");
    }
    return names.joinIntoString (", ");
}

// A host's program changes and state restores, on its message thread and on a worker: the plug-in
// calls the host only on the host's message thread. A program the host sets there is told as the call
// returns, with or without a view attached. A worker's is told nowhere but on the host's thread: with
// a view attached within a turn of its loop; without one, the plug-in may not call the host outside a
// call of the host's on its thread, so the host hears of it only through the process call's output
// (JUCE 7's host passes those to the controller alone) or the next state it restores.
void checkHostCalls (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description, bool withView)
{
    auto plugin = createOrSay (formats, description);
    auto reference = createOrSay (formats, description);
    auto other = createOrSay (formats, description);
    if (plugin == nullptr || reference == nullptr || other == nullptr || plugin->getParameters().size() < instrumentParameters)
        return;
    const juce::String how = withView ? " (a view attached)" : " (no view)";

    HostCalls calls (*plugin);
    std::optional<EditorWindow> view;

    // What a program holds, from an instance given it on the host's thread and read through its state.
    const auto programValues = [&] (int program) {
        auto fresh = createOrSay (formats, description);
        if (fresh == nullptr)
            return std::vector<float>();
        fresh->setCurrentProgram (program);
        return pluginValues (*fresh, *reference);
    };
    const auto holds = [&] (int program, const juce::String& what) {
        const auto differ = differences (pluginValues (*plugin, *reference), programValues (program), *plugin);
        check (differ.isEmpty(), "the plug-in holds program " + juce::String (program) + " " + what + how + "; differ: " + differ);
    };
    const auto agree = [&] (const juce::String& what) {
        const auto differ = differences (hostValues (*plugin), pluginValues (*plugin, *reference), *plugin);
        check (differ.isEmpty(), "the host's values equal the plug-in's " + what + how + "; differ: " + differ);
    };
    const auto comeToAgree = [&] (const juce::String& what) {
        juce::String differ;
        waitFor ("the host's values come to equal the plug-in's " + what + how, [&] {
            differ = differences (hostValues (*plugin), pluginValues (*plugin, *reference), *plugin);
            return differ.isEmpty();
        });
        check (differ.isEmpty(), "still differ: " + differ);
    };
    // JUCE's host hands a program change to the plug-in from its message thread's timer, or at once
    // when asked for the state: asked here on the worker, so the plug-in gets the program there.
    const auto programOnWorker = [&] (int program) {
        calls.onWorker ([&] {
            const juce::MessageManagerLock lock;
            plugin->setCurrentProgram (program);
            juce::MemoryBlock ignored;
            plugin->getStateInformation (ignored);
        });
    };

    // What a worker's program moved before any view was attached is told once one is.
    if (withView)
    {
        programOnWorker (2);
        view.emplace (*plugin);
        comeToAgree ("once a view is attached after a program set on a worker without one");
    }

    // Deep Field, Glass Choir, Pulse Engine: each moves many values.
    calls.takeTold();
    plugin->setCurrentProgram (5);
    agree ("as the program set on its message thread is set");
    {
        const auto told = calls.takeTold();
        const auto amiss = notToldOnceAsEdits (told, *plugin);
        check (! told.empty() && amiss.isEmpty(),
               "the program set on the host's message thread is told as the host's own edits" + how + ": " + juce::String ((int) told.size())
                   + " calls; " + amiss);
    }
    holds (5, "after it was set on the host's message thread");

    programOnWorker (3);
    holds (3, "after it was set on a worker");
    if (withView)
        comeToAgree ("after the program set on a worker");

    // Another instance's values, restored as a host reopening a project does.
    other->setCurrentProgram (8);
    juce::MemoryBlock state;
    other->getStateInformation (state);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    agree ("as the state is restored");
    check (differences (hostValues (*plugin), pluginValues (*other, *reference), *plugin).isEmpty(),
           "the restored values are the other instance's" + how);

    // A last program from the worker, then the values restored again, as a host's next state.
    programOnWorker (5);
    holds (5, "after it was set on a worker again");
    if (withView)
        comeToAgree ("after the last program set on a worker");
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    agree ("as the state is restored again");
    runUntil ([] { return false; }, 200); // whatever the plug-in would still send

    check (calls.strays() == 0, "the plug-in called the host only on the host's threads" + how + ", "
                                    + juce::String (calls.strays()) + " calls elsewhere, the first " + calls.firstStray());
    view.reset();
}

// A patch folder of the test's own: an all-users folder (TOVRA42_COMMON_APPDATA) whose patch folder
// holds the patches named, each a patch.json and a short 16-bit mono WAV.
class ScratchPatches
{
public:
    explicit ScratchPatches (const juce::StringArray& names)
    {
        for (const auto& name : names)
            add (name);
        ::setenv ("TOVRA42_COMMON_APPDATA", root.getFullPathName().toRawUTF8(), 1);
        // The instances made meanwhile play the patches, not the built-in tones.
        if (const char* tones = std::getenv ("TOVRA42_TEST_TONES"))
            testTones = tones;
        ::unsetenv ("TOVRA42_TEST_TONES");
    }

    ~ScratchPatches()
    {
        ::unsetenv ("TOVRA42_COMMON_APPDATA");
        if (testTones)
            ::setenv ("TOVRA42_TEST_TONES", testTones->c_str(), 1);
        root.deleteRecursively();
    }

    void remove (const juce::String& name) { patches().getChildFile (name).deleteRecursively(); }

private:
    juce::File patches() const { return root.getChildFile ("Application Support/moskelt/tovra42/Patches"); }

    void add (const juce::String& name)
    {
        const auto folder = patches().getChildFile (name);
        folder.createDirectory();
        folder.getChildFile ("patch.json").replaceWithText ("{ \"rootNote\": 60 }");
        constexpr int rate = 48000, frames = 4800;
        juce::MemoryOutputStream wav;
        const auto u32 = [&] (juce::uint32 v) { wav.writeInt ((int) v); };
        const auto u16 = [&] (juce::uint16 v) { wav.writeShort ((short) v); };
        wav.write ("RIFF", 4);
        u32 (36 + frames * 2);
        wav.write ("WAVEfmt ", 8);
        u32 (16);
        u16 (1); // PCM
        u16 (1); // mono
        u32 (rate);
        u32 (rate * 2);
        u16 (2);
        u16 (16);
        wav.write ("data", 4);
        u32 (frames * 2);
        for (int i = 0; i < frames; ++i)
            u16 ((juce::uint16) (short) (8000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 261.6 * i / rate)));
        folder.getChildFile ("sample.wav").replaceWithData (wav.getData(), wav.getDataSize());
    }

    const juce::File root = juce::File::createTempFile ("tovra42-patches");
    std::optional<std::string> testTones;
};

// A project saved with a layer on a patch that sits in another slot when it is reopened (a patch
// folder removed meanwhile): the plug-in moves the patch parameter to the patch's new slot as the
// state is restored, calls the host only on the host's threads, and the host shows the new slot.
void checkPatchMovedOnLoad (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description, bool withView)
{
    const juce::String how = withView ? " (a view attached)" : " (no view)";
    ScratchPatches patches ({ "Alpha", "Beta" });
    juce::MemoryBlock saved;
    {
        auto first = createOrSay (formats, description);
        if (first == nullptr || first->getParameters().size() < instrumentParameters)
            return;
        auto* patchA = first->getParameters()[0];
        waitFor ("the first instance lists Beta in its second slot" + how,
                 [&] { return patchA->getText (patchA->getValueForText ("Beta"), 100) == "Beta"; });
        patchA->setValueNotifyingHost (patchA->getValueForText ("Beta"));
        check (savedValue (*first, "patch_a") == 1.0, "the project saves layer a on the second slot" + how);
        first->getStateInformation (saved);
    }
    patches.remove ("Alpha");

    auto plugin = createOrSay (formats, description);
    auto reference = createOrSay (formats, description);
    if (plugin == nullptr || reference == nullptr)
        return;
    auto* patchA = plugin->getParameters()[0];
    waitFor ("the reopened instance lists Beta in its first slot" + how,
             [&] { return patchA->getText (0.0f, 100) == "Beta"; });
    HostCalls calls (*plugin);
    std::optional<EditorWindow> view;
    if (withView)
        view.emplace (*plugin);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    check (patchA->getValue() == 0.0f && patchA->getText (patchA->getValue(), 100) == "Beta",
           "the host shows layer a on Beta in its new slot" + how + ", got " + patchA->getText (patchA->getValue(), 100));
    const auto differ = differences (hostValues (*plugin), pluginValues (*plugin, *reference), *plugin);
    check (differ.isEmpty(), "the host's values equal the plug-in's after the moved patch" + how + "; differ: " + differ);
    runUntil ([] { return false; }, 200); // whatever the plug-in would still send
    check (calls.strays() == 0, "the plug-in called the host only on the host's threads as the patch moved" + how + ", "
                                    + juce::String (calls.strays()) + " calls elsewhere, the first " + calls.firstStray());
}

// A host's round of parameter changes from several threads and programs set from a worker, then its
// state test: the state saved, every value moved, the state restored: every value is the saved one
// as the restore returns, and stays so. Ten rounds, as a validator run on a loaded machine.
void checkOrderedState (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description)
{
    auto plugin = createOrSay (formats, description);
    auto reference = createOrSay (formats, description);
    if (plugin == nullptr || reference == nullptr || plugin->getParameters().size() < instrumentParameters)
        return;
    const auto& ps = plugin->getParameters();
    juce::Random random (42);
    int failed = 0;
    for (int round = 0; round < 10; ++round)
    {
        std::vector<std::thread> threads;
        std::atomic<int> running { 4 };
        for (int t = 0; t < 3; ++t)
            threads.emplace_back ([&, t] {
                juce::Random own (round * 10 + t);
                for (int i = 0; i < 200; ++i)
                    ps[own.nextInt (instrumentParameters)]->setValue (own.nextFloat());
                --running;
            });
        threads.emplace_back ([&] {
            const juce::MessageManagerLock lock;
            plugin->setCurrentProgram (1 + round % 15);
            juce::MemoryBlock ignored;
            plugin->getStateInformation (ignored);
            --running;
        });
        // The message thread goes on meanwhile: the program's worker waits for its lock.
        runUntil ([&] { return running == 0; }, eventCeilingMs);
        for (auto& thread : threads)
            thread.join();
        runUntil ([] { return false; }, 20);

        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        reference->setStateInformation (saved.getData(), (int) saved.getSize());
        const auto expected = hostValues (*reference);
        for (int i = 0; i < instrumentParameters; ++i)
            ps[i]->setValueNotifyingHost (random.nextFloat());
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        auto differ = differences (hostValues (*plugin), expected, *plugin);
        if (differ.isEmpty())
        {
            // Nothing still on its way may move them: neither the host's values nor the plug-in's.
            runUntil ([] { return false; }, 100);
            differ = differences (hostValues (*plugin), expected, *plugin);
            if (differ.isEmpty())
                differ = differences (pluginValues (*plugin, *reference), expected, *plugin);
        }
        if (differ.isNotEmpty())
        {
            ++failed;
            std::cout << "state round " << round + 1 << " not restored: " << differ << std::endl;
        }
    }
    check (failed == 0, "every value restored by the state in 10 rounds after changes from threads, "
                            + juce::String (failed) + " rounds failed");
}

// A validator's order: parameters written from several threads, the program parameter among them
// (the host queues them and hands them to the plug-in on its message thread), then its state test:
// the state saved and the host's values read, every value moved, the state restored. The values the
// host read as it saved are the saved ones (a program it had queued reaches the plug-in on its thread
// as the state is read, and is told there, before the read returns), and the restore brings them
// back. Ten rounds.
void checkValidatorOrder (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description)
{
    auto plugin = createOrSay (formats, description);
    auto reference = createOrSay (formats, description);
    if (plugin == nullptr || reference == nullptr || plugin->getParameters().size() < instrumentParameters)
        return;
    const auto& ps = plugin->getParameters();
    auto* const program = ps.getLast();
    if (program->getName (100) != "Program")
    {
        check (false, "the host's last parameter is the program, got " + program->getName (100));
        return;
    }
    juce::Random random (7);
    int failed = 0;
    for (int round = 0; round < 10; ++round)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back ([&, t] {
                juce::Random own (round * 10 + t + 1000);
                for (int i = 0; i < 200; ++i)
                    ps[own.nextInt (instrumentParameters)]->setValue (own.nextFloat());
                if (t == 0)
                    program->setValue ((float) (1 + round % 15) / 15.0f);
            });
        for (auto& thread : threads)
            thread.join();

        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        const auto shown = hostValues (*plugin);
        reference->setStateInformation (saved.getData(), (int) saved.getSize());
        const auto expected = hostValues (*reference);
        for (int i = 0; i < instrumentParameters; ++i)
            ps[i]->setValue (random.nextFloat());
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        // The host keeps what it wrote where the plug-in snapped it.
        auto differ = differences (shown, expected, *plugin, true);
        if (differ.isNotEmpty())
            differ = "the host read other values than it saved: " + differ;
        else
            differ = differences (hostValues (*plugin), shown, *plugin, true);
        if (differ.isNotEmpty())
        {
            ++failed;
            std::cout << "validator round " << round + 1 << ": " << differ << std::endl;
        }
    }
    check (failed == 0, "the host's values as it saved the state are the saved ones and come back with it, in 10 rounds "
                        "after writes from threads and a queued program; "
                            + juce::String (failed) + " rounds failed");
}

// A program the host sets on its message thread with no view attached is told inside that call; a
// view attached later tells only what a worker's program moved meanwhile, never those values again
// (a bare performEdit as the editor opens would look like the player's edit).
void checkToldOnceAtAttach (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description)
{
    auto plugin = createOrSay (formats, description);
    auto reference = createOrSay (formats, description);
    if (plugin == nullptr || reference == nullptr || plugin->getParameters().size() < instrumentParameters)
        return;
    HostCalls calls (*plugin);
    const auto moved = [] (const std::vector<float>& from, const std::vector<float>& to) {
        std::set<int> indices;
        for (size_t i = 0; i < from.size() && i < to.size(); ++i)
            if (std::abs (from[i] - to[i]) > 1.0e-5f)
                indices.insert ((int) i);
        return indices;
    };

    // Glass Choir on a worker (marked, to be told once a view is attached), then Deep Field on the
    // host's thread, told there: its drive, which Glass Choir leaves at Init's, is one the worker
    // never moved.
    const auto init = pluginValues (*plugin, *reference);
    calls.onWorker ([&] {
        const juce::MessageManagerLock lock;
        plugin->setCurrentProgram (3);
        juce::MemoryBlock ignored;
        plugin->getStateInformation (ignored);
    });
    const auto glass = pluginValues (*plugin, *reference);
    calls.takeTold();
    plugin->setCurrentProgram (5);
    const auto deep = pluginValues (*plugin, *reference);
    const auto inCall = calls.takeTold();
    const auto amiss = notToldOnceAsEdits (inCall, *plugin);
    check (! inCall.empty() && amiss.isEmpty(), "the program set on the host's message thread with no view is told as the host's own edits: "
                                                    + juce::String ((int) inCall.size()) + " calls; " + amiss);
    const auto byWorker = moved (init, glass);
    std::set<int> byHostOnly;
    for (const auto i : moved (glass, deep))
        if (byWorker.count (i) == 0)
            byHostOnly.insert (i);
    check (! byWorker.empty() && ! byHostOnly.empty(), "the worker's program and the host's move values of their own");

    EditorWindow view (*plugin);
    std::set<int> toldAtAttach;
    waitFor ("the values the worker's program moved are told once a view is attached", [&] {
        for (const auto& t : calls.takeTold())
            if (std::strcmp (t.call, "performEdit") == 0)
                toldAtAttach.insert (t.index);
        return std::includes (toldAtAttach.begin(), toldAtAttach.end(), byWorker.begin(), byWorker.end());
    });
    juce::StringArray again;
    for (const auto i : toldAtAttach)
        if (byWorker.count (i) == 0)
            again.add (plugin->getParameters()[i]->getName (100));
    check (again.isEmpty(), "a view attached tells no value the host's own call told already, told again: " + again.joinIntoString (", "));
    std::cout << "view attached: " << toldAtAttach.size() << " values told, the worker's program moved " << byWorker.size() << std::endl;
}

int runHostCalls (const juce::PluginDescription& description, juce::AudioPluginFormatManager& formats)
{
    checkToldOnceAtAttach (formats, description);
    checkHostCalls (formats, description, true);
    checkPatchMovedOnLoad (formats, description, true);
    checkNoneLeft ("after the view went");
    std::cout << (failures == 0 ? "vst3 host calls with a view: all checks passed" : "vst3 host calls with a view: checks failed")
              << std::endl;
    return failures == 0 ? 0 : 1;
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cout << "usage: tovra42_testhost <path to tovra42.vst3> [--editor cycles [screenshot.png] | --soak closes"
                     " | --faults | --remove-other | --no-page expected-text | --xerrors cycles | --xchain | --hold marker-file"
                     " | --idle phase-ms | --host-calls | --controller-calls | --unattached views | --session instances [hold-ms]]"
                  << std::endl;
        return 2;
    }

    // JUCE's message manager, with its X error handlers.
    screen::ScopedGuiProgram gui;

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName());
    if (found.isEmpty())
    {
        std::cout << "FAIL: no plug-in found in " << argv[1] << std::endl;
        return 1;
    }

    const auto& description = *found[0];
    check (description.name == "tovra42", "plug-in name");
    check (description.manufacturerName == "moskelt", "vendor");
    check (description.version == "1.0.0", "version");
    check (description.isInstrument, "is an instrument");
    check (description.category.contains ("Instrument") && description.category.contains ("Sampler"),
           "category Instrument|Sampler, got " + description.category);

    if (argc >= 4 && juce::String (argv[2]) == "--soak")
        return runSoak (description, formats, juce::String (argv[3]).getIntValue());
    if (argc >= 4 && juce::String (argv[2]) == "--no-page")
        return runNoPage (description, formats, juce::String (argv[3]));
    if (argc >= 3 && juce::String (argv[2]) == "--xchain")
        return argc >= 4 ? runXChainOrder (description, formats, juce::String (argv[3]).getIntValue()) : runXChain (argv[1]);
    if (argc >= 4 && juce::String (argv[2]) == "--xerrors")
        return runXErrors (description, formats, juce::String (argv[3]).getIntValue());
    if (argc >= 3 && juce::String (argv[2]) == "--faults")
        return runFaults (description, formats);
    if (argc >= 3 && juce::String (argv[2]) == "--remove-other")
        return runRemoveOther (description, formats);
    if (argc >= 4 && juce::String (argv[2]) == "--hold")
        return runHold (description, formats, juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    if (argc >= 4 && juce::String (argv[2]) == "--unattached")
        return runUnattached (description, formats, juce::String (argv[3]).getIntValue());
    if (argc >= 4 && juce::String (argv[2]) == "--session")
        return runSession (description, formats, juce::String (argv[3]).getIntValue(), argc >= 5 ? juce::String (argv[4]).getIntValue() : 0);
    if (argc >= 4 && juce::String (argv[2]) == "--idle")
        return runIdle (description, formats, juce::String (argv[3]).getIntValue());
    if (argc >= 3 && juce::String (argv[2]) == "--host-calls")
        return runHostCalls (description, formats);
    if (argc >= 3 && juce::String (argv[2]) == "--controller-calls")
        return runControllerCalls (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (argc >= 4 && juce::String (argv[2]) == "--editor")
        return runEditorChecks (description, formats, juce::String (argv[3]).getIntValue(),
                                argc >= 5 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[4]) : juce::File());

    auto plugin = createOrSay (formats, description);
    if (plugin == nullptr)
        return 1;

    checkParameters (*plugin);
    checkLayouts (*plugin);
    checkPrograms (*plugin);
    checkState (*plugin);
    plugin.reset();

    checkHostCalls (formats, description, false);
    checkPatchMovedOnLoad (formats, description, false);
    checkOrderedState (formats, description);
    checkValidatorOrder (formats, description);

    checkPlaying (formats, description);

    std::cout << (failures == 0 ? "vst3 host: all checks passed" : "vst3 host: checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
