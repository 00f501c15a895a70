# The 16 factory presets, embedded in this order as the resource table BinaryData.
set(TOVRA42_FACTORY_PRESETS
    kit/presets/01-Init.jixpreset kit/presets/02-Tovra.jixpreset kit/presets/03-Slow-Tide.jixpreset
    kit/presets/04-Glass-Choir.jixpreset kit/presets/05-Night-Organ.jixpreset kit/presets/06-Deep-Field.jixpreset
    kit/presets/07-Fog-Bank.jixpreset kit/presets/08-Starfield.jixpreset kit/presets/09-Pulse-Engine.jixpreset
    kit/presets/10-Ember-Keys.jixpreset kit/presets/11-Hollow-Reed.jixpreset kit/presets/12-Black-Monolith.jixpreset
    kit/presets/13-Ghost-Light.jixpreset kit/presets/14-Silk-and-Frost.jixpreset kit/presets/15-Firefly-Echo.jixpreset
    kit/presets/16-Nebula-Drift.jixpreset)
list(TRANSFORM TOVRA42_FACTORY_PRESETS PREPEND ${CMAKE_SOURCE_DIR}/)
juce_add_binary_data(tovra42_presets NAMESPACE BinaryData HEADER_NAME BinaryData.h SOURCES ${TOVRA42_FACTORY_PRESETS})
# JUCE's generator reruns only when its list of files changes, not their contents (cmake/Page.cmake does
# the same for the page): an edited preset reaches BinaryData only through this.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_tovra42_presets/JuceLibraryCode/BinaryData1.cpp
    APPEND DEPENDS ${TOVRA42_FACTORY_PRESETS})
set_target_properties(tovra42_presets PROPERTIES POSITION_INDEPENDENT_CODE ON)
