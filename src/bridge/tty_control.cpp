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

// The classic speed code of a standard rate, so that other tools reading the
// line see it as usual; other rates go to the driver as a number.
tcflag_t speed_code(std::uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return BOTHER;
  }
}

}  // namespace

int apply_line_settings(int fd, LineSettings settings, bool is_pseudo_terminal) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;

  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  const tcflag_t speed = speed_code(settings.baud);
  t.c_cflag |= CS8 | CREAD | CLOCAL | speed | (speed << IBSHIFT);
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

int output_queued(int fd, std::size_t& bytes) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) return errno;
  bytes = queued > 0 ? static_cast<std::size_t>(queued) : 0;
  return 0;
}

int discard_output(int fd) { return result(ioctl(fd, TCFLSH, TCOFLUSH)); }

}  // namespace morvex::bridge::tty
