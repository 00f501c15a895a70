# Fixes to JUCE that our build carries on Debian's JUCE 7.0.5. Debian's modules stay as they are: the
# files a module's patches change (and its translation unit, which includes them) are copied into the
# build folder, the patches in cmake/juce-patches/ are applied to the copy (each says why, and names
# JUCE's own commit where JUCE has the fix), and the module's translation unit is compiled from the
# copy. A patch that no longer applies, or touches another file of the module, stops the configure.
#
# vst3-shared-run-loop.patch: a view's removal forgot every copy of the host's run loop, so one
# instance's editor closing stopped the editors of the others (JUCE commit 695a518, July 2024).
# vst3-tell-host-on-its-thread.patch: what a host's own controller call on its UI thread moves (its
# program) is told to it before the call returns, within beginEdit and endEdit, with or without a view
# attached, and the plug-in knows not to tell it again; that thread is known by an identity no later
# thread takes (ours; JUCE has none).
# gui-basics-reap-display-probes.patch: JUCE's display code forked dconf and gsettings for the scale
# and theme and never reaped one that took longer than its 200 ms, a zombie of the host's; they start
# through our platform/ChildProcesses now, which reaps them (ours; JUCE has none). It calls into the
# engine, so only the engine (which every target of ours links) compiles juce_gui_basics from the
# copy; the test host's own JUCE stays Debian's.
find_program(TOVRA42_PATCH patch REQUIRED)

get_target_property(juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)

# Copies `files` (relative to JUCE's module `module`) to a scratch folder, applies the patches named
# by `patch_glob` to it, and mirrors the result file by file into <build>/juce-patched/<module>,
# writing only what changed: a configure rebuilds nothing by itself. Patched afresh each configure;
# CMake runs again when a patch or a file it patches changes.
function(tovra42_patch_juce_module module patch_glob)
    set(original ${juce_modules}/${module})
    set(scratch ${CMAKE_BINARY_DIR}/juce-patching/${module})
    set(patched ${CMAKE_BINARY_DIR}/juce-patched/${module})
    file(GLOB patches CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/${patch_glob})

    file(REMOVE_RECURSE ${scratch})
    foreach(file ${ARGN})
        get_filename_component(folder ${scratch}/${file} DIRECTORY)
        file(COPY ${original}/${file} DESTINATION ${folder})
    endforeach()
    file(GLOB_RECURSE copied RELATIVE ${scratch} ${scratch}/*)
    foreach(file ${copied})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${original}/${file})
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})
    foreach(juce_patch ${patches})
        execute_process(
            COMMAND ${TOVRA42_PATCH} --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- -p1
                    -d ${scratch} -i ${juce_patch}
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        # A program that could not be started leaves words instead of an exit status; patch itself
        # exits with 1 when a hunk does not apply, and with 2 when it could not read or make sense of
        # its work.
        if(NOT patch_result MATCHES "^[0-9]+$")
            message(FATAL_ERROR "The patch program ${TOVRA42_PATCH} could not run (${patch_result}), so "
                                "${juce_patch} was not applied. Install GNU patch, or name a working one with "
                                "-DTOVRA42_PATCH=<path>.\n${patch_output}")
        elseif(patch_result EQUAL 1)
            message(FATAL_ERROR "${juce_patch} does not apply to JUCE's ${original}: the JUCE installed is "
                                "not the 7.0.5 it was made for. See whether that JUCE has the fix the patch "
                                "names, and drop or remake the patch.\n${patch_output}")
        elseif(NOT patch_result EQUAL 0)
            message(FATAL_ERROR "${TOVRA42_PATCH} stopped with status ${patch_result} on ${juce_patch}, "
                                "before it could tell whether the patch applies to JUCE's ${original}.\n"
                                "${patch_output}")
        endif()
    endforeach()
    foreach(file ${copied})
        get_filename_component(folder ${patched}/${file} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        file(COPY_FILE ${scratch}/${file} ${patched}/${file} ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE ${scratch})
endfunction()

# The INTERFACE_SOURCES of `target` with `source` in place of JUCE's `original`, stopping the configure
# when the target no longer lists it.
function(tovra42_replace_juce_source target original source)
    get_target_property(sources ${target} INTERFACE_SOURCES)
    list(FIND sources ${original} at)
    if(at EQUAL -1)
        message(FATAL_ERROR "JUCE's ${target} no longer lists ${original}: "
                            "cmake/JucePatches.cmake must learn where it is compiled from.")
    endif()
    list(REMOVE_AT sources ${at})
    list(INSERT sources ${at} ${source})
    set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES ${sources})
endfunction()

# The VST3 wrapper: its translation unit and its VST3/ folder.
set(juce_client ${juce_modules}/juce_audio_plugin_client)
file(GLOB_RECURSE juce_client_vst3 RELATIVE ${juce_client} ${juce_client}/VST3/*)
tovra42_patch_juce_module(juce_audio_plugin_client "vst3-*.patch" juce_audio_plugin_client_VST3.cpp ${juce_client_vst3})

# The wrapper's translation unit from the patched copy. Everything it includes but its own file
# stays Debian's: its includes of the module's other headers ("../utility/...") find no copy beside
# it and resolve through the quote path to Debian's, where the module's headers include them too,
# so that each is read from one place only.
tovra42_replace_juce_source(juce_audio_plugin_client_VST3 ${juce_client}/juce_audio_plugin_client_VST3.cpp
                            ${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)
target_compile_options(juce_audio_plugin_client_VST3 INTERFACE "SHELL:-iquote ${juce_client}/VST3")

# juce_gui_basics: its translation unit and the X11 code it includes. The copy's translation unit
# includes the patched X11 file beside it; every other file of the module it includes resolves through
# the quote path to Debian's. Only a target with TOVRA42_PATCHED_GUI_BASICS set (the engine) compiles
# the copy, which calls into the engine's platform/.
set(juce_gui ${juce_modules}/juce_gui_basics)
set(juce_gui_patched ${CMAKE_BINARY_DIR}/juce-patched/juce_gui_basics)
tovra42_patch_juce_module(juce_gui_basics "gui-basics-*.patch" juce_gui_basics.cpp native/x11/juce_linux_XWindowSystem.cpp)
tovra42_replace_juce_source(
    juce_gui_basics ${juce_gui}/juce_gui_basics.cpp
    "$<IF:$<BOOL:$<TARGET_PROPERTY:TOVRA42_PATCHED_GUI_BASICS>>,${juce_gui_patched}/juce_gui_basics.cpp,${juce_gui}/juce_gui_basics.cpp>")
set_source_files_properties(${juce_gui_patched}/juce_gui_basics.cpp PROPERTIES COMPILE_OPTIONS "-iquote;${juce_gui}")
