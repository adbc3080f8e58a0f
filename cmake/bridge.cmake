# The serial bridge library that start-up links.
add_library(morvex_bridge STATIC src/bridge/bridge_stub.cpp)
target_include_directories(morvex_bridge PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(morvex_bridge PUBLIC nlohmann_json::nlohmann_json)
