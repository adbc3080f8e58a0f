// The program's commands as its page's web process serves them: the serial
// bridge, and in test builds the test harness in front of it.

#include "shell/page_host.h"

#include "bridge/bridge.h"

#ifdef MORVEX_TEST_HARNESS
#include "test_harness.h"
#endif

namespace morvex::shell {

PageHost make_page_host(const EventEmitter& emit) {
  auto port = bridge::make_port();
  CommandHandler handler = bridge::make_command_handler(port, emit);
#ifdef MORVEX_TEST_HARNESS
  handler = test_harness::with_harness_commands(std::move(handler), emit);
#endif
  // A page that is reloaded or replaced must not find the port still held by
  // the page before it.
  return {std::move(handler), [port] { bridge::on_page_load(*port); }};
}

}  // namespace morvex::shell
