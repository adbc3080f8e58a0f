/*
 * Implements the chunk queue on one shared QueueState: a mutex-guarded deque, a receiver-gone
 * flag, and a nonblocking eventfd. send appends under the lock and then bumps the eventfd, while
 * the receiver polls wake_fd, drains the counter with clear_wake, and pops with try_take. close
 * marks the receiver gone so that later sends hand their chunk back.
 */
#include "bridge/write_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>

namespace morvex::bridge {

namespace detail {
struct QueueState {
  std::mutex mutex;
  std::deque<Chunk> chunks;
  bool receiver_gone = false;
  int wake_fd = -1;

  QueueState() : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~QueueState() { ::close(wake_fd); }
  QueueState(const QueueState&) = delete;
  QueueState& operator=(const QueueState&) = delete;

  void signal() const {
    const std::uint64_t one = 1;
    // Fails only when the counter is about to overflow, and then it is readable anyway.
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }
};
}  // namespace detail

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue() {
  auto state = std::make_shared<detail::QueueState>();
  return {ChunkSender(state), ChunkReceiver(state)};
}

std::optional<Chunk> ChunkSender::send(Chunk chunk) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return chunk;
    state_->chunks.push_back(std::move(chunk));
  }
  // Signalling happens after the lock is released, and the counter accumulates, so one clear_wake
  // read resets any number of sends.
  state_->signal();
  return std::nullopt;
}

void ChunkSender::wake() { state_->signal(); }

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { close(); }

std::optional<Chunk> ChunkReceiver::try_take() {
  std::lock_guard lock(state_->mutex);
  if (state_->chunks.empty()) return std::nullopt;
  Chunk chunk = std::move(state_->chunks.front());
  state_->chunks.pop_front();
  return chunk;
}

int ChunkReceiver::wake_fd() const { return state_->wake_fd; }

void ChunkReceiver::clear_wake() {
  std::uint64_t count;
  // The descriptor is nonblocking, so reading a zero counter just fails with EAGAIN instead of
  // waiting.
  [[maybe_unused]] auto n = ::read(state_->wake_fd, &count, sizeof count);
}

void ChunkReceiver::close() {
  if (!state_) return;
  // The chunks are swapped out so that they are freed when this scope ends, after the lock has
  // been released.
  std::deque<Chunk> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    dropped.swap(state_->chunks);
  }
  state_.reset();
}

}  // namespace morvex::bridge
