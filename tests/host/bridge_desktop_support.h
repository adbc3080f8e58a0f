#pragma once
// The harness build of the desktop program under xvfb-run, for tests and
// benchmarks that watch the page through its harness script. The script goes in
// and its reports come out on the test channel, descriptor 3 of the program.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvex::bridge::testing {

using namespace std::chrono_literals;
using nlohmann::json;

// The harness program under xvfb-run, in a process group of its own, with its
// test channel read line by line.
class DesktopProgram {
 public:
  DesktopProgram(std::string program, const std::filesystem::path& home, const std::filesystem::path& script) {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) throw std::runtime_error("socketpair failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], kChannelFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "NO_AT_BRIDGE=1",
        "LANG=C.UTF-8",
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1200x24 -noreset", std::move(program)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int rc = posix_spawnp(&pid_, "xvfb-run", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(channel[1]);
    out_ = channel[0];
    if (rc != 0) {
      ::close(out_);
      throw std::runtime_error("cannot start xvfb-run");
    }
    std::ifstream in(script);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string line = json{{"kind", "script"}, {"text", text.str()}}.dump() + "\n";
    if (::write(out_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ::kill(-pid_, SIGTERM);
      throw std::runtime_error("cannot send the harness script");
    }
  }

  ~DesktopProgram() {
    ::kill(-pid_, SIGTERM);  // the group that this test started
    int status;
    waitpid(pid_, &status, 0);
    ::close(out_);
  }

  // The next harness report, or null when none comes in time.
  json next_report(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        json message = json::parse(line, nullptr, false);
        if (message.is_object() && message.value("kind", "") == "report") return message["value"];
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
  static constexpr int kChannelFd = 3;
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

}  // namespace morvex::bridge::testing
