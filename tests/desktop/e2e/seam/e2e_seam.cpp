/*
 * Gives a command handler the end-to-end test channel on descriptor 3, owning that channel itself.
 * Channel checks that descriptor 3 is open, writes newline-terminated JSON messages under a mutex,
 * and, on a detached reader thread, splits incoming bytes into lines, counting acknowledgements
 * and turning eval requests into "e2e-eval" events. with_test_channel shares one Channel through a
 * shared_ptr between that thread and the returned handler, which answers serial_list from fixed
 * test ports, forwards the page script's e2e_ready, e2e_dialog and e2e_result as channel messages,
 * and reports opens and closes. A successful serial_open waits for the next acknowledgement before
 * the page gets its answer.
 */
#include "e2e_seam.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace morvex::e2e {

namespace {

constexpr int kChannelFd = 3;
// Long enough for a loaded machine, short enough that a test that forgot to
// answer fails instead of hanging the program.
constexpr auto kAckWait = std::chrono::seconds(10);

// The line channel to the test on descriptor 3.
class Channel {
 public:
  // F_GETFD gives -1 when descriptor 3 is not open; then every send is a no-op and no reader is
  // started.
  Channel() : present_(fcntl(kChannelFd, F_GETFD) != -1) {
    // The web processes that the program starts must not hold the channel.
    if (present_) fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
  }

  bool present() const { return present_; }

  void send(const nlohmann::json& message) {
    if (!present_) return;
    // The replace handler substitutes invalid UTF-8 in strings instead of throwing; the trailing
    // newline makes each message exactly one line.
    std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Keeps lines from threads sending at once from interleaving on the descriptor.
    std::lock_guard lock(write_mutex_);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(kChannelFd, p, left);
      // On a write error the rest of the line is dropped without notice.
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // Sends the message and waits for the test's acknowledgement.
  void send_and_wait(const nlohmann::json& message) {
    if (!present_) return;
    std::unique_lock lock(ack_mutex_);
    // acks_ is read under ack_mutex_ before sending, and the reader needs that mutex to count an
    // ack, so an ack arriving right after the send is counted only once wait_for has released the
    // lock and cannot be missed.
    const unsigned long before = acks_;
    send(message);
    // Any new acknowledgement ends the wait, not one matched to this message; a closed channel
    // (ended_) also releases it, and a timeout only prints a line before the command goes on.
    if (!ack_arrived_.wait_for(lock, kAckWait, [&] { return acks_ != before || ended_; })) {
      std::fprintf(stderr, "e2e: no acknowledgement of %s\n", message.dump().c_str());
    }
  }

  // Reads the test's lines until the channel ends; runs on its own thread.
  void read_lines(const shell::EventEmitter& emit) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(kChannelFd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      // Handles every complete line in the buffer and keeps a trailing partial one, e.g. reading
      // "a\nb" handles "a" and keeps "b" for the next read.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        try {
          // With exceptions off, bad JSON parses to a discarded value that take drops as not an
          // object; the catch covers value() throwing when a field, such as kind, has the wrong
          // type.
          take(nlohmann::json::parse(pending.substr(0, end), nullptr, false), emit);
        } catch (const nlohmann::json::exception& e) {
          std::fprintf(stderr, "e2e: unreadable line from the test: %s\n", e.what());
        }
      }
    }
    // After end of input or a read error, ended_ lets the current and every later send_and_wait
    // return without waiting.
    std::lock_guard lock(ack_mutex_);
    ended_ = true;
    ack_arrived_.notify_all();
  }

 private:
  void take(const nlohmann::json& message, const shell::EventEmitter& emit) {
    if (!message.is_object()) return;
    std::string kind = message.value("kind", "");
    if (kind == "ack") {
      std::lock_guard lock(ack_mutex_);
      ++acks_;
      ack_arrived_.notify_all();
    } else if (kind == "eval") {
      emit("e2e-eval", {{"id", message.value("id", 0)}, {"script", message.value("script", "")}});
    }
  }

  bool present_;
  std::mutex write_mutex_;
  std::mutex ack_mutex_;
  std::condition_variable ack_arrived_;
  unsigned long acks_ = 0;
  bool ended_ = false;
};

// Only an AnswerJson counts; an empty optional or a Refusal does not.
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
  // Shared so that the detached reader and every copy of the returned handler keep the Channel
  // alive.
  auto channel = std::make_shared<Channel>();
  if (channel->present()) std::thread([channel, emit] { channel->read_lines(emit); }).detach();

  return [handler = std::move(handler), channel, board_port = std::move(board_port)](
             const std::string& name, const nlohmann::json& args) -> std::optional<shell::CommandResult> {
    // serial_list never reaches the wrapped handler, so the page sees only the test ports, the
    // CH340 one named by board_port.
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
      // The page's reply is sent whole, its kind set to "result" over any kind field it carried.
      nlohmann::json message = args;
      message["kind"] = "result";
      channel->send(message);
      return shell::CommandResult{nullptr};
    }
    // Without a wrapped handler the result is empty, as for a command no handler took.
    auto result = handler ? handler(name, args) : std::nullopt;
    // Only a successful open is reported, and this thread blocks until the acknowledgement, so the
    // page's invoke resolves after the test has the line settings.
    if (name == "serial_open" && succeeded(result)) {
      channel->send_and_wait({{"kind", "open"},
                              {"path", args.value("path", "")},
                              {"baud", args.value("baud", 0)},
                              {"even", args.value("even", false)}});
    } else if (name == "serial_close") {
      channel->send({{"kind", "close"}});
    }
    return result;
  };
}

// Indirect eval runs each script in global scope and awaits its value, with undefined sent as
// null; a rejected e2e_result is followed by one carrying the error, and e2e_ready is sent once
// the "e2e-eval" listener is registered.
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
