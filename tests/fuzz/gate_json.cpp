// The JSON gate against what it guards: whatever text it passes, JUCE's reader must read into the
// same structure that nlohmann/json saw (JUCE's own refusals aside), so no text can look one way to
// the gate and another way to JUCE.
#include "gate/JsonGate.h"
#include "gate/TextGate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace tovra;

namespace
{
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

bool hasCharacterBeyondTheBasicPlane (const std::string& s)
{
    for (const auto c : s)
        if ((unsigned char) c >= 0xf0)
            return true;
    return false;
}

// JUCE 7 reads an escaped surrogate pair as two characters, nlohmann joins them; a character
// written as it is stays one character in both. Where a text mixes the two, either form may differ.
bool sameString (const juce::String& fromJuce, const std::string& fromGate)
{
    return fromJuce.toStdString() == fromGate || hasCharacterBeyondTheBasicPlane (fromGate);
}

// The key JUCE would have made if every character beyond the basic plane had come as an escaped pair.
juce::Identifier pairedKey (const std::string& key)
{
    juce::String out;
    const auto written = juce::String::fromUTF8 (key.data(), (int) key.size());
    for (auto p = written.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        if (c > 0xffff)
            out << juce::String::charToString ((juce::juce_wchar) (0xd800 + ((c - 0x10000) >> 10)))
                << juce::String::charToString ((juce::juce_wchar) (0xdc00 + ((c - 0x10000) & 0x3ff)));
        else
            out << juce::String::charToString ((juce::juce_wchar) c);
    }
    return juce::Identifier (out);
}

bool same (const juce::var& v, const Json& j)
{
    switch (j.type())
    {
        case Json::value_t::null: return v.isVoid();
        case Json::value_t::boolean: return v.isBool() && (bool) v == j.get<bool>();
        case Json::value_t::number_integer: return (v.isInt() || v.isInt64()) && (juce::int64) v == j.get<std::int64_t>();
        case Json::value_t::number_unsigned: return (v.isInt() || v.isInt64()) && (juce::int64) v == (juce::int64) j.get<std::uint64_t>();
        case Json::value_t::number_float: return v.isDouble(); // JUCE keeps 18 digits and has its own exponent rules
        case Json::value_t::string: return v.isString() && sameString (v.toString(), j.get<std::string>());
        case Json::value_t::array:
        {
            auto* array = v.getArray();
            if (array == nullptr || (size_t) array->size() != j.size())
                return false;
            for (int i = 0; i < array->size(); ++i)
                if (! same (array->getReference (i), j[(size_t) i]))
                    return false;
            return true;
        }
        case Json::value_t::object:
        {
            auto* object = v.getDynamicObject();
            if (object == nullptr || (size_t) object->getProperties().size() != j.size())
                return false;
            for (const auto& [key, value] : j.items())
            {
                const juce::Identifier asWritten (juce::String::fromUTF8 (key.data(), (int) key.size()));
                const auto name = object->hasProperty (asWritten) ? asWritten : pairedKey (key);
                if (! object->hasProperty (name))
                {
                    if (hasCharacterBeyondTheBasicPlane (key))
                        continue; // both forms in one key
                    return false;
                }
                if (! same (object->getProperty (name), value))
                    return false;
            }
            return true;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
        default: return false;
    }
}

// What JUCE refuses by its own rules among texts that are JSON.
bool juceMayRefuse (const std::string& text, const Json& j)
{
    if (! j.is_object() && ! j.is_array())
        return true;                                     // it reads only objects and arrays at the top
    return text.rfind ("\xef\xbb\xbf", 0) == 0           // nor does it skip a byte order mark
           || text.find ("\\u0000") != std::string::npos // a zero character ends its strings
           || text.find ("\"\"") != std::string::npos;   // an empty member name is no identifier
}

// Whether a string JUCE's reader made holds a surrogate that isn't half of a pair (JUCE writes each
// half of an escaped pair as a character of its own).
bool holdsLoneSurrogate (const juce::var& v)
{
    if (v.isString())
    {
        juce::juce_wchar previous = 0;
        for (auto p = v.toString().getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            const bool low = c >= 0xdc00 && c <= 0xdfff;
            if ((low && ! (previous >= 0xd800 && previous <= 0xdbff)) || (previous >= 0xd800 && previous <= 0xdbff && ! low))
                return true;
            previous = low ? 0 : c;
        }
        return previous >= 0xd800 && previous <= 0xdbff;
    }
    if (auto* array = v.getArray())
        return std::any_of (array->begin(), array->end(), holdsLoneSurrogate);
    if (auto* object = v.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (holdsLoneSurrogate (property.value))
                return true;
    return false;
}

// The bytes as the browser program's frames are read: always UTF-8, read as the strict reading reads
// them wherever that one passes, and otherwise with no lone surrogate handed on: a string that held
// one, or bytes that aren't UTF-8, reads as unreadable.
void readAsAFrame (const uint8_t* data, size_t size)
{
    const auto text = gate::jsonText (data, size);
    if (! gate::isUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        __builtin_trap();
    juce::var kept, strict;
    const auto keeping = gate::parseJsonKeepingUnreadable (text, gate::JsonBudget {}, kept);
    if (gate::parseJson (text, gate::JsonBudget {}, strict).wasOk()
        && (keeping.failed() || juce::JSON::toString (kept, true) != juce::JSON::toString (strict, true)))
        __builtin_trap();
    if (keeping.wasOk() && holdsLoneSurrogate (kept))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    readAsAFrame (data, size);
    const auto text = gate::textFileString (data, size);
    if (gate::checkJson (text, 32).failed() || text.trim().isEmpty())
        return 0;

    // The gate's view, built the same way it reads: stopping after the first value.
    const std::string bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    Json fromGate;
    nlohmann::detail::json_sax_dom_parser<Json> builder (fromGate, false);
    if (! Json::sax_parse (bytes, &builder, nlohmann::json::input_format_t::json, false))
        __builtin_trap(); // the gate passed what nlohmann refuses

    juce::var fromJuce;
    if (juce::JSON::parse (text, fromJuce).failed())
    {
        if (! juceMayRefuse (bytes, fromGate))
            __builtin_trap();
        return 0;
    }
    if (! same (fromJuce, fromGate))
        __builtin_trap();
    return 0;
}
