// The serial events as a page in the real desktop program sees them: the
// probe build runs under Xvfb, its probe script drives the bridge object, and
// a pseudo-terminal plays the board.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge_test_support.h"

extern char** environ;

namespace morvex::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::PtyPair;

// The probe script: subscribes to the three events, opens the port, waits for
// the bytes already waiting there, writes, reports, waits for the hang-up's
// error, tries one more write, closes and reports everything it saw.
std::string probe_script(const std::string& path, std::size_t early_bytes) {
  return R"JS(window.addEventListener("load", async () => {
  const host = window.__MORVEX_HOST__;
  const seen = [];
  const report = (value) => host.invoke("probe_report", value);
  const until = async (done) => { while (!done()) await new Promise((r) => setTimeout(r, 5)); };
  const dataBytes = () => seen.filter(([e]) => e === "serial-data").reduce((n, [, p]) => n + p.length, 0);
  try {
    for (const name of ["serial-log", "serial-data", "serial-error"])
      await host.listen(name, ({ event, payload }) => seen.push([event, payload]));
    await host.invoke("serial_open", { path: )JS" +
         json(path).dump() + R"JS(, baud: 115200, even: false });
    await until(() => dataBytes() >= )JS" +
         std::to_string(early_bytes) + R"JS();
    await host.invoke("serial_write", { data: [112, 105, 110, 103, 10] });
    await report({ step: "written" });
    await until(() => seen.some(([e]) => e === "serial-error"));
    let refusal = null;
    try { await host.invoke("serial_write", { data: [1] }); } catch (text) { refusal = text; }
    await host.invoke("serial_close", {});
    await report({ step: "done", seen, refusal });
  } catch (error) {
    await report({ step: "failed", error: String(error) });
  }
});
)JS";
}

// The probe program under xvfb-run, in a process group of its own, with
// its standard output read line by line.
class DesktopProgram {
 public:
  DesktopProgram(const std::filesystem::path& home, const std::filesystem::path& script) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(), "NO_AT_BRIDGE=1",
                                    "LANG=C.UTF-8", "MORVEX_PROBE_SCRIPT=" + script.string(),
                                    std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = MORVEX_PROBE_PROGRAM;
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1200x24", program};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int rc = posix_spawnp(&pid_, "xvfb-run", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start xvfb-run");
    out_ = out[0];
  }

  ~DesktopProgram() {
    ::kill(-pid_, SIGTERM);  // the group that this test started
    int status;
    waitpid(pid_, &status, 0);
    ::close(out_);
  }

  // The next probe report, or null when none comes in time.
  json next_report(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (line.rfind("PROBE ", 0) == 0) return json::parse(line.substr(6));
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return nullptr;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// A home of its own for the program's web storage, removed afterwards.
struct TempHome {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("bridge-desktop-" + std::to_string(getpid()));
  TempHome() { std::filesystem::create_directories(path); }
  ~TempHome() { std::filesystem::remove_all(path); }
};

TEST(DesktopPage, SeesTheOpenLineFirstThenTheDataThenTheHangUpsError) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  TempHome temp;
  const auto& home = temp.path;

  PtyPair board;
  const std::string early = "Morvex banner\r\n";
  board.send(early);  // waits in the terminal until the port opens
  std::ofstream(home / "probe.js") << probe_script(board.path(), early.size());

  {
    DesktopProgram program(home, home / "probe.js");
    json written = program.next_report();
    ASSERT_TRUE(written.is_object()) << "no report from the page";
    ASSERT_EQ(written.value("step", ""), "written") << written.dump();
    EXPECT_EQ(board.receive(5), "ping\n");
    board.hang_up();

    json done = program.next_report();
    ASSERT_TRUE(done.is_object()) << "no report from the page";
    ASSERT_EQ(done.value("step", ""), "done") << done.dump();
    const json& seen = done["seen"];
    ASSERT_GE(seen.size(), 4u) << seen.dump();
    EXPECT_EQ(seen.front(), json::array({"serial-log", "open " + board.path() + " 115200 even=false"}));

    std::string data;
    std::vector<std::string> order;
    for (const json& event : seen) {
      const std::string name = event[0];
      if (order.empty() || order.back() != name) order.push_back(name);
      if (name == "serial-data")
        for (int b : event[1]) data.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(data, early);
    EXPECT_EQ(order, (std::vector<std::string>{"serial-log", "serial-data", "serial-log", "serial-error", "serial-log"}))
        << seen.dump();
    EXPECT_EQ(seen[seen.size() - 3], json::array({"serial-log", "write 5 B None"}));
    EXPECT_EQ(seen[seen.size() - 2], json::array({"serial-error", "Input/output error (os error 5)"}));
    EXPECT_EQ(seen.back(), json::array({"serial-log", "close"}));
    EXPECT_EQ(done["refusal"], "포트 스레드가 끝남");
  }
}

}  // namespace
}  // namespace morvex::bridge
