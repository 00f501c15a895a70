# Fixes to JUCE that our build carries on Debian's JUCE 7.0.5. Debian's modules stay as they are:
# the VST3 wrapper's files of the plug-in client module (its translation unit and its VST3/ folder)
# are copied into the build folder, the patches in cmake/juce-patches/ are applied to the copy (each
# says why, and names JUCE's own commit where JUCE has the fix), and the wrapper is compiled from the
# copy. A patch that no longer applies, or touches another file of the module, stops the configure.
#
# vst3-shared-run-loop.patch: a view's removal forgot every copy of the host's run loop, so one
# instance's editor closing stopped the editors of the others (JUCE commit 695a518, July 2024).
# vst3-tell-host-on-its-thread.patch: what a host's own controller call on its UI thread moves (its
# program) is told to it before the call returns, within beginEdit and endEdit, with or without a view
# attached, and the plug-in knows not to tell it again; that thread is known by an identity no later
# thread takes (ours; JUCE has none).
find_program(TOVRA42_PATCH patch REQUIRED)
file(GLOB TOVRA42_JUCE_PATCHES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/juce-patches/*.patch)

get_target_property(juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(juce_client ${juce_modules}/juce_audio_plugin_client)
set(juce_scratch ${CMAKE_BINARY_DIR}/juce-patching)
set(juce_patched ${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client)

# Patched afresh each configure in a scratch copy, then mirrored file by file into the copy the build
# reads, writing only what changed: a configure rebuilds nothing by itself. CMake runs again when a
# patch or a file it patches changes.
file(REMOVE_RECURSE ${juce_scratch})
file(COPY ${juce_client}/juce_audio_plugin_client_VST3.cpp ${juce_client}/VST3 DESTINATION ${juce_scratch})
file(GLOB_RECURSE juce_client_files RELATIVE ${juce_scratch} ${juce_scratch}/*)
foreach(file ${juce_client_files})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${juce_client}/${file})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVRA42_JUCE_PATCHES})
foreach(juce_patch ${TOVRA42_JUCE_PATCHES})
    execute_process(
        COMMAND ${TOVRA42_PATCH} --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- -p1
                -d ${juce_scratch} -i ${juce_patch}
        RESULT_VARIABLE patch_result
        OUTPUT_VARIABLE patch_output
        ERROR_VARIABLE patch_output)
    # A program that could not be started leaves words instead of an exit status; patch itself exits
    # with 1 when a hunk does not apply, and with 2 when it could not read or make sense of its work.
    if(NOT patch_result MATCHES "^[0-9]+$")
        message(FATAL_ERROR "The patch program ${TOVRA42_PATCH} could not run (${patch_result}), so "
                            "${juce_patch} was not applied. Install GNU patch, or name a working one with "
                            "-DTOVRA42_PATCH=<path>.\n${patch_output}")
    elseif(patch_result EQUAL 1)
        message(FATAL_ERROR "${juce_patch} does not apply to JUCE's ${juce_client}: the JUCE installed is "
                            "not the 7.0.5 it was made for. See whether that JUCE has the fix the patch "
                            "names, and drop or remake the patch.\n${patch_output}")
    elseif(NOT patch_result EQUAL 0)
        message(FATAL_ERROR "${TOVRA42_PATCH} stopped with status ${patch_result} on ${juce_patch}, "
                            "before it could tell whether the patch applies to JUCE's ${juce_client}.\n"
                            "${patch_output}")
    endif()
endforeach()
foreach(file ${juce_client_files})
    get_filename_component(folder ${juce_patched}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${juce_scratch}/${file} ${juce_patched}/${file} ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE ${juce_scratch})

# The wrapper's translation unit from the patched copy. Everything it includes but its own file
# stays Debian's: its includes of the module's other headers ("../utility/...") find no copy beside
# it and resolve through the quote path to Debian's, where the module's headers include them too,
# so that each is read from one place only.
get_target_property(wrapper_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(wrapper_source ${juce_client}/juce_audio_plugin_client_VST3.cpp)
list(FIND wrapper_sources ${wrapper_source} wrapper_at)
if(wrapper_at EQUAL -1)
    message(FATAL_ERROR "JUCE's VST3 wrapper target no longer lists ${wrapper_source}: "
                        "cmake/JucePatches.cmake must learn where the wrapper is compiled from.")
endif()
list(REMOVE_AT wrapper_sources ${wrapper_at})
list(INSERT wrapper_sources ${wrapper_at} ${juce_patched}/juce_audio_plugin_client_VST3.cpp)
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${wrapper_sources})
target_compile_options(juce_audio_plugin_client_VST3 INTERFACE "SHELL:-iquote ${juce_client}/VST3")
