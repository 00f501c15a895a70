#pragma once

// Every name the page and the native side speak by, once: the native functions the page calls and
// the events either side sends. The page's copy is written from this file by the page build, so
// keep to one `inline constexpr const char* name = "text";` per line.
namespace tovra::page
{
// Native functions the page calls (JUCE's "__juce__invoke").
namespace function
{
inline constexpr const char* getPatches = "tovra_get_patches";
inline constexpr const char* getMessages = "tovra_get_messages";
inline constexpr const char* getOutline = "tovra_get_outline";
inline constexpr const char* pickPatch = "tovra_pick_patch";
inline constexpr const char* stepPatch = "tovra_step_patch";
inline constexpr const char* randomize = "tovra_randomize";
inline constexpr const char* openWebsite = "tovra_open_website";
inline constexpr const char* kitState = "jix_kitState";
inline constexpr const char* loadPreset = "jix_loadPreset";
inline constexpr const char* stepPreset = "jix_stepPreset";
inline constexpr const char* savePreset = "jix_savePreset";
inline constexpr const char* deletePreset = "jix_deletePreset";
inline constexpr const char* revealPresets = "jix_revealPresets";
inline constexpr const char* undo = "jix_undo";
inline constexpr const char* redo = "jix_redo";
inline constexpr const char* toggleAb = "jix_toggleAb";
inline constexpr const char* copyAb = "jix_copyAb";
inline constexpr const char* resetParam = "jix_resetParam";
inline constexpr const char* setEditorSize = "jix_setEditorSize";
inline constexpr const char* setZoom = "jix_setZoom";
} // namespace function

// Events the native side sends to the page.
namespace event
{
inline constexpr const char* playheads = "tovra_playheads";
inline constexpr const char* lfo = "tovra_lfo";
inline constexpr const char* envelopes = "tovra_envelopes";
inline constexpr const char* outline = "tovra_outline";
inline constexpr const char* patches = "tovra_patches";
inline constexpr const char* messages = "tovra_messages";
inline constexpr const char* kitState = "jix_kitState";
} // namespace event

// Events the page sends to the native side.
namespace pageEvent
{
inline constexpr const char* pageReady = "tovra_page_ready";
inline constexpr const char* lfoShown = "tovra_lfo_shown";
} // namespace pageEvent
} // namespace tovra::page
