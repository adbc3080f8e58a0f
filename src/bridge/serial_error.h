#pragma once
// Errors of the serial port: what the page sees of them ("serial-error"
// payloads, open refusals) and the one-line debug form of the write log line.

#include <string>

namespace morvex::bridge {

class SerialError {
 public:
  // An error number that a system call left in errno.
  static SerialError from_errno(int code);
  // A write call that accepted none of the bytes it was given.
  static SerialError write_zero();
  // A read that got no byte within its time-out.
  static SerialError timed_out();

  // The system's message alone, e.g. "No such file or directory".
  std::string message() const;
  // What "serial-error" carries: the message and, for a system error,
  // " (os error N)".
  std::string display() const;
  // One line naming the error's shape, kind and message, for the write log.
  std::string debug() const;
  // Read errors of this kind mean "nothing arrived yet", not a lost port.
  bool is_timeout_kind() const;

  int code() const { return code_; }

 private:
  enum class Shape { os, write_zero, timed_out };
  SerialError(Shape shape, int code) : shape_(shape), code_(code) {}

  Shape shape_;
  int code_;
};

}  // namespace morvex::bridge
