/*
 * Reads and writes a patch's patch.json. parsePatchJson parses the text through a depth-limited
 * JSON gate, requires an object, then reads rootNote, fineTuneCents and levelTrimDb, each
 * optional, over PatchValues' defaults. Any wrong type or out-of-range value refuses the whole
 * file, with one failure text for why. writePatchJson writes the three values back in a fixed
 * layout, and formatJsonNumber prints each fraction with the fewest digits that read back as the
 * same double.
 */
#include "engine/patches/PatchJson.h"

#include "engine/FailureText.h"
#include "gate/JsonGate.h"

#include <cmath>
#include <cstdio>

namespace tovra
{
namespace
{
// Keeps the conversion of a whole double to int64 within range; the 0 to 127 check comes later, in
// parsePatchJson.
constexpr double maxWholeRootNote = 9e15;

// A settings file never nests; anything deeper than this is refused before JUCE reads it.
constexpr int maxJsonDepth = 256;

bool hasMember (const juce::var& object, const char* name)
{
    // A var that isn't an object has no DynamicObject, so it has no members.
    auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty (name);
}

bool isJsonNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }
} // namespace

bool readRootNote (const juce::var& object, juce::int64& result, juce::String* error)
{
    static constexpr const char* name = "rootNote";

    // An absent member succeeds and leaves result untouched, so the caller's default stands.
    if (! hasMember (object, name))
        return true;

    const auto& v = object.getDynamicObject()->getProperty (name);

    if (v.isInt() || v.isInt64())
    {
        result = static_cast<juce::int64> (v);
        return true;
    }

    if (v.isDouble())
    {
        const auto d = static_cast<double> (v);

        // 64.0 is read as 64; 64.5 fails the trunc test and NaN and infinity fail isfinite, both
        // reporting "isn't a whole number".
        if (std::isfinite (d) && std::trunc (d) == d && std::abs (d) <= maxWholeRootNote)
        {
            result = static_cast<juce::int64> (d);
            return true;
        }

        storeFailureText (error, juce::String (name) + " isn't a whole number");
        return false;
    }

    // Any other type, a string "64" among them, is refused.
    storeFailureText (error, juce::String (name) + " isn't a number");
    return false;
}

bool readNumber (const juce::var& object, const char* name, double& result, juce::String* error)
{
    if (! hasMember (object, name))
        return true;

    const auto& v = object.getDynamicObject()->getProperty (name);

    if (! isJsonNumber (v))
    {
        storeFailureText (error, juce::String (name) + " isn't a number");
        return false;
    }

    // Whole JSON numbers are accepted too and read as doubles.
    result = static_cast<double> (v);

    if (! std::isfinite (result))
    {
        storeFailureText (error, juce::String (name) + " isn't a finite number");
        return false;
    }

    return true;
}

std::optional<PatchValues> parsePatchJson (const juce::String& text, juce::String* error)
{
    juce::var parsed;
    const auto result = gate::parseJson (text, maxJsonDepth, parsed);

    if (result.failed())
    {
        storeFailureText (error, "patch.json isn't valid JSON: " + result.getErrorMessage());
        return std::nullopt;
    }

    // An array or a bare value at the top level is refused.
    if (! parsed.isObject() || parsed.getDynamicObject() == nullptr)
    {
        storeFailureText (error, "patch.json isn't a JSON object");
        return std::nullopt;
    }

    PatchValues defaults;
    juce::int64 root = defaults.rootNote;
    double cents = defaults.fineTuneCents;
    double trim = defaults.levelTrimDb;

    // The reads short-circuit, so the stored text is the first failing member's.
    if (! readRootNote (parsed, root, error)
        || ! readNumber (parsed, "fineTuneCents", cents, error)
        || ! readNumber (parsed, "levelTrimDb", trim, error))
        return std::nullopt;

    // Checked while still 64-bit, before the narrowing to int, so e.g. 300 is refused rather than
    // cast.
    if (root < PatchValues::minRootNote || root > PatchValues::maxRootNote)
    {
        storeFailureText (error, "rootNote must be 0 to 127");
        return std::nullopt;
    }

    PatchValues values;
    values.rootNote = static_cast<int> (root);
    values.fineTuneCents = cents;
    values.levelTrimDb = trim;

    // isValid judges the fine-tune and trim ranges; rootNote was already checked.
    if (! values.isValid())
    {
        storeFailureText (error, "patch.json values are out of range (fine-tune or trim)");
        return std::nullopt;
    }

    return values;
}

juce::String formatJsonNumber (double x)
{
    // Whole values below 1e15 print as integers, e.g. 2.0 as "2".
    if (std::trunc (x) == x && std::abs (x) < 1e15)
        return juce::String (static_cast<juce::int64> (x));

    auto print = [x] (int precision) {
        char buffer[64] = {};
        std::snprintf (buffer, sizeof (buffer), "%.*g", precision, x);
        // snprintf follows the C locale, which may print a comma for the decimal point; JSON needs
        // a dot.
        return juce::String (buffer).replaceCharacter (',', '.');
    };

    // The first precision that JUCE reads back to the same double wins, e.g. 0.1 stops at "%.1g"
    // with "0.1"; 17 digits is the fallback.
    for (int precision = 1; precision <= 17; ++precision)
    {
        const auto printed = print (precision);
        juce::var parsed;

        if (juce::JSON::parse ("{\"v\": " + printed + "}", parsed).wasOk())
        {
            const auto v = parsed.getProperty ("v", {});

            if (isJsonNumber (v) && static_cast<double> (v) == x)
                return printed;
        }
    }

    return print (17);
}

juce::String writePatchJson (const PatchValues& values)
{
    // The member order and the two-space indent are fixed; rootNote is already an int and needs no
    // formatting.
    return "{\n"
           "  \"rootNote\": "
           + juce::String (values.rootNote) + ",\n"
                                              "  \"fineTuneCents\": "
           + formatJsonNumber (values.fineTuneCents) + ",\n"
                                                       "  \"levelTrimDb\": "
           + formatJsonNumber (values.levelTrimDb) + "\n"
                                                     "}\n";
}
} // namespace tovra
