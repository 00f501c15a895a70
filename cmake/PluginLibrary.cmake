# The plug-in's library, the shared-code target `tovra42` that both wrappers link: the editor and
# the web-view layer on top of the engine, plus the two JUCE modules only the wrappers and the
# editor need (devices for the standalone player, audio_utils for its holder). Only their own
# sources are added: their dependencies are the engine's JUCE objects.
# The files directly in the two folders: the browser program in webview/program/ is a program of
# its own (below), not part of the library.
file(GLOB TOVRA42_PLUGIN_SOURCES CONFIGURE_DEPENDS editor/*.cpp webview/*.cpp)
target_sources(tovra42 PRIVATE ${TOVRA42_PLUGIN_SOURCES})
foreach(module juce_audio_devices juce_audio_utils)
    get_target_property(module_sources ${module} INTERFACE_SOURCES)
    target_sources(tovra42 PRIVATE ${module_sources})
    target_compile_definitions(tovra42 PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_link_libraries(tovra42
    PRIVATE
        juce::pkgconfig_juce_audio_devices_LINUX_DEPS
    PUBLIC
        tovra42_engine
        tovra42_page)

# The editor's browser: our own small WebKitGTK program, linked against the versioned libraries at
# build time, started by the editor and embedded into its window. It is shipped beside the module
# that starts it: inside the VST3 bundle beside the plug-in's .so, and beside the standalone program.
pkg_check_modules(WEBVIEW_PROGRAM REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.0)
add_executable(tovra42_webview webview/program/Main.cpp)
set_target_properties(tovra42_webview PROPERTIES OUTPUT_NAME tovra42-webview)
target_link_libraries(tovra42_webview PRIVATE PkgConfig::WEBVIEW_PROGRAM)
# It shares the frames' header (webview/FrameFormat.h, no JUCE) with the editor.
target_include_directories(tovra42_webview PRIVATE ${CMAKE_SOURCE_DIR})

# Puts the browser program beside the file a target builds (a program linking the plug-in's library):
# when that target is linked, and on every build after the program changed.
function(tovra42_place_webview target)
    set(copy COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>
             COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tovra42_webview> $<TARGET_FILE_DIR:${target}>/)
    add_dependencies(${target} tovra42_webview)
    add_custom_command(TARGET ${target} POST_BUILD ${copy} VERBATIM)
    add_custom_target(${target}_webview ALL ${copy} DEPENDS tovra42_webview VERBATIM)
endfunction()
tovra42_place_webview(tovra42_VST3)
tovra42_place_webview(tovra42_Standalone)
# The standalone's own entry checks for a display before JUCE's standalone application starts.
target_sources(tovra42_Standalone PRIVATE standalone/Main.cpp)
target_compile_definitions(tovra42_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1)
