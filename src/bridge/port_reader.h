#pragma once
// The reader thread of one open port: it alone touches the port, writing the
// queued chunks, reading what arrives and reporting both to the page.

#include <atomic>
#include <functional>
#include <memory>

#include "bridge/events.h"
#include "bridge/serial_device.h"
#include "bridge/write_queue.h"

namespace morvex::bridge {

inline constexpr std::size_t kReadBufferSize = 512;

// What the reader thread alone owns. Released field by field in this order
// (stop flag, queue, port, event handle), which closes the port. `app` is the
// reader's own handle for events to the page, like the commands' `app`.
struct ReaderState {
  std::shared_ptr<std::atomic<bool>> stop;
  ChunkReceiver rx;
  SerialDevice serial_port;
  ReaderEvents app;

  ReaderState(std::shared_ptr<std::atomic<bool>> stop, ChunkReceiver rx, SerialDevice serial_port, ReaderEvents app);
  ReaderState(ReaderState&&) noexcept = default;
  ReaderState& operator=(ReaderState&&) = delete;
  ~ReaderState();
};

// Runs passes until the stop flag is seen or a read fails: each pass reads
// the flag, writes and flushes every queued chunk, then reads once.
void port_reader(ReaderState state);

// Releases the state in its field order.
void release_reader_state(ReaderState state);

// Starts port_reader on a thread of its own that nobody waits for. Throws
// std::system_error when no thread can be started; the state is released
// by then, so the port is closed.
using ReaderLauncher = std::function<void(ReaderState&& state)>;
void launch_detached_reader(ReaderState&& state);

}  // namespace morvex::bridge
