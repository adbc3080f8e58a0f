/*
 * Formats serial-log lines and byte payloads, and emits events with every failure swallowed.
 * EventGate and ReaderEvents share one atomic flag: the reader's events block on it until the
 * opening command releases it after its open line.
 */
#include "bridge/events.h"

namespace morvex::bridge {

std::string open_line(const std::string& path, std::uint32_t baud, bool even) {
  return "open " + path + " " + std::to_string(baud) + " even=" + (even ? "true" : "false");
}

std::string write_line(std::size_t length, const std::optional<SerialError>& outcome) {
  // For example, 5 bytes written without error give write 5 B None.
  return "write " + std::to_string(length) + " B " + (outcome ? "Some(" + outcome->debug() + ")" : "None");
}

nlohmann::json byte_array(std::span<const std::uint8_t> bytes) {
  nlohmann::json array = nlohmann::json::array();
  array.get_ref<nlohmann::json::array_t&>().reserve(bytes.size());
  for (std::uint8_t b : bytes) array.push_back(b);
  return array;
}

void emit_ignoring_failure(const shell::EventEmitter& emit, const char* event, const nlohmann::json& payload) {
  if (!emit) return;
  try {
    emit(event, payload);
  } catch (...) {
    // A failed emit changes nothing: the command or the reader goes on.
  }
}

void EventGate::release() {
  released_->store(true, std::memory_order_release);
  released_->notify_all();
}

void ReaderEvents::emit(const char* event, const nlohmann::json& payload) const {
  // Blocks while the flag is still false; a default-made ReaderEvents has no flag and never waits.
  if (open_line_sent_) open_line_sent_->wait(false, std::memory_order_acquire);
  emit_ignoring_failure(emit_, event, payload);
}

}  // namespace morvex::bridge
