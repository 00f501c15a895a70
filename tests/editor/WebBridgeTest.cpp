#include "editor/WebBridge.h"
#include "engine/page/ArgumentChecks.h"
#include "engine/page/PageProtocol.h"
#include "gate/TextGate.h"
#include "kit/EditorSizing.h"
#include "kit/KitTestSupport.h"
#include "support/ChildWatch.h"
#include "support/RecordingTransport.h"
#include "support/ScopedEnv.h"
#include "support/StandInPrograms.h"

#include <BinaryData.h>
#include <PageData.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovra;
using namespace tovra::editor;

namespace
{
using testsupport::RecordingTransport;

struct PlainEditor : juce::AudioProcessorEditor
{
    explicit PlainEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}
};

// The kit's bridge on a bare processor, its browser recording what the page would see, on a
// stand-in 1920 x 1080 screen (150 % is the largest zoom that fits).
struct BridgeFixture
{
    explicit BridgeFixture (int windowMode) : kit (processor, kittest::identity, kittest::configFor (windowMode))
    {
        jix::EditorSizing::workAreaFor = [] (juce::Rectangle<int>) { return juce::Rectangle<int> (0, 0, 1920, 1080); };
        bridge.refreshPresets();
        browser = std::make_unique<webview::WebBrowserComponent> (bridge.addTo ({}));
        browser->setVisible (true);
        bridge.setBrowser (browser.get());
        sizing.apply();
        page = recording.last;
        previousReveal = std::exchange (tovra::editor::revealFolder, [this] (const juce::File& folder) {
            revealed = folder;
            return juce::String();
        });
    }

    ~BridgeFixture()
    {
        tovra::editor::revealFolder = previousReveal;
        jix::EditorSizing::workAreaFor = previousWorkArea;
    }

    juce::var call (const char* name, const char* params = "[]") { return page->call (name, juce::JSON::parse (params)); }
    float plain (const char* id) { return processor.plain (id); }
    juce::String size() const { return juce::String (editor.getWidth()) + "x" + juce::String (editor.getHeight()); }

    kittest::TempUserFolder user;
    testsupport::ScopedRecordingBrowsers recording;
    kittest::ParameterProcessor processor;
    jix::Kit kit;
    PlainEditor editor { processor };
    jix::EditorSizing sizing { kit, editor };
    tovra::editor::WebBridge bridge { kit, processor, editor };
    std::unique_ptr<webview::WebBrowserComponent> browser;
    RecordingTransport* page = nullptr;
    juce::File revealed;
    std::function<juce::String (const juce::File&)> previousReveal;
    decltype (jix::EditorSizing::workAreaFor) previousWorkArea = jix::EditorSizing::workAreaFor;
};

juce::String keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys.joinIntoString (",");
}

// How often the files of a folder are opened, as the kernel tells it: each opening is queued by the
// open() itself, before it returns, so what a call opened is known once it has returned. Closings
// are watched too, as the kernel folds an event into the same one just before it.
class Openings
{
public:
    explicit Openings (const juce::File& folder) : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_TRUE (fd >= 0 && ::inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_OPEN | IN_CLOSE) >= 0);
    }
    ~Openings()
    {
        if (fd >= 0)
            ::close (fd);
    }

    // The openings of the file since the last count.
    int count (const juce::File& file)
    {
        alignas (inotify_event) char buffer[4096];
        int openings = 0;
        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof buffer);
            if (n <= 0)
                return openings;
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if ((event->mask & IN_OPEN) != 0 && event->len > 0 && std::strcmp (event->name, file.getFileName().toRawUTF8()) == 0)
                    ++openings;
                at += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        }
    }

private:
    int fd;
};

bool listsPreset (const juce::var& state, const juce::String& name, bool factory)
{
    for (const auto& entry : *state["presets"].getArray())
        if (entry["name"].toString() == name && (bool) entry["factory"] == factory)
            return true;
    return false;
}
} // namespace

TEST (WebBridge, KitStateKeysAndValues)
{
    BridgeFixture f (jix::WindowMode::zoom);
    const auto state = f.call (tovra::page::function::kitState);
    EXPECT_EQ (keysOf (state), "presets,current,modified,canUndo,canRedo,ab,windowMode,zoom,zoomLimit,version,name");
    EXPECT_EQ (state["presets"].size(), 16);
    EXPECT_EQ (juce::JSON::toString (state["presets"][0], true), R"({"name": "Init", "factory": true})");
    auto rest = state.clone();
    rest.getDynamicObject()->removeProperty ("presets");
    EXPECT_EQ (juce::JSON::toString (rest, true),
               R"({"current": "Init", "modified": false, "canUndo": false, "canRedo": false, "ab": "A", )"
               R"("windowMode": "zoom", "zoom": 100, "zoomLimit": 150, "version": "1.0.0", "name": "tovra42"})");

    for (const auto& [mode, text] : { std::pair { jix::WindowMode::resizable, "resizable" }, { jix::WindowMode::fixed, "fixed" } })
    {
        BridgeFixture g (mode);
        EXPECT_EQ (g.call (tovra::page::function::kitState)["windowMode"].toString(), text);
        EXPECT_EQ ((int) g.call (tovra::page::function::kitState)["zoom"], 100);
    }
}

// Every kit function, called in this order on one kit: its effect and its reply.
TEST (WebBridge, KitFunctionsInTurn)
{
    BridgeFixture f (jix::WindowMode::zoom);
    struct Row
    {
        const char* name;
        const char* params;
        std::function<void (const juce::var& reply)> check;
    };

    const Row rows[] = {
        { tovra::page::function::loadPreset, R"(["Deep Field"])", [&] (auto r) {
             EXPECT_EQ (r["current"].toString(), "Deep Field");
             EXPECT_TRUE ((bool) r["canUndo"]);
             EXPECT_EQ (f.plain ("cutoff"), 900.0f);
         } },
        { tovra::page::function::undo, "[]", [&] (auto r) {
             EXPECT_FALSE ((bool) r["canUndo"]);
             EXPECT_TRUE ((bool) r["canRedo"]);
             EXPECT_EQ (f.plain ("cutoff"), 22000.0f);
         } },
        { tovra::page::function::undo, "[]", [&] (auto r) { // an empty list: nothing happens
             EXPECT_FALSE ((bool) r["canUndo"]);
             EXPECT_TRUE ((bool) r["canRedo"]);
         } },
        { tovra::page::function::redo, "[]", [&] (auto r) {
             EXPECT_TRUE ((bool) r["canUndo"]);
             EXPECT_EQ (f.plain ("cutoff"), 900.0f);
         } },
        { tovra::page::function::loadPreset, R"(["No Such Preset"])", [&] (auto r) { EXPECT_EQ (r["current"].toString(), "Deep Field"); } },
        { tovra::page::function::loadPreset, "[7]", [&] (auto r) { EXPECT_EQ (r["current"].toString(), "Deep Field"); } },
        { tovra::page::function::stepPreset, "[1]", [&] (auto r) {
             EXPECT_EQ (r["current"].toString(), "Fog Bank");
             EXPECT_EQ (f.kit.history.undoList().size(), 2u);
         } },
        { tovra::page::function::stepPreset, "[-1]", [&] (auto r) { EXPECT_EQ (r["current"].toString(), "Deep Field"); } },
        { tovra::page::function::savePreset, R"(["Mine"])", [&] (auto r) {
             EXPECT_FALSE (r.hasProperty ("error"));
             EXPECT_EQ (r["current"].toString(), "Mine");
             EXPECT_TRUE (listsPreset (r, "Mine", false));
         } },
        { tovra::page::function::savePreset, "[]", [&] (auto r) {
             EXPECT_TRUE (keysOf (r).endsWith (",name,error"));
             EXPECT_EQ (r["error"].toString(), "Give the preset a name first.");
             EXPECT_EQ (r["current"].toString(), "Mine");
         } },
        { tovra::page::function::savePreset, R"(["Init"])", [&] (auto r) {
             EXPECT_EQ (r["error"].toString(), "\"Init\" is a factory preset name. Pick another.");
             EXPECT_FALSE (listsPreset (r, "Init", false));
         } },
        { tovra::page::function::deletePreset, R"(["Mine"])", [&] (auto r) {
             EXPECT_FALSE (r.hasProperty ("error"));
             EXPECT_FALSE (listsPreset (r, "Mine", false));
         } },
        { tovra::page::function::deletePreset, "[]", [&] (auto r) { EXPECT_EQ (r["error"].toString(), "Only user presets can be deleted."); } },
        { tovra::page::function::revealPresets, "[]", [&] (auto r) {
             EXPECT_TRUE (f.kit.presets.folder().isDirectory());
             EXPECT_EQ (f.revealed, f.kit.presets.folder());
             EXPECT_EQ (r["name"].toString(), "tovra42");
         } },
        { tovra::page::function::toggleAb, "[]", [&] (auto r) { EXPECT_EQ (r["ab"].toString(), "B"); } },
        { tovra::page::function::copyAb, "[]", [&] (auto r) {
             EXPECT_EQ (r["ab"].toString(), "B");
             EXPECT_EQ (f.kit.getSlot (0), f.kit.getSlot (1));
         } },
        { tovra::page::function::resetParam, R"(["cutoff"])", [&] (auto r) {
             EXPECT_EQ (f.plain ("cutoff"), 22000.0f);
             EXPECT_EQ (f.kit.history.undoList().size(), 4u);
             EXPECT_EQ (r["current"].toString(), ""); // "Mine" was deleted
             EXPECT_FALSE ((bool) r["modified"]);
         } },
        { tovra::page::function::resetParam, R"(["cutoff"])", [&] (auto) { EXPECT_EQ (f.kit.history.undoList().size(), 4u); } },
        { tovra::page::function::resetParam, R"(["no_such_id"])", [&] (auto) { EXPECT_EQ (f.kit.history.undoList().size(), 4u); } },
        { tovra::page::function::resetParam, "[]", [&] (auto) { EXPECT_EQ (f.kit.history.undoList().size(), 4u); } },
        { tovra::page::function::setZoom, "[125]", [&] (auto r) {
             EXPECT_EQ ((int) r["zoom"], 100);
             EXPECT_EQ (f.size(), "936x560");
         } },
        { tovra::page::function::setZoom, "[150]", [&] (auto r) {
             EXPECT_EQ ((int) r["zoom"], 150);
             EXPECT_EQ (f.size(), "1404x840");
         } },
        { tovra::page::function::setEditorSize, "[600, 400]", [&] (auto) { EXPECT_EQ (f.size(), "1404x840"); } },
        { tovra::page::function::setZoom, R"(["200"])", [&] (auto r) { EXPECT_EQ ((int) r["zoom"], 150); } },
        { tovra::page::function::kitState, "[]", [&] (auto r) { EXPECT_EQ (r["presets"].size(), 16); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.name) + " " + row.params);
        row.check (f.call (row.name, row.params));
    }

    // A file written outside the program shows once the list is asked for again, a user preset of a
    // factory preset's name listed twice.
    int size = 0;
    const auto* init = BinaryData::getNamedResource ("_01Init_jixpreset", size);
    ASSERT_TRUE (f.kit.presets.fileFor ("Init").replaceWithData (init, (size_t) size));
    const auto state = f.call (tovra::page::function::kitState);
    EXPECT_TRUE (listsPreset (state, "Init", true));
    EXPECT_TRUE (listsPreset (state, "Init", false));
}

// A listed preset that no longer loads (spoilt, a folder or gone since the list was made) changes
// nothing and the reply says which and why, from the one read that found it so, with the list made afresh; a factory preset loads whatever the user
// file of its name holds, and no name loads nothing and says nothing.
TEST (WebBridge, LoadSaysWhyAListedPresetDoesNotLoad)
{
    BridgeFixture f (jix::WindowMode::zoom);
    f.processor.setPlain ("cutoff", 1234.0f);
    ASSERT_EQ (f.kit.presets.save ("Good"), "");
    juce::MemoryBlock good;
    ASSERT_TRUE (f.kit.presets.fileFor ("Good").loadFileAsData (good));

    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> spoil; // after the list was made
        const char* error;                             // nullptr: none
        bool loads;
        float cutoff;
        bool listedAfter;
    };
    const auto rewrite = [] (const juce::String& text) {
        return [text] (const juce::File& file) { ASSERT_TRUE (file.replaceWithText (text)); };
    };
    const auto truncate = [&good] (const juce::File& file) { ASSERT_TRUE (file.replaceWithData (good.getData(), good.getSize() / 2)); };
    const auto remove = [] (const juce::File& file) { ASSERT_TRUE (file.deleteFile()); };
    const auto endless = [] (const juce::File& file) {
        ASSERT_TRUE (file.deleteFile());
        ASSERT_EQ (::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
    };
    const auto folder = [] (const juce::File& file) {
        ASSERT_TRUE (file.deleteFile());
        ASSERT_TRUE (file.createDirectory().wasOk());
    };
    const auto lock = [] (const juce::File& file) { ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0); };
    const auto keep = [] (const juce::File&) {};

    Openings opened (f.kit.presets.folder());
    std::vector<Case> cases = {
        { "Truncated", truncate, "\"Truncated\" isn't a valid preset file.", false, 900.0f, true },
        { "Elsewhere", rewrite (R"(<?xml version="1.0"?><PluginState><Param id="cutoff" value="333"/></PluginState>)"),
          "\"Elsewhere\" isn't a valid preset file.", false, 900.0f, true },
        { "Endless", endless, "\"Endless\" isn't a valid preset file.", false, 900.0f, true },
        { "Gone", remove, "\"Gone\" is no longer in the presets folder.", false, 900.0f, false },
        { "Folder", folder, "\"Folder\" isn't a valid preset file.", false, 900.0f, false },
        { "Good", keep, nullptr, true, 1234.0f, true },
        { "Fog Bank", rewrite ("garbage <<<"), nullptr, true, 3000.0f, true },
        { "", keep, nullptr, false, 900.0f, false },
    };
    // Root reads a file whatever its permissions say.
    if (::geteuid() != 0)
        cases.push_back ({ "Locked", lock, "\"Locked\" can't be read.", false, 900.0f, true });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (f.kit.loadPreset ("Deep Field"));
        const auto file = f.kit.presets.fileFor (c.name);
        if (juce::String (c.name).isNotEmpty())
        {
            ASSERT_TRUE (file.replaceWithData (good.getData(), good.getSize()));
            ASSERT_TRUE (listsPreset (f.call (tovra::page::function::kitState), c.name, false));
        }
        c.spoil (file);
        const auto undoSteps = f.kit.history.undoList().size();

        opened.count (file);
        const auto reply = f.call (tovra::page::function::loadPreset, juce::JSON::toString (juce::Array<juce::var> { c.name }).toRawUTF8());
        // The reason is the one read's: a file read twice could say another thing the second time.
        EXPECT_LE (opened.count (file), 1);
        if (c.error != nullptr)
            EXPECT_EQ (reply["error"].toString(), juce::String (c.error));
        else
            EXPECT_FALSE (reply.hasProperty ("error")) << reply["error"].toString();
        EXPECT_EQ (reply["current"].toString(), c.loads ? c.name : "Deep Field");
        EXPECT_EQ (f.plain ("cutoff"), c.cutoff);
        EXPECT_EQ (f.kit.history.undoList().size(), undoSteps + (c.loads ? 1 : 0));
        EXPECT_EQ (listsPreset (reply, c.name, false), c.listedAfter);
    }
}

// A kit call whose text can't be read (a lone surrogate, escaped as the page's JSON.stringify writes
// it, or bytes that aren't UTF-8 in the browser program's frame) is answered with the kit state and
// why, and changes nothing: no preset saved under a name made of what was left, none loaded, deleted
// or reset.
TEST (WebBridge, EveryKitCallWithUnreadableTextIsAnsweredWithWhy)
{
    BridgeFixture f (jix::WindowMode::zoom);
    ASSERT_EQ (f.kit.presets.save ("x"), "");
    ASSERT_TRUE (f.kit.loadPreset ("Deep Field"));
    f.processor.setPlain ("cutoff", 1234.0f);
    const auto presetFiles = [&f] { return f.kit.presets.folder().findChildFiles (juce::File::findFilesAndDirectories, false).size(); };
    const auto filesBefore = presetFiles();
    const auto steps = f.kit.history.undoList().size();

    const char* const texts[] = {
        R"("\ud800x")", // a lone high surrogate
        R"("x\udc00")", // a lone low one
        R"("\udc00\ud800")",
        "\"\xffx\"",         // a byte that is never UTF-8
        "\"x\xed\xa0\x80\"", // a surrogate written as bytes
        "\"\xe2\x82\"",      // a character cut short
    };
    const char* const functions[] = { tovra::page::function::loadPreset, tovra::page::function::savePreset,
                                      tovra::page::function::deletePreset, tovra::page::function::resetParam,
                                      tovra::page::function::stepPreset, tovra::page::function::setZoom };
    for (const auto* text : texts)
        for (const auto* name : functions)
        {
            SCOPED_TRACE (juce::String (name) + " " + gate::readableText (text, std::strlen (text)));
            const auto reply = f.page->callWithArguments (name, "[" + std::string (text) + "]");
            EXPECT_EQ (reply["error"].toString(), tovra::page::refusal::unreadableKitText);
            EXPECT_EQ (reply["current"].toString(), "Deep Field");
            EXPECT_EQ (f.plain ("cutoff"), 1234.0f);
            EXPECT_EQ (f.kit.history.undoList().size(), steps);
            EXPECT_EQ (presetFiles(), filesBefore);
            EXPECT_EQ ((int) reply["zoom"], 100);
        }
}

// The real handler: xdg-open on the folder, here a stand-in on PATH that notes its arguments; with
// no setsid on PATH it is started directly. The folder's path, quotes, `$` and spaces and all,
// arrives as its one argument, and the opener is reaped once it has ended. Without an opener, the
// page is told.
TEST (WebBridge, RevealPresetsRunsTheFileManagerOnTheFolder)
{
    BridgeFixture f (jix::WindowMode::zoom);
    tovra::editor::revealFolder = f.previousReveal;

    const testsupport::BinFolder bin;
    const auto noted = bin.folder.getChildFile ("noted");
    const auto opener = bin.program ("xdg-open", "printf '%s|%s' \"$#\" \"$1\" > '" + noted.getFullPathName() + ".part' && /bin/mv '" + noted.getFullPathName() + ".part' '" + noted.getFullPathName() + "'");
    ASSERT_TRUE (opener.existsAsFile());
    const auto shellMade = bin.folder.getChildFile ("made-by-a-shell").getFullPathName();
    const auto config = bin.folder.getChildFile ("it's a \"config\" $HOME $(touch " + shellMade + ") `touch " + shellMade + "`");
    testsupport::ScopedEnv configEnv ("XDG_CONFIG_HOME", config.getFullPathName());

    juce::var reply;
    {
        testsupport::ScopedEnv path ("PATH", bin.folder.getFullPathName());
        reply = f.call (tovra::page::function::revealPresets);
    }
    EXPECT_EQ (reply["name"].toString(), "tovra42");
    EXPECT_FALSE (reply.hasProperty ("error"));
    EXPECT_TRUE (f.kit.presets.folder().isDirectory());
    EXPECT_TRUE (f.kit.presets.folder().isAChildOf (config));

    // The opener runs in a process of its own: wait for its note, then for it to be reaped.
    ASSERT_TRUE (testsupport::runMessagesUntil ([&] { return noted.existsAsFile(); }));
    EXPECT_EQ (noted.loadFileAsString(), "1|" + f.kit.presets.folder().getFullPathName());
    EXPECT_FALSE (juce::File (shellMade).exists());
    EXPECT_TRUE (testsupport::runMessagesUntil ([] { return testsupport::childrenOfThisProcess ("xdg-open").all == 0; }));
    EXPECT_EQ (testsupport::childrenOfThisProcess ("xdg-open").zombies, 0);

    // No xdg-open at all: the reply carries the error the page shows.
    ASSERT_TRUE (opener.deleteFile());
    {
        testsupport::ScopedEnv path ("PATH", bin.folder.getFullPathName());
        reply = f.call (tovra::page::function::revealPresets);
    }
    EXPECT_EQ (reply["error"].toString(), "Can't open the presets folder: xdg-open was not found.");
    EXPECT_EQ (reply["name"].toString(), "tovra42");
}

TEST (WebBridge, EditorSizeInEachWindowMode)
{
    struct Case
    {
        int mode;
        const char* params;
        const char* size;
    };
    const Case cases[] = {
        { jix::WindowMode::resizable, "[100, 100]", "520x340" },
        { jix::WindowMode::resizable, "[4000, 4000]", "1600x1000" },
        { jix::WindowMode::resizable, "[]", "520x340" },
        { jix::WindowMode::resizable, "[700, 500]", "700x500" },
        { jix::WindowMode::resizable, R"(["700", 500])", "520x500" },
        { jix::WindowMode::fixed, "[700, 500]", "936x560" },
        { jix::WindowMode::zoom, "[700, 500]", "936x560" },
    };
    for (const auto& c : cases)
    {
        BridgeFixture f (c.mode);
        f.call (tovra::page::function::setEditorSize, c.params);
        EXPECT_EQ (f.size(), c.size) << c.mode << " " << c.params;
        // Zoom belongs to zoom windows only.
        EXPECT_EQ ((int) f.call (tovra::page::function::setZoom, "[150]")["zoom"], c.mode == jix::WindowMode::zoom ? 150 : 100);
    }
}

TEST (WebBridge, ServesOnlyThePage)
{
    int size = 0;
    int none = -1;
    ASSERT_NE (PageData::getNamedResource ("index_html", size), nullptr);
    EXPECT_EQ (PageData::getNamedResource ("index.html", none), nullptr);
    EXPECT_EQ (none, 0);

    for (const auto* path : { "/", "/index.html" })
    {
        const auto resource = tovra::editor::pageResource (path);
        ASSERT_TRUE (resource.has_value()) << path;
        EXPECT_EQ (resource->mimeType, "text/html");
        EXPECT_EQ (resource->data.size(), (size_t) size);
    }
    for (const auto* path : { "", "/INDEX.html", "/Index.html", "/index.html?x=1", "/favicon.ico", "/../index.html", "index.html" })
        EXPECT_FALSE (tovra::editor::pageResource (path).has_value()) << path;

    // The browser shows the page with the shim in front of JUCE's frontend script.
    BridgeFixture f (jix::WindowMode::zoom);
    EXPECT_TRUE (f.page->document.isEmpty());
    f.browser->goToURL ("juce://juce.backend/favicon.ico");
    f.browser->goToURL ("https://example.com/");
    EXPECT_TRUE (f.page->document.isEmpty());
    f.browser->goToURL (webview::WebBrowserComponent::getResourceProviderRoot());
    const int shim = f.page->document.indexOf ("window.__JUCE__ = {");
    const int frontend = f.page->document.indexOf ("var Juce");
    EXPECT_GE (shim, 0);
    EXPECT_GT (frontend, shim);
    EXPECT_TRUE (f.page->document.contains ("\"__juce__functions\": [\"jix_kitState\", \"jix_loadPreset\""));
}

TEST (WebBridge, KitStateEventOnlyOnChangeAndOnlyWhileVisible)
{
    BridgeFixture f (jix::WindowMode::zoom);
    auto pushed = [&f] { return f.page->eventsNamed (tovra::page::event::kitState).size(); };

    f.bridge.sendKitState();
    EXPECT_EQ (pushed(), 1u);
    f.bridge.sendKitState();
    EXPECT_EQ (pushed(), 1u);

    f.processor.setPlain ("cutoff", 900.0f); // modified now
    f.browser->setVisible (false);
    f.bridge.sendKitState();
    EXPECT_EQ (pushed(), 1u);
    // Not taken as sent while hidden: the page hears of it once shown, or would hold it stale.
    f.browser->setVisible (true);
    f.bridge.sendKitState();
    ASSERT_EQ (pushed(), 2u);
    EXPECT_TRUE ((bool) f.page->eventsNamed (tovra::page::event::kitState).back()["modified"]);

    f.kit.toggleAb();
    f.bridge.sendKitState();
    ASSERT_EQ (pushed(), 3u);
    EXPECT_EQ (f.page->eventsNamed (tovra::page::event::kitState).back()["ab"].toString(), "B");

    f.bridge.setBrowser (nullptr);
    f.kit.toggleAb();
    f.bridge.sendKitState();
    EXPECT_EQ (pushed(), 3u);
}
