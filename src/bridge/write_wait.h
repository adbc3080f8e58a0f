#pragma once
// How long the waits of a write may last: the write of a chunk while the
// device takes no bytes, and the drain of the output queue after it.
//
// A wait gives up when the device makes no progress within the write time-out;
// a drain also allows the bytes still queued their time on the wire, so that
// a slow line is not taken for a stalled one. Once the port is closing, every
// wait ends within one write time-out of the moment the closing was first
// seen, whatever the device does, so that the reader lets go of the port
// within the close's own wait.

#include <chrono>
#include <cstddef>
#include <optional>

#include "bridge/tty_control.h"

namespace morvex::bridge {

class WriteWait {
 public:
  using Clock = std::chrono::steady_clock;

  WriteWait(tty::LineSettings line, std::chrono::milliseconds timeout) : line_(line), timeout_(timeout) {}

  // The time that `bytes` take on the wire at the line's rate and framing
  // (start bit, 8 data bits, the parity bit if any, stop bit).
  Clock::duration wire_time(std::size_t bytes) const;

  // When a wait that saw progress at `now`, with `queued` bytes still to
  // leave the output queue (0 while waiting for room to write), gives up.
  Clock::time_point give_up_at(Clock::time_point now, std::size_t queued) const;

  // `deadline`, brought forward once the port is closing: no later than one
  // write time-out after the first call that saw `closing` true.
  Clock::time_point limit(Clock::time_point deadline, bool closing, Clock::time_point now);

 private:
  tty::LineSettings line_;
  std::chrono::milliseconds timeout_;
  std::optional<Clock::time_point> closing_deadline_;
};

}  // namespace morvex::bridge
