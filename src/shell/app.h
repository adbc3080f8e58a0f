#pragma once
// The web-view application shell as the program uses it: an application
// builder that takes a setup hook, and is built from an
// ApplicationContext into an application whose event loop shows the window
// and serves the page. The page's commands and events are served in the
// page's own process (shell/page_host.h).

#include <memory>
#include <optional>
#include <string>

#include "shell/command.h"
#include "shell/context.h"

namespace morvex::shell {

// Offered to the run-event handler. ExitRequested comes when the last window
// has been closed; preventing it keeps the event loop running.
class RunEvent {
 public:
  enum class Kind { ExitRequested };
  explicit RunEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  void prevent_exit() { exit_prevented_ = true; }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  Kind kind_;
  bool exit_prevented_ = false;
};
using RunEventHandler = std::function<void(RunEvent&)>;

// Runs once the window exists; an error text ends start-up.
using SetupHook = std::function<std::optional<std::string>()>;

class App {
 public:
  App(App&&) noexcept;
  ~App();

  // Creates the window from the context and runs the event loop on the
  // calling (main) thread. Ends the process: with code 0 when the loop ends,
  // with 101 and "Failed to setup app: …" on standard error when the window
  // cannot be set up or the setup hook fails.
  [[noreturn]] void run(RunEventHandler handler) &&;

  // The back end's state; made only by the back end's build.
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The built application, or the shell's error.
struct BuildOutcome {
  std::optional<App> app;
  std::string error;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();

  AppBuilder& setup(SetupHook hook);

  BuildOutcome build(ApplicationContext context) &&;

 private:
  SetupHook setup_;
};

}  // namespace morvex::shell
