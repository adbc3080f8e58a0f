#pragma once
// The four serial commands: their bodies and the handler that reads their
// arguments and answers the page.
//
// The bodies' short parameter names: `app` is the event emitter through which
// the bodies (and, from its own copy, the reader thread) send events to the
// page, the application's handle as far as the bridge needs one; `st` is the
// port state, the lock around the one open port.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/bridge.h"
#include "bridge/port_list.h"
#include "bridge/port_reader.h"
#include "bridge/port_state.h"
#include "shell/command.h"

namespace morvex::bridge {

inline constexpr auto kPortTimeout = std::chrono::milliseconds(10);
inline constexpr auto kCloseWait = std::chrono::milliseconds(40);

inline constexpr const char* kAlreadyOpen = "이미 열린 포트가 있음";
inline constexpr const char* kPortClosed = "포트가 닫혀 있음";
inline constexpr const char* kReaderEnded = "포트 스레드가 끝남";
inline constexpr const char* kOpenFailed = " 열기 실패: ";

// Where the handler gets its ports and threads from; tests put their own here.
struct BridgeOptions {
  PortSource list_ports;
  ReaderLauncher launch_reader;
};
BridgeOptions default_bridge_options();

shell::CommandHandler make_command_handler(std::shared_ptr<Port> port, shell::EventEmitter emit, BridgeOptions options);

// Each body returns its refusal text, or nothing on success.
std::optional<std::string> serial_open(const shell::EventEmitter& app, Port& st, const std::string& path,
                                       std::uint32_t baud, bool even, const ReaderLauncher& launch_reader);
std::optional<std::string> serial_write(Port& st, Chunk data);
void serial_close(const shell::EventEmitter& app, Port& st);

}  // namespace morvex::bridge
