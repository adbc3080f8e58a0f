#pragma once
// Shared pieces of the bridge's host tests: a pseudo-terminal pair whose far
// end plays the board, and an event recorder standing in for the page.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"

namespace morvex::bridge::testing {

using namespace std::chrono_literals;

// A pseudo-terminal: the port opens `path`, the test talks through `far`.
class PtyPair {
 public:
  PtyPair() {
    int slave = -1;
    char name[128];
    if (openpty(&far_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
    // Only this process may hold the far end, or a hang-up would not be one.
    fcntl(far_, F_SETFD, FD_CLOEXEC);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    ::close(slave);
  }
  ~PtyPair() { hang_up(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& path() const { return path_; }
  int far() const { return far_; }

  void send(const std::string& bytes) const { send(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }
  void send(const std::vector<std::uint8_t>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(far_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("far end write failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // What reaches the far end within `timeout`, stopping once `count` bytes are in.
  std::string receive(std::size_t count, std::chrono::milliseconds timeout = 2000ms) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd p{far_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      ssize_t n = ::read(far_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // The far end goes away, as an unplugged adapter does.
  void hang_up() {
    if (far_ >= 0) ::close(far_);
    far_ = -1;
  }

 private:
  int far_ = -1;
  std::string path_;
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

// Records every emitted event, from any thread. The emitter shares the
// record, so a reader thread that outlives its test touches nothing freed.
class EventRecorder {
 public:
  shell::EventEmitter emitter() const {
    return [state = state_](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(state->mutex);
      state->events.push_back({name, payload});
      state->changed.notify_all();
    };
  }

  std::vector<Event> events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }

  std::vector<Event> named(const std::string& name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  // Waits until `done` holds for the events so far; true when it did in time.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds timeout = 2000ms) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return done(state_->events); });
  }

  bool wait_for_count(const std::string& name, std::size_t count, std::chrono::milliseconds timeout = 2000ms) const {
    return wait_until(
        [&](const std::vector<Event>& events) {
          std::size_t n = 0;
          for (auto& e : events) n += e.name == name;
          return n >= count;
        },
        timeout);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace morvex::bridge::testing
