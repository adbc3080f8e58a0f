#include "bridge/tty_control.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>

#include <cerrno>

// <sys/ioctl.h> would pull in glibc's termios, which clashes with termios2.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace morvex::bridge::tty {
namespace {

int result(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

int apply_line_settings(int fd, LineSettings settings, bool is_pseudo_terminal) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;

  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  if (settings.even_parity) t.c_cflag |= PARENB;
  t.c_ispeed = settings.baud;
  t.c_ospeed = settings.baud;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;

  // The call succeeds when any part of the change took; check the parts
  // that the board depends on.
  termios2 back{};
  if (ioctl(fd, TCGETS2, &back) != 0) return errno;
  const tcflag_t framing = CSIZE | CSTOPB | CRTSCTS | CLOCAL;
  if ((back.c_cflag & framing) != (t.c_cflag & framing)) return EINVAL;
  if (!is_pseudo_terminal && (back.c_cflag & PARENB) != (t.c_cflag & PARENB)) return EINVAL;
  return 0;
}

int deassert_modem_lines(int fd, bool is_pseudo_terminal) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &lines) == 0) return 0;
  if (is_pseudo_terminal && errno == ENOTTY) return 0;
  return errno;
}

int set_exclusive(int fd, bool exclusive) { return result(ioctl(fd, exclusive ? TIOCEXCL : TIOCNXCL)); }

int drain(int fd) { return result(ioctl(fd, TCSBRK, 1)); }

}  // namespace morvex::bridge::tty
