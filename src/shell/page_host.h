#pragma once
// The bridge's native half. It runs in the page's web process, loaded there
// by the shell as an extension of ours, so that a command, an event and the
// port's bytes reach the page with no hop between processes.

#include <functional>

#include "shell/command.h"

namespace morvex::shell {

// Runs on the web process's main thread each time a new document replaces
// the page.
using PageLoadHook = std::function<void()>;

struct PageHost {
  CommandHandler handler;
  PageLoadHook page_load;
};

// Made by the program, once, on the web process's main thread; events go
// out through `emit`.
PageHost make_page_host(const EventEmitter& emit);

}  // namespace morvex::shell
