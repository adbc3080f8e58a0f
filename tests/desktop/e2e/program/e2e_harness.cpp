/*
 * Wraps the program's command handler for the end-to-end tests. A detached thread reads the test
 * channel and turns eval requests into "e2e-eval" events for the page, while the returned handler
 * answers serial_list from a fixed list of two ports, passes the page script's e2e_ready,
 * e2e_dialog and e2e_result on to the test as channel messages, and hands every other command to
 * the wrapped handler. After a successful serial_open it blocks until the test acknowledges the
 * open or 10 s pass. page_script is the page's half: it evaluates scripts, sends back their
 * results, announces confirmation dialogs and reports readiness once its listener is registered.
 */
#include "e2e_harness.h"

#include <chrono>
#include <thread>

#include "test_channel.h"

namespace morvex::e2e {

namespace {

// Long enough for a loaded machine, short enough that a test that forgot to
// answer fails instead of hanging the program.
constexpr auto kAckWait = std::chrono::seconds(10);

// Only an AnswerJson counts; an empty optional, meaning no handler took the command, or a Refusal
// does not.
bool succeeded(const std::optional<shell::CommandResult>& result) {
  return result && std::holds_alternative<shell::AnswerJson>(*result);
}

}  // namespace

bridge::PortEnumeration test_ports(const std::string& board_port) {
  return std::vector<bridge::PortRecord>{
      {.name = "/dev/ttyUSB9",
       .kind = bridge::PortKind::usb,
       .vendor_id = 0x0403,
       .product_id = 0x6001,
       .product = "FT232R USB UART",
       .serial_number = std::nullopt,
       .manufacturer = std::nullopt},
      {.name = board_port,
       .kind = bridge::PortKind::usb,
       .vendor_id = bridge::kCh340VendorId,
       .product_id = 0x7523,
       .product = "USB-SERIAL CH340",
       .serial_number = std::nullopt,
       .manufacturer = std::nullopt},
  };
}

shell::CommandHandler with_test_channel(shell::CommandHandler handler, shell::EventEmitter emit,
                                        std::string board_port) {
  // The channel is a process-wide object reached through a plain pointer, which the reader thread
  // and the returned handler share without owning it.
  test_harness::TestChannel* channel = &test_harness::test_channel();
  // The web processes that this one starts must not hold the channel.
  channel->close_on_exec();
  if (channel->present()) {
    std::thread([channel, emit] {
      channel->read_lines([&](const nlohmann::json& message) {
        if (message.value("kind", "") == "eval") {
          // An eval message without id or script is passed on with id 0 and an empty script.
          emit("e2e-eval", {{"id", message.value("id", 0)}, {"script", message.value("script", "")}});
        }
      });
    }).detach();
  }

  return [handler = std::move(handler), channel, board_port = std::move(board_port)](
             const std::string& name, const nlohmann::json& args) -> std::optional<shell::CommandResult> {
    // serial_list never reaches the wrapped handler, so the page lists only the two test ports.
    if (name == "serial_list") {
      auto answer = bridge::serial_list([&] { return test_ports(board_port); });
      if (auto* error = std::get_if<std::string>(&answer)) return shell::CommandResult{shell::Refusal{*error}};
      return shell::CommandResult{std::get<shell::AnswerJson>(answer)};
    }
    if (name == "e2e_ready") {
      channel->send({{"kind", "ready"}});
      return shell::CommandResult{nullptr};
    }
    if (name == "e2e_dialog") {
      channel->send({{"kind", "dialog"}, {"text", args.value("text", "")}});
      return shell::CommandResult{nullptr};
    }
    if (name == "e2e_result") {
      // The page's reply goes to the test whole, with its kind set to "result", overwriting any
      // kind field the reply carried.
      nlohmann::json message = args;
      message["kind"] = "result";
      channel->send(message);
      return shell::CommandResult{nullptr};
    }
    // Without a wrapped handler the result is empty, the same as a command no handler took.
    auto result = handler ? handler(name, args) : std::nullopt;
    // Only an open that succeeded is reported; send_and_wait blocks this command's thread, so the
    // page's invoke resolves only after the acknowledgement or the 10 s wait.
    if (name == "serial_open" && succeeded(result)) {
      channel->send_and_wait({{"kind", "open"},
                              {"path", args.value("path", "")},
                              {"baud", args.value("baud", 0)},
                              {"even", args.value("even", false)}},
                             kAckWait);
    } else if (name == "serial_close") {
      channel->send({{"kind", "close"}});
    }
    return result;
  };
}

// Indirect eval, (0, eval), runs the test's script in global scope rather than inside this
// closure; the value is awaited, so a promise reports what it settles to, and undefined becomes
// null so the reply always has a value. If sending the reply is rejected, a second e2e_result
// carries the error instead. e2e_ready goes out only after listen has resolved, so evals sent
// after "ready" find a listener.
std::string page_script() {
  return R"js((() => {
  "use strict";
  const host = window.__MORVEX_HOST__;
  if (host === undefined) return;
  const describe = (error) => (error instanceof Error ? error.stack || String(error) : String(error));
  const run = async ({ id, script }) => {
    let reply;
    try {
      const value = await (0, eval)(script);
      reply = { id, ok: true, value: value === undefined ? null : value };
    } catch (error) {
      reply = { id, ok: false, error: describe(error) };
    }
    try {
      await host.invoke("e2e_result", reply);
    } catch (error) {
      await host.invoke("e2e_result", { id, ok: false, error: "result not sendable: " + describe(error) });
    }
  };
  // A confirmation dialog blocks the page's script until it is answered: say
  // that it is up (the message leaves before the dialog blocks), then show it.
  const confirm = window.confirm.bind(window);
  window.confirm = (text) => {
    void host.invoke("e2e_dialog", { text: String(text) });
    return confirm(text);
  };
  host.listen("e2e-eval", ({ payload }) => void run(payload)).then(() => host.invoke("e2e_ready", {}));
})();
)js";
}

}  // namespace morvex::e2e
