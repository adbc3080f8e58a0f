#pragma once
// The three host-to-page events: their names, the diagnostic lines of
// "serial-log", and emitting in a way that no failure of the page can break.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "bridge/serial_error.h"
#include "shell/command.h"

namespace morvex::bridge {

inline constexpr const char* kSerialData = "serial-data";
inline constexpr const char* kSerialError = "serial-error";
inline constexpr const char* kSerialLog = "serial-log";

inline constexpr const char* kCloseLine = "close";

// "open <path> <baud> even=<true|false>"
std::string open_line(const std::string& path, std::uint32_t baud, bool even);
// "write <length> B None", or "write <length> B Some(<debug form>)".
std::string write_line(std::size_t length, const std::optional<SerialError>& outcome);

// A JSON array of the byte values, in order.
nlohmann::json byte_array(std::span<const std::uint8_t> bytes);

// Emits and ignores whatever goes wrong on the way to the page.
void emit_ignoring_failure(const shell::EventEmitter& emit, const char* event, const nlohmann::json& payload);

// Holds a reader thread's events back until released. Released at the
// latest when the gate goes away, so a reader never waits for ever.
class EventGate {
 public:
  EventGate() = default;
  EventGate(const EventGate&) = delete;
  EventGate& operator=(const EventGate&) = delete;
  ~EventGate() { release(); }

  void release();
  const std::shared_ptr<std::atomic<bool>>& released() const { return released_; }

 private:
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

// A reader thread's way to the page. Its events wait until the opening that
// started it has emitted the open line, so that the page always sees that
// line first, however the shell delivers events from other threads.
class ReaderEvents {
 public:
  ReaderEvents() = default;
  ReaderEvents(shell::EventEmitter emit, const EventGate& open_line_sent)
      : emit_(std::move(emit)), open_line_sent_(open_line_sent.released()) {}

  void emit(const char* event, const nlohmann::json& payload) const;

 private:
  shell::EventEmitter emit_;
  std::shared_ptr<std::atomic<bool>> open_line_sent_;
};

}  // namespace morvex::bridge
