// Round trip of a 10-byte line: serial_write, out of the port, echoed back by
// the far end of a pseudo-terminal, and in again as "serial-data" events.
// First through the command handler directly, then, given the harness build
// of the desktop program, from a page through the real shell.
// Prints the median and the 95th percentile of each.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/commands.h"
#include "bridge_desktop_support.h"
#include "bridge_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvex::bridge::kSerialData;
using morvex::bridge::testing::PtyPair;
using nlohmann::json;

// Each run makes 50 untimed trips before the timed ones, so the cost of the first trips through
// the threads and the port (and, in the page run, the page) stays out of the figures.
constexpr int kWarmUp = 50;
// Its size is the byte count each trip waits for: the handler run adds it to the running total,
// and the page script builds its byte array from the same string.
const std::string kLine = "status 01\n";  // 10 bytes

// The far end: sends back every byte it receives until `done`.
void echo(int far, const std::atomic<bool>& done) {
  char buffer[4096];
  while (!done.load()) {
    pollfd p{far, POLLIN, 0};
    // The 50 ms timeout makes the loop check `done` regularly, so the destructor's join returns
    // within about that time even when no bytes arrive.
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(far, buffer, sizeof buffer);
    if (n <= 0) continue;  // nobody has the port open yet
    // Partial writes resume at the offset already sent; a failed or zero-length write ends the
    // echo thread for good.
    for (ssize_t sent = 0; sent < n;) {
      ssize_t w = write(far, buffer + sent, static_cast<std::size_t>(n - sent));
      if (w <= 0) return;
      sent += w;
    }
  }
}

// Members are built in declaration order, so board_ and done_ exist before thread_ starts echoing
// on the pair's far end.
class EchoingBoard {
 public:
  EchoingBoard() : thread_(echo, board_.far(), std::cref(done_)) {}
  ~EchoingBoard() {
    // Set before the join so the echo loop sees it at its next poll timeout and returns.
    done_ = true;
    thread_.join();
  }
  const std::string& path() const { return board_.path(); }

 private:
  PtyPair board_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Takes the values by copy, so sorting leaves the caller's vector unchanged; the index is rounded
// to the nearest rank, e.g. 1000 values at p = 0.95 give 0.95 * 999 + 0.5 = 949.55, index 949, and
// p = 0.5 gives index 500.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

void print(const char* path, int trips, const std::vector<double>& millis) {
  std::printf("round trip of a 10-byte line (%s -> pty -> echo -> serial-data), %d trips:\n", path, trips);
  std::printf("  median %.3f ms, p95 %.3f ms, max %.3f ms\n", percentile(millis, 0.5), percentile(millis, 0.95),
              *std::max_element(millis.begin(), millis.end()));
}

bool through_handler(int trips) {
  EchoingBoard board;
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t received = 0;
  // Counts echoed bytes as the number of elements in each serial-data payload, ignores every other
  // event, and wakes the trip loop waiting below.
  auto emit = [&](const std::string& event, const json& payload) {
    if (event != kSerialData) return;
    std::lock_guard lock(mutex);
    received += payload.size();
    arrived.notify_one();
  };
  auto handler = morvex::bridge::make_command_handler(morvex::bridge::make_port(), emit);
  auto opened = handler("serial_open", {{"path", board.path()}, {"baud", 115200}, {"even", false}});
  // Fails unless the open came back as an answer; no result at all counts as failure too.
  if (!opened || !std::holds_alternative<morvex::shell::AnswerJson>(*opened)) return false;

  json args = {{"data", json::array()}};
  // The data array is built once from the line's bytes as unsigned values, so every trip sends the
  // same 10 numbers.
  for (unsigned char c : kLine) args["data"].push_back(c);
  std::vector<double> millis;
  for (int i = 0; i < kWarmUp + trips; ++i) {
    std::unique_lock lock(mutex);
    // The target is taken under the lock before the write, counting on from the current total,
    // because echoed bytes may arrive on the emitter's thread as soon as serial_write runs.
    const std::size_t target = received + kLine.size();
    lock.unlock();
    const auto start = Clock::now();
    // Its result is not checked; a write that delivers nothing shows up as the 2 s timeout below.
    handler("serial_write", args);
    lock.lock();
    // The predicate covers bytes that arrived before the wait began and spurious wakeups; a 2 s
    // silence fails the whole run.
    if (!arrived.wait_for(lock, std::chrono::seconds(2), [&] { return received >= target; })) return false;
    // A trip's time runs from just before the write until this thread is woken and holds the lock
    // again.
    if (i >= kWarmUp) millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  handler("serial_close", json::object());
  print("command handler", trips, millis);
  return true;
}

// The page times each trip with performance.now(), from the serial_write
// call until the last echoed byte has reached its listener.
std::string page_script(const std::string& path, int trips) {
  return R"JS(window.addEventListener("load", async () => {
  const host = window.__MORVEX_HOST__;
  let received = 0, target = 0, wake = null;
  await host.listen("serial-data", ({ payload }) => {
    received += payload.length;
    if (wake && received >= target) { const w = wake; wake = null; w(); }
  });
  await host.invoke("serial_open", { path: )JS" +
         json(path).dump() + R"JS(, baud: 115200, even: false });
  const line = Array.from()JS" +
         json(kLine).dump() + R"JS(, (c) => c.charCodeAt(0));
  const times = [];
  let measured = 0;
  for (let i = 0; i < )JS" +
         std::to_string(kWarmUp + trips) + R"JS(; i++) {
    target = received + line.length;
    const arrived = new Promise((resolve) => (wake = resolve));
    const start = performance.now();
    await host.invoke("serial_write", { data: line });
    if (received < target) await arrived;
    if (i >= )JS" +
         std::to_string(kWarmUp) + R"JS() times.push(performance.now() - start);
    if (i === )JS" +
         std::to_string(kWarmUp - 1) + R"JS() measured = performance.now();
  }
  const mean = (performance.now() - measured) / times.length;
  await host.invoke("serial_close", {});
  let resolution = Infinity;
  for (let i = 0; i < 200; i++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    resolution = Math.min(resolution, b - a);
  }
  await host.invoke("harness_report", { times, mean, resolution });
});
)JS";
}

// Writes the page script into a temporary home, starts the harness program on it and waits up to
// 120 s for the page's harness_report.
bool through_page(const std::string& harness_program, int trips) {
  EchoingBoard board;
  morvex::bridge::testing::TempHome home;
  std::ofstream(home.path / "bench.js") << page_script(board.path(), trips);
  morvex::bridge::testing::DesktopProgram program(harness_program, home.path, home.path / "bench.js");
  json report = program.next_report(std::chrono::seconds(120));
  // A report that is not a JSON object counts as failure.
  if (!report.is_object()) return false;
  std::vector<double> millis = report["times"].get<std::vector<double>>();
  print("page -> shell -> bridge", trips, millis);
  std::printf("  mean %.3f ms (the page's clock ticks in steps of %.3f ms)\n", report["mean"].get<double>(),
              report["resolution"].get<double>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument sets the number of timed trips; without it 1000 are made.
  const int trips = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (!through_handler(trips)) {
    std::fprintf(stderr, "the round trip through the command handler failed\n");
    return 1;
  }
  // The page run is made only when a second argument names the harness program.
  if (argc > 2 && !through_page(argv[2], trips)) {
    std::fprintf(stderr, "the round trip through the desktop program failed\n");
    return 1;
  }
  return 0;
}
