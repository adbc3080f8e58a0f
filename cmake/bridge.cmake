# The serial bridge library that start-up links, and its tests.
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)

# The JSON text of the bridge's messages, which the shell's router and the
# commands' argument reader share.
add_library(morvex_bridge_json STATIC src/shell/bridge_json.cpp)
target_include_directories(morvex_bridge_json PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(morvex_bridge_json PRIVATE -Wall -Wextra)
target_link_libraries(morvex_bridge_json PUBLIC nlohmann_json::nlohmann_json)

add_library(morvex_bridge STATIC
  src/bridge/command_args.cpp
  src/bridge/commands.cpp
  src/bridge/events.cpp
  src/bridge/port_list.cpp
  src/bridge/port_reader.cpp
  src/bridge/port_state.cpp
  src/bridge/serial_device.cpp
  src/bridge/serial_error.cpp
  src/bridge/tty_control.cpp
  src/bridge/udev_ports.cpp
  src/bridge/write_queue.cpp
  src/bridge/write_wait.cpp
)
target_include_directories(morvex_bridge PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(morvex_bridge PRIVATE -Wall -Wextra)
find_package(Threads REQUIRED)
target_link_libraries(morvex_bridge PUBLIC morvex_bridge_json nlohmann_json::nlohmann_json Threads::Threads
                                    PRIVATE PkgConfig::LIBUDEV)

# Host tests of the bridge: pseudo-terminal pairs stand in for the board.
include(GoogleTest)
file(GLOB MORVEX_BRIDGE_TESTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/host/bridge_*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/port*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/serial*_test.cpp)
list(REMOVE_ITEM MORVEX_BRIDGE_TESTS ${CMAKE_SOURCE_DIR}/tests/host/bridge_desktop_test.cpp)
if(MORVEX_BRIDGE_TESTS)
  add_executable(morvex_bridge_tests ${MORVEX_BRIDGE_TESTS})
  target_link_libraries(morvex_bridge_tests PRIVATE morvex_bridge GTest::gtest_main util)
  gtest_discover_tests(morvex_bridge_tests DISCOVERY_TIMEOUT 30)
endif()

# The page's view of the serial events in the real desktop program, under
# Xvfb: needs the probe build, which the host's CMake defines after this file.
function(morvex_bridge_desktop_test)
  if(NOT TARGET morvex-config-probe)
    return()
  endif()
  add_executable(morvex_bridge_desktop_tests tests/host/bridge_desktop_test.cpp)
  target_include_directories(morvex_bridge_desktop_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_compile_definitions(morvex_bridge_desktop_tests PRIVATE
    MORVEX_PROBE_PROGRAM="$<TARGET_FILE:morvex-config-probe>")
  target_link_libraries(morvex_bridge_desktop_tests PRIVATE morvex_bridge GTest::gtest_main util)
  add_dependencies(morvex_bridge_desktop_tests morvex-config-probe)
  # One at a time: xvfb-run -a picks its display number without a lock.
  gtest_discover_tests(morvex_bridge_desktop_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 RESOURCE_LOCK xvfb_run)
endfunction()
cmake_language(DEFER CALL morvex_bridge_desktop_test)

# The round-trip benchmark that tests/bench/roundtrip.sh builds and runs.
option(MORVEX_BENCH "Build the benchmarks" OFF)
if(MORVEX_BENCH)
  add_executable(morvex_roundtrip_bench tests/bench/roundtrip_bench.cpp)
  target_include_directories(morvex_roundtrip_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_link_libraries(morvex_roundtrip_bench PRIVATE morvex_bridge util)
endif()
