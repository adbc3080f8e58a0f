#pragma once
// The unbounded first-in first-out queue of byte chunks from serial_write to
// the port's reader thread: one sending end, one receiving end. Sending never
// blocks, taking never waits, and a send fails once the receiving end is gone.
// The receiver can wait for new chunks together with its port through a
// descriptor that turns readable on every send and on every wake().

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace morvex::bridge {

using Chunk = std::vector<std::uint8_t>;

namespace detail {
struct QueueState;
}

class ChunkReceiver;

class ChunkSender {
 public:
  ChunkSender() = default;
  // Queues the chunk. When the receiver has gone, gives the chunk back.
  std::optional<Chunk> send(Chunk chunk);
  // Makes the receiver's wait return without queuing anything.
  void wake();
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_chunk_queue();
  explicit ChunkSender(std::shared_ptr<detail::QueueState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::QueueState> state_;
};

class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
  ~ChunkReceiver();

  // The oldest chunk still queued, or nothing.
  std::optional<Chunk> try_take();
  // Readable while a send or a wake() has happened since clear_wake().
  int wake_fd() const;
  void clear_wake();
  // Frees what is still queued; every later send fails.
  void close();

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_chunk_queue();
  explicit ChunkReceiver(std::shared_ptr<detail::QueueState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::QueueState> state_;
};

// Throws std::system_error when the system has no descriptor to spare.
std::pair<ChunkSender, ChunkReceiver> make_chunk_queue();

}  // namespace morvex::bridge
