/*
 * Bounds write and drain waits: an ordinary wait ends a write time-out after the last progress,
 * plus the queued bytes' wire time. Once closing is seen, an extra cap is fixed at that moment.
 */
#include "bridge/write_wait.h"

#include <algorithm>

namespace morvex::bridge {

WriteWait::Clock::duration WriteWait::wire_time(std::size_t bytes) const {
  if (line_.baud == 0) return Clock::duration::zero();  // a hang-up rate: nothing goes out at a known pace
  const std::uint64_t bits_per_byte = line_.even_parity ? 11 : 10;
  // At 115200 baud without parity, 100 bytes give 100*10*1e9/115200 = 8,680,555 ns, about 8.7 ms.
  const auto nanoseconds = bytes * bits_per_byte * 1'000'000'000ull / line_.baud;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds));
}

WriteWait::Clock::time_point WriteWait::give_up_at(Clock::time_point now, std::size_t queued) const {
  return now + wire_time(queued) + timeout_;
}

WriteWait::Clock::time_point WriteWait::limit(Clock::time_point deadline, bool closing, Clock::time_point now) {
  if (!closing) return deadline;
  // Only the first closing call fixes the cap; later calls reuse it.
  if (!closing_deadline_) closing_deadline_ = now + timeout_;
  return std::min(deadline, *closing_deadline_);
}

}  // namespace morvex::bridge
