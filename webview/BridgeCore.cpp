/*
 * Carries JUCE's page protocol independently of the transport. Page texts are size-checked and
 * parsed by the gate into a Message, then handed to the listeners registered for their eventId.
 * The "__juce__invoke" event is routed to a named native function whose completion goes back
 * through the emitter as "__juce__complete". The shared alive pointer lets late completions find
 * out whether the bridge still exists. getInitialisationData, makeShim and insertShim build the
 * window.__JUCE__ script that the page must have before JUCE's frontend runs.
 */
#include "webview/BridgeCore.h"

#include "gate/JsonGate.h"

#include <cmath>

namespace tovra::editor::webview
{
const juce::Identifier BridgeCore::invokeEventId { "__juce__invoke" };
const juce::Identifier BridgeCore::completeEventId { "__juce__complete" };

namespace
{
bool isWholeNumber (const juce::var& v)
{
    if (v.isInt() || v.isInt64())
        return true;
    if (! v.isDouble())
        return false;
    const double d = v;
    // The bound is below 2^53 (about 9.007e15), so the double is an exact integer. NaN and
    // infinities are refused, so 3.0 passes while 3.5 and 1e16 do not.
    return std::isfinite (d) && d == std::floor (d) && std::abs (d) < 9.0e15;
}

juce::var stringArray (const std::vector<juce::Identifier>& ids)
{
    juce::Array<juce::var> names;
    for (const auto& id : ids)
        names.add (id.toString());
    return names;
}
} // namespace

juce::String quoteForScript (const juce::String& text)
{
    static const char* const hex = "0123456789abcdef";
    // The buffer is sized to the input plus a little because most characters are copied as they
    // are.
    juce::MemoryOutputStream out (text.getNumBytesAsUTF8() + 16);
    out.writeByte ('"');
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto start = p;
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            // "</script" must never appear in a document's inline script.
            case '<': out << "\\x3c"; break;
            default:
                if (c < 0x20 || c == 0x2028 || c == 0x2029)
                {
                    out << "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4)
                        out.writeByte (hex[(c >> shift) & 15]);
                }
                else
                    out.write (start.getAddress(), (size_t) (p.getAddress() - start.getAddress()));
        }
    }
    out.writeByte ('"');
    return out.toUTF8();
}

BridgeCore::Message BridgeCore::read (const juce::String& text)
{
    Message message;
    // The length is checked in UTF-8 bytes before any parsing, so a text over 1,048,576 bytes
    // costs nothing to refuse.
    if (text.getNumBytesAsUTF8() > (size_t) maxMessageBytes)
    {
        message.problem = "longer than " + juce::String (maxMessageBytes) + " bytes";
        return message;
    }
    // A string the page can't have meant (a lone surrogate) is read as unreadable, not the message:
    // a call holding one is still answered, by its function's refusal.
    const auto result = gate::parseJsonKeepingUnreadable (text, gate::JsonBudget { maxDepth, maxMembersPerObject, maxValues }, message.value);
    if (result.failed())
        message.problem = result.getErrorMessage();
    return message;
}

juce::String describeMessage (const juce::String& text)
{
    return describeMessage (text, BridgeCore::read (text));
}

juce::String describeMessage (const juce::String& text, const BridgeCore::Message& message)
{
    if (message.problem.isNotEmpty())
        return "unreadable (" + message.problem + ") " + quoteForScript (text.substring (0, 80));

    auto line = message.value.getProperty ("eventId", {}).toString();
    const auto name = message.value.getProperty ("payload", {}).getProperty ("name", {});
    // Only a string name is added, so an invocation reads as its eventId followed by the
    // function's name, and other events show just their eventId.
    if (name.isString())
        line << " " << name.toString();
    return line;
}

BridgeCore::BridgeCore (std::vector<std::pair<juce::Identifier, Function>> functionList,
                        std::vector<std::pair<juce::Identifier, Listener>> listenerList,
                        std::vector<std::pair<juce::String, juce::var>> data,
                        Emitter emitterToUse)
    : initialisationData (std::move (data)), emitter (std::move (emitterToUse)), alive (std::make_shared<BridgeCore*> (this))
{
    for (auto& [name, function] : functionList)
    {
        // A name given twice keeps its first place in the order, but the later function replaces
        // the earlier one.
        if (functions.find (name) == functions.end())
            functionOrder.push_back (name);
        functions[name] = std::move (function);
    }

    if (! functions.empty())
    {
        // The invoke listener is registered first and only when there are functions, so
        // "__juce__invoke" is not advertised without something to call. Listeners that the list
        // adds for that ID run after it.
        listenerOrder.push_back (invokeEventId);
        listeners[invokeEventId].push_back ([this] (const juce::var& payload) { handleInvoke (payload); });
    }

    for (auto& [eventId, listener] : listenerList)
    {
        if (listeners.find (eventId) == listeners.end())
            listenerOrder.push_back (eventId);
        // Listeners for the same eventId accumulate and are called in the order given.
        listeners[eventId].push_back (std::move (listener));
    }
}

BridgeCore::~BridgeCore()
{
    *alive = nullptr;
}

void BridgeCore::handleMessage (const juce::String& text)
{
    handleMessage (read (text));
}

void BridgeCore::handleMessage (const Message& read)
{
    if (read.problem.isNotEmpty())
    {
        // dropped counts every refused message without telling the page; getDroppedMessageCount
        // exposes it.
        ++dropped;
        return;
    }

    const auto& message = read.value;
    const auto eventIdText = message.getProperty ("eventId", {});
    auto* object = message.getDynamicObject();

    // The payload has to be present, but it may be any value; only the eventId has to be a
    // non-empty string.
    if (object == nullptr || ! eventIdText.isString() || eventIdText.toString().isEmpty()
        || ! object->hasProperty ("payload"))
    {
        ++dropped;
        return;
    }

    const auto found = listeners.find (juce::Identifier (eventIdText.toString()));
    if (found == listeners.end())
    {
        ++dropped;
        return;
    }

    // A listener may add to the list of another event, never to its own: copy before calling.
    const auto payload = object->getProperty ("payload");
    const auto eventListeners = found->second;
    for (const auto& listener : eventListeners)
        listener (payload);
}

void BridgeCore::handleInvoke (const juce::var& invocation)
{
    const auto name = invocation.getProperty ("name", {});
    const auto params = invocation.getProperty ("params", {});
    const auto resultId = invocation.getProperty ("resultId", {});

    // A call with a bad shape or an unknown name is dropped without any "__juce__complete" being
    // sent.
    if (! name.isString() || name.toString().isEmpty() || ! params.isArray() || ! isWholeNumber (resultId))
    {
        ++dropped;
        return;
    }

    const auto found = functions.find (juce::Identifier (name.toString()));
    if (found == functions.end())
    {
        ++dropped;
        return;
    }

    // Only a weak reference is captured, so a completion stored by the function does not keep the
    // bridge's alive pointer alive.
    const std::weak_ptr<BridgeCore*> weak = alive;
    found->second (*params.getArray(), [weak, resultId] (juce::var result) {
        auto deliver = [weak, resultId, result] {
            if (auto core = weak.lock(); core != nullptr && *core != nullptr)
                (*core)->complete (resultId, result);
        };
        // A completion may come from any thread; off the message thread it is posted there so that
        // emitter and complete always run on it.
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            deliver();
        else
            juce::MessageManager::callAsync (deliver);
    });
}

void BridgeCore::complete (juce::var resultId, const juce::var& result)
{
    auto* object = new juce::DynamicObject();
    // resultId goes back exactly as the page sent it, as an int or a whole-numbered double.
    object->setProperty ("promiseId", resultId);
    object->setProperty ("result", result);
    emitter (completeEventId, juce::var (object));
}

juce::var BridgeCore::getInitialisationData() const
{
    std::map<juce::String, juce::Array<juce::var>> extra;
    std::vector<juce::String> extraOrder;
    for (const auto& [key, value] : initialisationData)
    {
        if (extra.find (key) == extra.end())
            extraOrder.push_back (key);
        // Repeated keys gather into one array in first-seen order: ("a",1), ("b",2), ("a",3) give
        // a: [1, 3] and b: [2].
        extra[key].add (value);
    }

    auto* object = new juce::DynamicObject();
    // The platform is always reported as "linux", and the slider, toggle and combo box lists are
    // always empty.
    object->setProperty ("__juce__platform", juce::Array<juce::var> { "linux" });
    object->setProperty ("__juce__functions", stringArray (functionOrder));
    object->setProperty ("__juce__registeredGlobalEventIds", stringArray (listenerOrder));
    for (const auto* key : { "__juce__sliders", "__juce__toggles", "__juce__comboBoxes" })
        object->setProperty (key, juce::Array<juce::var>());
    for (const auto& key : extraOrder)
        object->setProperty (juce::Identifier (key), extra[key]);
    return juce::var (object);
}

juce::String BridgeCore::makeShim (const juce::String& postMessageFunction) const
{
    const auto data = juce::JSON::toString (getInitialisationData(), true).replace ("<", "\\u003c");
    return "(function () {\n"
           "  \"use strict\";\n"
           "  var post = "
           + postMessageFunction + ";\n"
                                   "  window.__JUCE__ = {\n"
                                   "    initialisationData: "
           + data + ",\n"
                    "    postMessage: function (message) { post(String(message)); }\n"
                    "  };\n"
                    "})();\n";
}

juce::String BridgeCore::insertShim (const juce::String& html, const juce::String& postMessageFunction) const
{
    const auto script = "<script>\n" + makeShim (postMessageFunction) + "</script>";
    const int head = html.indexOfIgnoreCase ("<head");
    const int headEnd = head >= 0 ? html.indexOfChar (head, '>') : -1;
    // A document without a head tag gets the script in front of everything.
    if (headEnd < 0)
        return script + html;
    // For "<html><head lang=x><title>", the script goes right after "<head lang=x>", ahead of any
    // script the head holds.
    return html.substring (0, headEnd + 1) + script + html.substring (headEnd + 1);
}
} // namespace tovra::editor::webview
