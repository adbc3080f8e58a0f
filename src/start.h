#pragma once
// The program's start: the application context and the shell's event loop.

#include "embedded_files.h"
#include "shell/context.h"

namespace morvex {

// Runs the whole program on the main thread; ends the process (exit code 0
// when the window has been closed, 101 after a start-up failure).
[[noreturn]] void start_host();

// The body of the start-up thread: builds the application context.
shell::ApplicationContext context_thread(embedded::EmbeddedFiles files);

}  // namespace morvex
