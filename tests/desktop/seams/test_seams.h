#pragma once
// Test-build seams of the desktop program. They exist only in the probe
// executable that the desktop tests run, never in the release program.
//
// The probe build speaks on the test channel (test_channel.h):
//   test -> program  {"kind":"script","text"}   first and once: the probe
//                                               script, run in every page
//   program -> test  {"kind":"report","value"}  what the probe script reported

#include "shell/command.h"
#include "shell/context.h"

namespace morvex::test_seams {

// Adds the probe commands in front of `handler`:
//   probe_echo    answers its arguments
//   probe_refuse  refuses with args.text
//   probe_emit    emits args.event with each of args.main_before on the main
//                 thread, each of args.worker from a worker thread (joined
//                 before going on), then each of args.main_after on the main
//                 thread, and answers null
//   probe_report  sends its arguments as a report on the test channel
shell::CommandHandler with_probe_commands(shell::CommandHandler handler, shell::EventEmitter emit);

// Appends the probe script that the test sent, if it sent one, to the scripts
// that run in every page.
void add_probe_script(shell::ApplicationContext& context);

}  // namespace morvex::test_seams
