# The headless engine library: the kit's C++, the engine, the patch library, the platform layer and
# the input gate, with the JUCE modules they need compiled once, here. Tests and benchmarks of
# these link only this library; nothing in it opens a window or links WebKit or GTK.
file(GLOB_RECURSE TOVRA42_ENGINE_SOURCES CONFIGURE_DEPENDS
    kit/*.cpp engine/*.cpp platform/*.cpp gate/*.cpp)
add_library(tovra42_engine STATIC ${TOVRA42_ENGINE_SOURCES})
# One set of JUCE settings for every JUCE object and every source of ours in a binary: the engine's
# JUCE modules are compiled with the plug-in target's own definitions (the JUCE options above and
# the plug-in's identity and formats that JUCE adds), because the plug-in links these very objects
# instead of compiling its own. JUCE_SHARED_CODE only concerns the plug-in client code.
get_target_property(TOVRA42_JUCE_DEFINITIONS tovra42 COMPILE_DEFINITIONS)
list(FILTER TOVRA42_JUCE_DEFINITIONS EXCLUDE REGEX "^JUCE_SHARED_CODE")
target_compile_definitions(tovra42_engine PUBLIC ${TOVRA42_JUCE_DEFINITIONS})

# juce_audio_processors declares juce_gui_extra (and so juce_gui_basics and juce_graphics, which
# reads images through the system's libpng and libjpeg) as dependencies in JUCE 7, so their code
# is compiled here too, with JUCE's browser off as the plug-in has it (no GTK or WebKit headers).
target_link_libraries(tovra42_engine
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_data_structures
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::CODECS
        PkgConfig::EXPAT
        nlohmann_json::nlohmann_json
    PUBLIC
        tovra42_presets
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
# What links the engine sees the JUCE headers and module settings it was built with, without
# compiling JUCE again.
target_include_directories(tovra42_engine PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(tovra42_engine INTERFACE $<TARGET_PROPERTY:tovra42_engine,INCLUDE_DIRECTORIES>)
target_compile_definitions(tovra42_engine INTERFACE $<TARGET_PROPERTY:tovra42_engine,COMPILE_DEFINITIONS>)
# Built as the plug-in's own code was: position independent, symbols hidden.
set_target_properties(tovra42_engine PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
# juce_gui_basics from our patched copy (cmake/JucePatches.cmake): its display probes run through
# platform/ChildProcesses.
set_target_properties(tovra42_engine PROPERTIES TOVRA42_PATCHED_GUI_BASICS ON)
