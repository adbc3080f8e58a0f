/*
 * Carries JSON lines between the program and the test that started it, over descriptor 3. Presence
 * is checked once, at construction, and without the descriptor every call returns at once. Sends
 * from any thread are serialized by one mutex. A single reader thread runs read_lines: it counts
 * acknowledgements under a second mutex, wakes send_and_wait, and marks the end of the channel so
 * that no waiter outlives it. read_first_line must run before read_lines starts, because both
 * consume the same descriptor.
 */
#include "test_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "shell/bridge_json.h"

namespace morvex::test_harness {

namespace {

constexpr int kChannelFd = 3;

}  // namespace

// F_GETFD returns -1 when descriptor 3 is not open, and the channel is then absent for the whole
// process.
TestChannel::TestChannel() : present_(fcntl(kChannelFd, F_GETFD) != -1) {}

void TestChannel::close_on_exec() {
  if (present_) fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
}

void TestChannel::send(const nlohmann::json& message) {
  if (!present_) return;
  std::string line = shell::bridge_json_text(message) + "\n";
  // The lock keeps lines sent from different threads from interleaving. The loop finishes partial
  // writes, and a write that returns 0 or -1 ends the send.
  std::lock_guard lock(write_mutex_);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(kChannelFd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TestChannel::send_and_wait(const nlohmann::json& message, std::chrono::milliseconds wait) {
  if (!present_) return;
  // The lock is taken and the count read before sending, so an acknowledgement that arrives before
  // the wait begins still changes acks_ and is not lost. Any acknowledgement counts, not one tied
  // to this message.
  std::unique_lock lock(ack_mutex_);
  const unsigned long before = acks_;
  send(message);
  if (!ack_arrived_.wait_for(lock, wait, [&] { return acks_ != before || ended_; })) {
    std::fprintf(stderr, "test channel: no acknowledgement of %s\n", message.dump().c_str());
  }
}

void TestChannel::take_line(const std::string& line, const std::function<void(const nlohmann::json&)>& take) {
  nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) {
    std::fprintf(stderr, "test channel: unreadable line from the test: %s\n", line.c_str());
    return;
  }
  if (message.value("kind", "") == "ack") {
    std::lock_guard lock(ack_mutex_);
    ++acks_;
    ack_arrived_.notify_all();
    return;
  }
  try {
    take(message);
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "test channel: unreadable message from the test: %s\n", e.what());
  }
}

void TestChannel::read_lines(const std::function<void(const nlohmann::json&)>& take) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(kChannelFd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // Only whole lines are taken: after reading a, a newline and b, line a is handed on and b
    // waits for its newline. A tail with no newline when the channel ends is dropped.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      take_line(pending.substr(0, end), take);
    }
  }
  std::lock_guard lock(ack_mutex_);
  ended_ = true;
  ack_arrived_.notify_all();
}

std::optional<nlohmann::json> TestChannel::read_first_line() {
  if (!present_) return std::nullopt;
  // A byte at a time, so that nothing after the line is taken from the channel.
  std::string line;
  char c;
  while (::read(kChannelFd, &c, 1) == 1 && c != '\n') line.push_back(c);
  nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  return message;
}

TestChannel& test_channel() {
  // A function-local static, built on first use, so every caller shares one channel and one pair
  // of mutexes.
  static TestChannel channel;
  return channel;
}

}  // namespace morvex::test_harness
