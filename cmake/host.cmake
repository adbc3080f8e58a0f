# The desktop program: start-up, the web-view shell (GTK 3 + WebKitGTK 4.1),
# the embedded page and the application configuration; their tests are in
# tests.cmake.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
find_package(Threads REQUIRED)

set(MORVEX_WARNINGS -Wall -Wextra)
set(MORVEX_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${MORVEX_GENERATED})

# ---- build-time generator of embedded data ---------------------------------
add_executable(embed-files tools/embed_files.cpp)
target_compile_options(embed-files PRIVATE ${MORVEX_WARNINGS})
target_link_libraries(embed-files PRIVATE PkgConfig::BROTLIENC PkgConfig::GLIB)

# The page's build output, where the application configuration says it is.
set(MORVEX_CONFIG_FILE ${CMAKE_SOURCE_DIR}/config/application.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MORVEX_CONFIG_FILE})
file(READ ${MORVEX_CONFIG_FILE} MORVEX_CONFIG_TEXT)
string(JSON MORVEX_FRONTEND_DIST GET "${MORVEX_CONFIG_TEXT}" build frontendDist)
get_filename_component(MORVEX_PAGE_DIR "${CMAKE_SOURCE_DIR}/config/${MORVEX_FRONTEND_DIST}" ABSOLUTE)
if(NOT EXISTS ${MORVEX_PAGE_DIR}/index.html)
  message(FATAL_ERROR "The page is not built: ${MORVEX_PAGE_DIR}/index.html is missing (run `npx vite build`).")
endif()
file(GLOB_RECURSE MORVEX_PAGE_FILES CONFIGURE_DEPENDS ${MORVEX_PAGE_DIR}/*)

add_custom_command(
  OUTPUT ${MORVEX_GENERATED}/page_files.cpp
  COMMAND embed-files page ${MORVEX_PAGE_DIR} ${MORVEX_GENERATED}/page_files.cpp
  DEPENDS embed-files ${MORVEX_PAGE_FILES}
  COMMENT "Embedding the page from ${MORVEX_PAGE_DIR}")

# embed_blob(<function> <file>): the file's bytes as morvex::embedded::<function>().
function(embed_blob function file)
  add_custom_command(
    OUTPUT ${MORVEX_GENERATED}/${function}.cpp
    COMMAND embed-files blob ${function} ${file} ${MORVEX_GENERATED}/${function}.cpp
    DEPENDS embed-files ${file})
endfunction()
embed_blob(application_config ${MORVEX_CONFIG_FILE})
embed_blob(icon_group ${CMAKE_SOURCE_DIR}/icons/icon.ico)

# ---- libraries --------------------------------------------------------------
add_library(morvex_embedded STATIC src/embedded_files.cpp)
target_include_directories(morvex_embedded PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(morvex_embedded PRIVATE ${MORVEX_WARNINGS})
target_link_libraries(morvex_embedded PUBLIC PkgConfig::BROTLIDEC)

add_library(morvex_page_files STATIC ${MORVEX_GENERATED}/page_files.cpp)
target_link_libraries(morvex_page_files PUBLIC morvex_embedded)

# The shell's logic that needs no display: grants, the bridge script, events,
# command routing, page addresses.
add_library(morvex_shell_core STATIC
  src/shell/permissions.cpp
  src/shell/bridge_script.cpp
  src/shell/event_hub.cpp
  src/shell/command_router.cpp
  src/shell/extension_setup.cpp
  src/shell/page_address.cpp)
target_include_directories(morvex_shell_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(morvex_shell_core PRIVATE ${MORVEX_WARNINGS})
target_link_libraries(morvex_shell_core PUBLIC morvex_embedded morvex_bridge_json PkgConfig::GLIB
                                        nlohmann_json::nlohmann_json)

add_library(morvex_shell STATIC src/shell/app.cpp src/shell/webkit_app.cpp)
target_compile_options(morvex_shell PRIVATE ${MORVEX_WARNINGS})
target_link_libraries(morvex_shell PUBLIC morvex_shell_core PkgConfig::GTK3 PkgConfig::WEBKIT)

add_library(morvex_context STATIC src/application_context.cpp)
target_compile_options(morvex_context PRIVATE ${MORVEX_WARNINGS})
target_link_libraries(morvex_context PUBLIC morvex_shell_core PkgConfig::PIXBUF)

add_library(morvex_builtin_data STATIC ${MORVEX_GENERATED}/application_config.cpp ${MORVEX_GENERATED}/icon_group.cpp)

# ---- the program ----------------------------------------------------------------
# morvex_program(<name> <builtin data library> [HARNESS <sources>...]
#                [DEFINITIONS <definitions>...] [INCLUDES <folders>...]):
# one build of the desktop program. It is two files: the executable, and the
# web process extension that serves the page's commands and the port, in the
# folder next to it where the executable looks for it (<name>-web-extension).
# Only test builds get the harness; both files get it, with its definitions.
function(morvex_program name data)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HARNESS;DEFINITIONS;INCLUDES")
  add_executable(${name} src/main.cpp src/start.cpp ${arg_HARNESS})
  target_link_libraries(${name} PRIVATE morvex_shell morvex_context ${data} morvex_page_files morvex_bridge
                                        Threads::Threads)

  set(extension ${name}-page-host)
  add_library(${extension} MODULE src/shell/web_extension.cpp src/page_host.cpp ${arg_HARNESS})
  set_target_properties(${extension} PROPERTIES
    OUTPUT_NAME morvex-page-host
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}-web-extension)
  target_link_libraries(${extension} PRIVATE morvex_shell_core morvex_bridge PkgConfig::WEBKIT_EXTENSION)
  add_dependencies(${name} ${extension})

  foreach(target ${name} ${extension})
    target_compile_options(${target} PRIVATE ${MORVEX_WARNINGS})
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
    target_include_directories(${target} PRIVATE ${arg_INCLUDES})
  endforeach()
endfunction()

morvex_program(morvex-config morvex_builtin_data)
# Installed as <prefix>/bin/morvex-config with its extension in
# <prefix>/lib/morvex-config/web-extension, where the program looks for it.
install(TARGETS morvex-config-page-host LIBRARY DESTINATION lib/morvex-config/web-extension)
