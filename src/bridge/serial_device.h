#pragma once
// One open serial port on a POSIX system: exclusive, raw, with reads and
// writes bounded by a time-out. Closed when the object goes away.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "bridge/serial_error.h"
#include "bridge/tty_control.h"
#include "bridge/write_wait.h"

namespace morvex::bridge {

using tty::LineSettings;

// The device a port name stands for: a name such as "ttyUSB0" lies under
// /dev; an absolute path is used as it is.
std::string device_name(const std::string& path);

class SerialDevice {
 public:
  // Opens the terminal device named by `path` (never creating or writing to
  // a file) and sets the line up. Fails with the error of the step that failed.
  static std::variant<SerialDevice, SerialError> open(const std::string& path, LineSettings settings,
                                                      std::chrono::milliseconds timeout);

  SerialDevice(SerialDevice&& other) noexcept;
  SerialDevice& operator=(SerialDevice&& other) noexcept;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;
  ~SerialDevice();

  // Reads what has arrived, up to the buffer's size. With nothing there it
  // waits up to the time-out for bytes, or until `wake_fd` (when not -1)
  // turns readable; both of those give the time-out error. A far end that
  // has hung up is an error, never an empty read.
  std::variant<std::size_t, SerialError> read(std::span<std::uint8_t> buffer, int wake_fd = -1);

  // Writes every byte, going on after partial writes; a write that makes no
  // progress within the time-out fails with the write-zero error. Once
  // `closing` (when given) reads true, the waits end as WriteWait says.
  std::optional<SerialError> write_all(std::span<const std::uint8_t> bytes, const std::atomic<bool>* closing = nullptr);

  // Waits until the written bytes have left for the device. Bytes that stop
  // leaving fail it with the time-out error, within the bounds of WriteWait.
  std::optional<SerialError> flush(const std::atomic<bool>* closing = nullptr);

  // Closes the port; written bytes that a failed write or flush left queued
  // are dropped first, so that the close does not wait for a stalled device.
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  SerialDevice(int fd, std::chrono::milliseconds timeout, LineSettings settings)
      : fd_(fd), timeout_(timeout), wait_(settings, timeout) {}

  // Notes that written bytes may be left queued, and gives the error back.
  SerialError stalled(SerialError error);

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  WriteWait wait_;
  bool unsent_output_ = false;
};

}  // namespace morvex::bridge
