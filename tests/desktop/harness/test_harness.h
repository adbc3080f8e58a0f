#pragma once
// The test-build harness of the desktop program. It exists only in the harness
// executable that the desktop tests run, never in the release program.
//
// The harness build speaks on the test channel (test_channel.h):
//   test -> program  {"kind":"script","text"}   first and once: the harness
//                                               script, run in every page
//   program -> test  {"kind":"report","value"}  what the harness script reported

#include "shell/command.h"
#include "shell/context.h"

namespace morvex::test_harness {

// Adds the harness commands in front of `handler`:
//   harness_echo    answers its arguments
//   harness_refuse  refuses with args.text
//   harness_emit    emits args.event with each of args.main_before on the main
//                 thread, each of args.worker from a worker thread (joined
//                 before going on), then each of args.main_after on the main
//                 thread, and answers null
//   harness_report  sends its arguments as a report on the test channel
shell::CommandHandler with_harness_commands(shell::CommandHandler handler, shell::EventEmitter emit);

// Appends the harness script that the test sent, if it sent one, to the scripts
// that run in every page.
void add_harness_script(shell::ApplicationContext& context);

}  // namespace morvex::test_harness
