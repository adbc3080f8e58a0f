#pragma once
// A benchmark part of the end-to-end build's harness: a ping-pong between a worker
// thread of the program and its page, timed on the program's side.
//   bench_ping_pong {turns}  starts the worker and answers null; the worker
//                            emits "bench-ping" with the turn's number and
//                            waits for the page's bench_pong of that number,
//                            turn after turn; at the end it emits
//                            "bench-ping-pong" with every turn's time in µs
//                            (event sent → pong received, CLOCK_MONOTONIC)
//   bench_pong {turn}        ends a turn

#include "shell/command.h"

namespace morvex::e2e {

shell::CommandHandler with_ping_pong(shell::CommandHandler handler, shell::EventEmitter emit);

}  // namespace morvex::e2e
