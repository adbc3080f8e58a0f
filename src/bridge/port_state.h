#pragma once
// The host's managed state: one lock around the port that is open, if any.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/write_queue.h"

namespace morvex::bridge {

// Present in Port from a successful serial_open until serial_close, also after
// its reader thread has ended on its own. Released stop flag first, then tx.
struct OpenPort {
  ChunkSender tx;
  std::shared_ptr<std::atomic<bool>> stop;
};

struct Port {
  std::mutex mutex;
  bool poisoned = false;  // a command failed while holding the lock
  std::optional<OpenPort> open;
};

// The lock of Port. Taking a poisoned lock ends the program; leaving the
// scope by an exception poisons it, as the state may be half changed.
class PortLock {
 public:
  explicit PortLock(Port& port);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  std::optional<OpenPort>& open() { return port_.open; }

 private:
  Port& port_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_;
};

}  // namespace morvex::bridge
