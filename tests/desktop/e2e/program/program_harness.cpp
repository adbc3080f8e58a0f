// The end-to-end test build fills the program's test harness with the test
// channel, the board port of the configured pseudo-terminal and the
// benchmarks' ping-pong.

#include "e2e_harness.h"
#include "ping_pong_harness.h"
#include "test_harness.h"

namespace morvex::test_harness {

shell::CommandHandler with_harness_commands(shell::CommandHandler handler, shell::EventEmitter emit) {
  return e2e::with_ping_pong(e2e::with_test_channel(std::move(handler), emit, MORVEX_E2E_PORT), emit);
}

void add_harness_script(shell::ApplicationContext& context) { context.global_scripts.push_back(e2e::page_script()); }

}  // namespace morvex::test_harness
