#include "bridge/port_reader.h"

#include <array>
#include <exception>
#include <iostream>
#include <thread>

namespace morvex::bridge {

ReaderState::ReaderState(std::shared_ptr<std::atomic<bool>> stop_flag, ChunkReceiver receiver, SerialDevice port,
                         ReaderEvents events)
    : stop(std::move(stop_flag)), rx(std::move(receiver)), serial_port(std::move(port)), app(std::move(events)) {}

ReaderState::~ReaderState() {
  stop.reset();
  rx.close();  // chunks still queued are dropped; later sends fail
  serial_port.close();
  app = ReaderEvents();
}

// Taking the state by value is the release: its destructor frees the fields
// in their order when this returns.
void release_reader_state(ReaderState state) { (void)state; }

namespace {

void write_chunk(ReaderState& state, const Chunk& chunk) {
  // A close (the stop flag) cuts the waits of a device that takes no bytes.
  std::optional<SerialError> outcome = state.serial_port.write_all(chunk, state.stop.get());
  if (!outcome) outcome = state.serial_port.flush(state.stop.get());
  state.app.emit(kSerialLog, write_line(chunk.size(), outcome));
  if (outcome) state.app.emit(kSerialError, outcome->display());
}

void run_passes(ReaderState& state) {
  std::array<std::uint8_t, kReadBufferSize> buffer{};
  while (!state.stop->load(std::memory_order_acquire)) {
    state.rx.clear_wake();
    while (std::optional<Chunk> chunk = state.rx.try_take()) write_chunk(state, *chunk);

    auto got = state.serial_port.read(buffer, state.rx.wake_fd());
    if (const std::size_t* n = std::get_if<std::size_t>(&got)) {
      state.app.emit(kSerialData, byte_array(std::span(buffer.data(), *n)));
      continue;
    }
    const SerialError& error = std::get<SerialError>(got);
    if (error.is_timeout_kind()) continue;
    state.app.emit(kSerialError, error.display());
    return;
  }
}

}  // namespace

void port_reader(ReaderState state) {
  try {
    run_passes(state);
  } catch (const std::exception& e) {
    // The reader ends; the port is still closed below and the program goes on.
    std::cerr << "serial port reader failed: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "serial port reader failed\n";
  }
  release_reader_state(std::move(state));
}

void launch_detached_reader(ReaderState&& state) { std::thread(port_reader, std::move(state)).detach(); }

}  // namespace morvex::bridge
