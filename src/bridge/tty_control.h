#pragma once
// The terminal ioctls of an open port, kept apart because the kernel's
// termios2 (needed for any baud rate) cannot share a file with <termios.h>.
// Each returns 0 or an error number.

#include <cstddef>
#include <cstdint>

namespace morvex::bridge::tty {

struct LineSettings {
  std::uint32_t baud;
  bool even_parity;
};

// Raw bytes, 8 data bits, no or even parity, 1 stop bit, no flow control,
// no wait for carrier, the baud rate passed to the driver as it is.
// A pseudo-terminal keeps no parity setting, so there only the parity may
// read back differently.
int apply_line_settings(int fd, LineSettings settings, bool is_pseudo_terminal);

// Lowers DTR and RTS. A pseudo-terminal has no modem lines and refuses the
// call with ENOTTY, which is expected there and nowhere else.
int deassert_modem_lines(int fd, bool is_pseudo_terminal);

// Refuses further opens of the terminal (by programs without privileges).
int set_exclusive(int fd, bool exclusive);

// The number of written bytes that the driver has not yet sent.
int output_queued(int fd, std::size_t& bytes);

// Drops the written bytes that the driver has not yet sent.
int discard_output(int fd);

}  // namespace morvex::bridge::tty
