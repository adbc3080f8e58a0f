// The end-to-end test build fills the program's test seams with the test
// channel and the board port of the configured pseudo-terminal.

#include "e2e_seam.h"
#include "test_seams.h"

namespace morvex::test_seams {

shell::CommandHandler with_probe_commands(shell::CommandHandler handler, shell::EventEmitter emit) {
  return e2e::with_test_channel(std::move(handler), std::move(emit), MORVEX_E2E_PORT);
}

void add_probe_script(shell::ApplicationContext& context) { context.global_scripts.push_back(e2e::page_script()); }

}  // namespace morvex::test_seams
