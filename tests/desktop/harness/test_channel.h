#pragma once
// The test channel of the desktop program's test builds: descriptor 3, which
// the test that starts the program opens, one JSON object a line in each
// direction. The harness build and the end-to-end build share it; each adds its
// own kinds of message (test_harness.h, e2e_harness.h). Without descriptor 3 the
// channel is absent: it sends nothing, reads nothing and never waits.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace morvex::test_harness {

class TestChannel {
 public:
  TestChannel();

  bool present() const { return present_; }

  // Writes one message as one line.
  void send(const nlohmann::json& message);

  // Sends the message and waits for the test's {"kind":"ack"}, or at most
  // `wait`, after which it says on standard error that none came.
  void send_and_wait(const nlohmann::json& message, std::chrono::milliseconds wait);

  // Reads the test's lines until the channel ends and hands each message but
  // the acknowledgements to `take`; runs on a thread of its own.
  void read_lines(const std::function<void(const nlohmann::json&)>& take);

  // Reads one line now, before anything else reads the channel: what the test
  // sends at start.
  std::optional<nlohmann::json> read_first_line();

  // Keeps the channel from the processes that this one starts.
  void close_on_exec();

 private:
  void take_line(const std::string& line, const std::function<void(const nlohmann::json&)>& take);

  bool present_;
  std::mutex write_mutex_;
  std::mutex ack_mutex_;
  std::condition_variable ack_arrived_;
  unsigned long acks_ = 0;
  bool ended_ = false;
};

// The process's channel.
TestChannel& test_channel();

}  // namespace morvex::test_harness
