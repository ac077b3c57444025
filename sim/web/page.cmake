# The page of k60sim --web: sources here, xterm.js from npm (scripts/setup runs
# npm ci). They are written into one C++ source at build time, so the binary
# serves them from memory. Included by the tools' CMakeLists: sets page_source.
set(web ${CMAKE_CURRENT_LIST_DIR})
set(xterm ${web}/node_modules/@xterm/xterm)
set(page_entries
    "/index.html|text/html|${web}/src/index.html"
    "/app.js|text/javascript|${web}/src/app.js"
    "/style.css|text/css|${web}/src/style.css"
    "/xterm.mjs|text/javascript|${xterm}/lib/xterm.mjs"
    "/xterm.css|text/css|${xterm}/css/xterm.css"
)
if(NOT EXISTS ${xterm}/lib/xterm.mjs)
    message(FATAL_ERROR "sim/web/node_modules has no @xterm/xterm: run scripts/setup (it runs npm ci in sim/web)")
endif()
set(page_inputs "")
foreach(entry IN LISTS page_entries)
    string(REGEX REPLACE "^.*\\|" "" file "${entry}")
    list(APPEND page_inputs ${file})
endforeach()
set(page_source ${CMAKE_CURRENT_BINARY_DIR}/page_files.cpp)
add_custom_command(
    OUTPUT ${page_source}
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${page_source}" "-DFILES=${page_entries}"
            -P ${web}/embed_page.cmake
    DEPENDS ${page_inputs} ${web}/embed_page.cmake
    COMMENT "Building the page of k60sim --web into page_files.cpp"
    VERBATIM)
# For the targets elsewhere that compile page_source again (the sanitizer build).
add_custom_target(k60sim_web_page DEPENDS ${page_source})
