// The end-to-end test build fills the program's test seams with the test
// channel, the board port of the configured pseudo-terminal and the
// benchmarks' ping-pong.

#include "e2e_seam.h"
#include "ping_pong_seam.h"
#include "test_seams.h"

namespace morvex::test_seams {

shell::CommandHandler with_probe_commands(shell::CommandHandler handler, shell::EventEmitter emit) {
  return e2e::with_ping_pong(e2e::with_test_channel(std::move(handler), emit, MORVEX_E2E_PORT), emit);
}

void add_probe_script(shell::ApplicationContext& context) { context.global_scripts.push_back(e2e::page_script()); }

}  // namespace morvex::test_seams
