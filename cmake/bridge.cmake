# The serial bridge library that start-up links; its tests are in tests.cmake.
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

# The round-trip benchmark that tests/bench/roundtrip.sh builds and runs.
option(MORVEX_BENCH "Build the benchmarks" OFF)
if(MORVEX_BENCH)
  add_executable(morvex_roundtrip_bench tests/bench/roundtrip_bench.cpp)
  target_include_directories(morvex_roundtrip_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_link_libraries(morvex_roundtrip_bench PRIVATE morvex_bridge util)
endif()
