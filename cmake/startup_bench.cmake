# The floor window of the start-up benchmark (tests/bench/startup.sh): built
# for the benchmarks only, never part of the release program.
option(MORVEX_BENCH "Build the benchmarks" OFF)
if(MORVEX_BENCH)
  add_executable(morvex_startup_floor tests/bench/startup_floor.cpp)
  target_compile_options(morvex_startup_floor PRIVATE ${MORVEX_WARNINGS})
  target_link_libraries(morvex_startup_floor PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT nlohmann_json::nlohmann_json)
endif()
