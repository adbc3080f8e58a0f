// Round trip of a 10-byte line: serial_write through the command handler, out
// of the port, echoed back by the far end of a pseudo-terminal, and in again
// as "serial-data" events. Prints the median and the 95th percentile.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/commands.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvex::bridge::kSerialData;
using nlohmann::json;

// The far end: sends back every byte it receives, until `done`.
void echo(int far, const std::atomic<bool>& done) {
  char buffer[4096];
  while (!done.load()) {
    pollfd p{far, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(far, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t sent = 0; sent < n;) {
      ssize_t w = write(far, buffer + sent, static_cast<std::size_t>(n - sent));
      if (w <= 0) return;
      sent += w;
    }
  }
}

double percentile(std::vector<double> sorted, double p) {
  std::sort(sorted.begin(), sorted.end());
  const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int warm_up = 50;

  int far = -1, near = -1;
  char name[128];
  if (openpty(&far, &near, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  termios raw{};
  tcgetattr(near, &raw);
  cfmakeraw(&raw);
  tcsetattr(near, TCSANOW, &raw);
  close(near);

  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t received = 0;
  auto emit = [&](const std::string& event, const json& payload) {
    if (event != kSerialData) return;
    std::lock_guard lock(mutex);
    received += payload.size();
    arrived.notify_one();
  };

  auto handler = morvex::bridge::make_command_handler(morvex::bridge::make_port(), emit);
  auto opened = handler("serial_open", {{"path", name}, {"baud", 115200}, {"even", false}});
  if (!opened || !std::holds_alternative<json>(*opened)) {
    std::fprintf(stderr, "serial_open failed\n");
    return 1;
  }

  std::atomic<bool> done{false};
  std::thread far_end(echo, far, std::cref(done));

  const std::string line = "status 01\n";  // 10 bytes
  json args = {{"data", json::array()}};
  for (unsigned char c : line) args["data"].push_back(c);

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(trips));
  for (int i = 0; i < warm_up + trips; ++i) {
    std::unique_lock lock(mutex);
    const std::size_t target = received + line.size();
    lock.unlock();
    const auto start = Clock::now();
    handler("serial_write", args);
    lock.lock();
    if (!arrived.wait_for(lock, std::chrono::seconds(2), [&] { return received >= target; })) {
      std::fprintf(stderr, "round trip %d lost its echo\n", i);
      return 1;
    }
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (i >= warm_up) micros.push_back(took);
  }

  handler("serial_close", json::object());
  done = true;
  far_end.join();
  close(far);

  std::printf("bridge round trip (command handler -> pty -> echo -> serial-data), 10-byte line, %d trips:\n", trips);
  std::printf("  median %.3f ms, p95 %.3f ms, max %.3f ms\n", percentile(micros, 0.5) / 1000.0,
              percentile(micros, 0.95) / 1000.0, *std::max_element(micros.begin(), micros.end()) / 1000.0);
  return 0;
}
