/*
 * Implements the serial commands over the shared Port state, and every body takes a PortLock so
 * that opening, writing and closing never overlap. serial_open opens the device and builds the
 * chunk queue. It then hands the device and the queue's receiving end to a reader thread, keeping
 * only the sending end and the stop flag in Port. serial_write queues chunks for that thread, and
 * closing takes the open port out again and signals the reader. The handler dispatches by name,
 * reads arguments and maps refusal texts to Refusal answers.
 */
#include "bridge/commands.h"

#include <system_error>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/command_args.h"
#include "bridge/udev_ports.h"

namespace morvex::bridge {
namespace {

using shell::CommandResult;
using shell::Refusal;

// Takes the open port out of Port and stops its reader; the reader releases
// the device within one pass, which the wait gives it time for.
void close_open_port(const shell::EventEmitter* app, Port& st) {
  // Taking the port out under the lock makes a second close do nothing. The stop flag and the wake
  // end the reader's current wait. The sleep happens while the lock is still held, so no new open
  // can start before kCloseWait has passed.
  PortLock lock(st);
  std::optional<OpenPort> taken = std::exchange(lock.open(), std::nullopt);
  if (!taken) return;
  taken->stop->store(true, std::memory_order_release);
  taken->tx.wake();
  if (app) emit_ignoring_failure(*app, kSerialLog, kCloseLine);
  std::this_thread::sleep_for(kCloseWait);
  // Drops this side's stop flag and sender only after the wait; the reader still holds its own
  // share of the flag.
  taken->stop.reset();
  taken->tx = ChunkSender();
}

CommandResult answer(const std::optional<std::string>& refusal) {
  if (refusal) return Refusal{*refusal};
  return shell::AnswerJson(nullptr);
}

}  // namespace

std::optional<std::string> serial_open(const shell::EventEmitter& app, Port& st, const std::string& path,
                                       std::uint32_t baud, bool even, const ReaderLauncher& launch_reader) {
  PortLock lock(st);
  // Only one port can be open at a time; a second open is refused with kAlreadyOpen.
  if (lock.open()) return kAlreadyOpen;

  auto opened = SerialDevice::open(path, {.baud = baud, .even_parity = even}, kPortTimeout);
  // Failure texts put the path first, followed by kOpenFailed and the device error's message.
  if (auto* error = std::get_if<SerialError>(&opened)) return path + kOpenFailed + error->message();

  std::pair<ChunkSender, ChunkReceiver> queue;
  try {
    queue = make_chunk_queue();
  } catch (const std::system_error& e) {
    return path + kOpenFailed + e.code().message();
  }
  EventGate open_line_sent;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The device moves into the reader state here, so from now on only that state or the reader
  // thread owns it.
  ReaderState state(stop, std::move(queue.second), std::move(std::get<SerialDevice>(opened)),
                    ReaderEvents(app, open_line_sent));
  try {
    launch_reader(std::move(state));
  } catch (const std::system_error& e) {
    // The state is released by now (or just below), so the port is closed again.
    release_reader_state(std::move(state));
    return path + kOpenFailed + e.code().message();
  }

  // The open line goes out before the gate is released, so the reader's events always reach the
  // page after it.
  emit_ignoring_failure(app, kSerialLog, open_line(path, baud, even));
  open_line_sent.release();
  // Port records the open port only once the reader has started, so every earlier refusal leaves
  // Port empty.
  lock.open() = OpenPort{.tx = std::move(queue.first), .stop = std::move(stop)};
  return std::nullopt;
}

std::optional<std::string> serial_write(Port& st, Chunk data) {
  PortLock lock(st);
  if (!lock.open()) return kPortClosed;
  // A truthy result from send is answered with kReaderEnded.
  if (lock.open()->tx.send(std::move(data))) return kReaderEnded;
  return std::nullopt;
}

void serial_close(const shell::EventEmitter& app, Port& st) { close_open_port(&app, st); }

// No emitter is passed here, so a page load closes the port without a close line.
void on_page_load(Port& port) { close_open_port(nullptr, port); }

BridgeOptions default_bridge_options() {
  return {.list_ports = enumerate_udev_ports, .launch_reader = launch_detached_reader};
}

// Moves the port, emitter and options into the lambda, so every call shares one Port. Names other
// than the four give std::nullopt, and only ArgumentRefusal is caught here.
shell::CommandHandler make_command_handler(std::shared_ptr<Port> port, shell::EventEmitter emit,
                                           BridgeOptions options) {
  return [port = std::move(port), emit = std::move(emit), options = std::move(options)](
             const std::string& name, const nlohmann::json& args) -> std::optional<CommandResult> {
    try {
      if (name == "serial_list") {
        auto listed = serial_list(options.list_ports);
        if (auto* error = std::get_if<std::string>(&listed)) return Refusal{*error};
        return std::get<shell::AnswerJson>(std::move(listed));
      }
      if (name == "serial_open") {
        // Arguments are read in the order path, baud, even, so the first bad one is the one
        // refused.
        std::string path = read_string_arg(args, "path", name);
        std::uint32_t baud = read_u32_arg(args, "baud", name);
        bool even = read_bool_arg(args, "even", name);
        return answer(serial_open(emit, *port, path, baud, even, options.launch_reader));
      }
      if (name == "serial_write") return answer(serial_write(*port, read_bytes_arg(args, "data", name)));
      if (name == "serial_close") {
        serial_close(emit, *port);
        return shell::AnswerJson(nullptr);
      }
    } catch (const ArgumentRefusal& refusal) {
      return Refusal{refusal.what()};
    }
    return std::nullopt;
  };
}

std::shared_ptr<Port> make_port() { return std::make_shared<Port>(); }

shell::CommandHandler make_command_handler(std::shared_ptr<Port> port, shell::EventEmitter emit) {
  return make_command_handler(std::move(port), std::move(emit), default_bridge_options());
}

}  // namespace morvex::bridge
