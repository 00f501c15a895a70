# The editor page: ui/index.html with JUCE's frontend script bundled in, one document embedded as
# the resource table PageData. The npm packages come from the lockfile (tools/setup.sh runs npm ci).
find_program(NODE_EXECUTABLE node REQUIRED)
if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/node_modules/esbuild/package.json)
    find_program(NPM_EXECUTABLE npm REQUIRED)
    execute_process(COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} COMMAND_ERROR_IS_FATAL ANY)
endif()
set(TOVRA42_PAGE ${CMAKE_CURRENT_BINARY_DIR}/page/index.html)
# The files the page takes in (the kit's library and look in kit/web/, the page's own styles and
# modules, the protocol header the page's copy of the names is written from, the build's own helpers).
file(GLOB TOVRA42_PAGE_PARTS CONFIGURE_DEPENDS kit/web/*.js kit/web/*.css ui/*.css tools/page/*.mjs)
file(GLOB_RECURSE TOVRA42_PAGE_MODULES CONFIGURE_DEPENDS ui/*.js)
list(APPEND TOVRA42_PAGE_PARTS ${TOVRA42_PAGE_MODULES} ${CMAKE_CURRENT_SOURCE_DIR}/engine/page/PageProtocol.h)
# JUCE's generator wants its source to exist when it is configured; the command below keeps it fresh.
if(NOT EXISTS ${TOVRA42_PAGE})
    execute_process(COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/page/build.mjs
        ${CMAKE_CURRENT_SOURCE_DIR}/ui/index.html ${TOVRA42_PAGE} COMMAND_ERROR_IS_FATAL ANY)
endif()
add_custom_command(OUTPUT ${TOVRA42_PAGE}
    COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/page/build.mjs
        ${CMAKE_CURRENT_SOURCE_DIR}/ui/index.html ${TOVRA42_PAGE}
    DEPENDS ${CMAKE_SOURCE_DIR}/ui/index.html ${CMAKE_SOURCE_DIR}/tools/page/build.mjs ${CMAKE_SOURCE_DIR}/package-lock.json
        ${TOVRA42_PAGE_PARTS}
    COMMENT "Assembling the editor page")
juce_add_binary_data(tovra42_page NAMESPACE PageData HEADER_NAME PageData.h SOURCES ${TOVRA42_PAGE})
# JUCE's generator reruns only when its list of files changes, not their contents: tie its first
# output to the page, so every change of the page's parts reaches PageData.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_tovra42_page/JuceLibraryCode/BinaryData1.cpp
    APPEND DEPENDS ${TOVRA42_PAGE})
set_target_properties(tovra42_page PROPERTIES POSITION_INDEPENDENT_CODE ON)
