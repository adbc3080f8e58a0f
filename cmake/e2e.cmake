# The end-to-end test build of the desktop program, configured only in its own
# build directory (`cmake -DMORVEX_E2E=ON -B build/e2e`): the release program
# plus the test channel and a port list that names a pseudo-terminal as the
# board's CH340 adapter, and the relay that plays the adapter.
option(MORVEX_E2E "Build the end-to-end test build of the desktop program" OFF)
if(MORVEX_E2E)
  set(MORVEX_E2E_PORT "${CMAKE_BINARY_DIR}/ttyCH340" CACHE FILEPATH "The board port of the end-to-end build")
  set(MORVEX_E2E_DIR ${CMAKE_SOURCE_DIR}/tests/desktop/e2e)

  morvex_program(morvex-config-e2e morvex_builtin_data
                 HARNESS ${MORVEX_E2E_DIR}/program/e2e_harness.cpp ${MORVEX_E2E_DIR}/program/ping_pong_harness.cpp
                       ${MORVEX_E2E_DIR}/program/program_harness.cpp ${CMAKE_SOURCE_DIR}/tests/desktop/harness/test_channel.cpp
                 DEFINITIONS MORVEX_TEST_HARNESS MORVEX_E2E_PORT="${MORVEX_E2E_PORT}"
                 INCLUDES ${MORVEX_E2E_DIR}/program ${CMAKE_SOURCE_DIR}/tests/desktop/harness)

  add_executable(morvex-pty-relay ${MORVEX_E2E_DIR}/relay/pty_relay.cpp)
  target_compile_options(morvex-pty-relay PRIVATE -Wall -Wextra)
  target_link_libraries(morvex-pty-relay PRIVATE util)

  # Where the tests find what this build made.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/e2e.json CONTENT
       "{\"program\": \"$<TARGET_FILE:morvex-config-e2e>\", \"relay\": \"$<TARGET_FILE:morvex-pty-relay>\", \"port\": \"${MORVEX_E2E_PORT}\"}\n")
endif()
