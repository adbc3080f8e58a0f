# The host's tests and the builds of the program that only tests run. Included
# after bridge.cmake and host.cmake, whose targets they use, and only when
# BUILD_TESTING is on.
find_package(GTest REQUIRED)
include(GoogleTest)

# ---- the bridge ---------------------------------------------------------------
# Host tests of the bridge: pseudo-terminal pairs stand in for the board.
file(GLOB MORVEX_BRIDGE_TESTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/host/bridge_*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/port*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/serial*_test.cpp)
list(REMOVE_ITEM MORVEX_BRIDGE_TESTS ${CMAKE_SOURCE_DIR}/tests/host/bridge_desktop_test.cpp)
add_executable(morvex_bridge_tests ${MORVEX_BRIDGE_TESTS})
target_link_libraries(morvex_bridge_tests PRIVATE morvex_bridge GTest::gtest_main util)
gtest_discover_tests(morvex_bridge_tests DISCOVERY_TIMEOUT 30)

# ---- the program --------------------------------------------------------------
# Harness build for the desktop tests: the release program plus the harness
# commands and the harness script of tests/desktop/harness, on the test channel.
morvex_program(morvex-config-harness morvex_builtin_data
               HARNESS tests/desktop/harness/test_harness.cpp tests/desktop/harness/test_channel.cpp
               DEFINITIONS MORVEX_TEST_HARNESS
               INCLUDES ${CMAKE_SOURCE_DIR}/tests/desktop/harness)

# The page's view of the serial events in the real desktop program, under
# Xvfb, through the harness build.
add_executable(morvex_bridge_desktop_tests tests/host/bridge_desktop_test.cpp)
target_include_directories(morvex_bridge_desktop_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
target_compile_definitions(morvex_bridge_desktop_tests PRIVATE
  MORVEX_HARNESS_PROGRAM="$<TARGET_FILE:morvex-config-harness>")
target_link_libraries(morvex_bridge_desktop_tests PRIVATE morvex_bridge GTest::gtest_main util)
add_dependencies(morvex_bridge_desktop_tests morvex-config-harness)
# One at a time: xvfb-run -a picks its display number without a lock.
gtest_discover_tests(morvex_bridge_desktop_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 RESOURCE_LOCK xvfb_run)

# A program whose built-in configuration does not parse, for the start-up
# failure test: the fixture is the application configuration with a version
# that is not a semantic version.
set(MORVEX_BROKEN_CONFIG ${CMAKE_SOURCE_DIR}/tests/host/fixtures/broken_application.json)
add_custom_command(
  OUTPUT ${MORVEX_GENERATED}/broken/application_config.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVEX_GENERATED}/broken
  COMMAND embed-files blob application_config ${MORVEX_BROKEN_CONFIG} ${MORVEX_GENERATED}/broken/application_config.cpp
  DEPENDS embed-files ${MORVEX_BROKEN_CONFIG})
add_library(morvex_broken_data STATIC ${MORVEX_GENERATED}/broken/application_config.cpp
                                      ${MORVEX_GENERATED}/icon_group.cpp)
morvex_program(morvex-config-broken-context morvex_broken_data)

add_executable(morvex_host_tests
  tests/host/embedded_files_test.cpp
  tests/host/application_context_test.cpp
  tests/host/shell_logic_test.cpp
  tests/host/extension_setup_test.cpp)
target_compile_options(morvex_host_tests PRIVATE ${MORVEX_WARNINGS})
target_compile_definitions(morvex_host_tests PRIVATE
  MORVEX_PAGE_DIR="${MORVEX_PAGE_DIR}"
  MORVEX_CONFIG_FILE="${MORVEX_CONFIG_FILE}"
  MORVEX_ICON_FILE="${CMAKE_SOURCE_DIR}/icons/icon.ico")
target_link_libraries(morvex_host_tests PRIVATE morvex_context morvex_builtin_data morvex_page_files
                                                PkgConfig::BROTLIENC GTest::gtest_main)
gtest_discover_tests(morvex_host_tests)

# The Windows resources compile with the MinGW resource compiler and hold
# what the program file must show.
find_program(MORVEX_WINDRES x86_64-w64-mingw32-windres)
if(MORVEX_WINDRES)
  add_test(NAME windows_resources
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/windows_resources_test.sh ${MORVEX_WINDRES}
                   ${CMAKE_BINARY_DIR}/morvex-resources)
endif()

# Closes a window as a window manager would, for the desktop tests under Xvfb.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(x-close-window tests/desktop/tools/x_close_window.cpp)
target_link_libraries(x-close-window PRIVATE PkgConfig::X11)
