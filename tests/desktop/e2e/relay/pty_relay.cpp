// Relays a pseudo-terminal's master side to the test process that plays the
// board, so that the desktop program opens a real terminal device as its port.
//
//   morvex-pty-relay <link>
//
// The slave side is reached through <link>, a symbolic link that the relay
// points at the current pseudo-terminal. The relay keeps a slave descriptor of
// its own open, so the terminal outlives every close by the program (as a
// plugged-in adapter does) and its raw line settings stay put.
//
// Frames on both pipes: one type byte, a 4-byte big-endian length, the payload.
//   stdin:  'D' bytes for the program   'H' hang up   'N' a new terminal
//   stdout: 'R' ready (payload: the slave's name)   'D' bytes from the program
//           'X' an error text
// A 'D' payload starts with a time on CLOCK_MONOTONIC in nanoseconds, 8 bytes
// big-endian: on stdout when the relay read the bytes off the terminal, on
// stdin when the terminal is to get them (0: at once). Holding the board's
// bytes here, on a precise clock, lets a simulated wire deliver each byte at
// its time without the test process's own timers and pipes in the way.
// Hang-up closes the terminal and removes <link>, as when the cable is pulled;
// 'N' plugs in a fresh one. End of stdin ends the relay.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace {

std::string link_path;
int master = -1;
int own_slave = -1;
std::vector<std::uint8_t> to_master;  // bytes the terminal has not taken yet

struct Held {
  std::uint64_t due_ns;
  std::vector<std::uint8_t> bytes;
};
std::deque<Held> held;  // bytes for the terminal not due yet, in the order given

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

constexpr std::size_t kStampSize = 8;

void put_stamp(std::uint8_t* out, std::uint64_t ns) {
  for (std::size_t i = 0; i < kStampSize; ++i) out[i] = static_cast<std::uint8_t>(ns >> (8 * (kStampSize - 1 - i)));
}

std::uint64_t get_stamp(const std::uint8_t* in) {
  std::uint64_t ns = 0;
  for (std::size_t i = 0; i < kStampSize; ++i) ns = (ns << 8) | in[i];
  return ns;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void send_frame(char type, const void* data, std::size_t size) {
  std::uint8_t head[5] = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(size >> 24),
                          static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                          static_cast<std::uint8_t>(size)};
  if (!write_all(STDOUT_FILENO, head, sizeof head) || !write_all(STDOUT_FILENO, data, size)) _exit(1);
}

void send_text(char type, const std::string& text) { send_frame(type, text.data(), text.size()); }

void hang_up() {
  if (master >= 0) ::close(master);
  if (own_slave >= 0) ::close(own_slave);
  master = own_slave = -1;
  to_master.clear();
  held.clear();
  ::unlink(link_path.c_str());
}

bool plug_in() {
  hang_up();
  char name[128];
  if (openpty(&master, &own_slave, name, nullptr, nullptr) != 0) {
    send_text('X', std::string("openpty: ") + std::strerror(errno));
    return false;
  }
  termios raw{};
  tcgetattr(own_slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(own_slave, TCSANOW, &raw);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(own_slave, F_SETFD, FD_CLOEXEC);
  // Point the link at the new terminal in one step.
  std::string temporary = link_path + ".new";
  ::unlink(temporary.c_str());
  if (::symlink(name, temporary.c_str()) != 0 || ::rename(temporary.c_str(), link_path.c_str()) != 0) {
    send_text('X', "link " + link_path + ": " + std::strerror(errno));
    return false;
  }
  send_text('R', name);
  return true;
}

// Frames from the test, taken as they complete.
std::vector<std::uint8_t> from_test;

void take_frames() {
  while (from_test.size() >= 5) {
    std::size_t size = (std::size_t{from_test[1]} << 24) | (std::size_t{from_test[2]} << 16) |
                       (std::size_t{from_test[3]} << 8) | from_test[4];
    if (from_test.size() < 5 + size) return;
    char type = static_cast<char>(from_test[0]);
    if (type == 'D' && master >= 0 && size >= kStampSize) {
      const std::uint8_t* payload = from_test.data() + 5;
      held.push_back({get_stamp(payload), std::vector<std::uint8_t>(payload + kStampSize, payload + size)});
    } else if (type == 'H') {
      hang_up();
    } else if (type == 'N') {
      plug_in();
    }
    from_test.erase(from_test.begin(), from_test.begin() + 5 + static_cast<long>(size));
  }
}

// A sleeping poll wakes 50-100 µs late, about a byte's time on the wire, so
// the last stretch before a piece is due is spun.
constexpr std::uint64_t kSpinNs = 200'000;

// Moves the held pieces that are due to the terminal's queue; gives how long
// to sleep before the next one needs attention, or -1 when nothing is held.
long long release_due() {
  std::uint64_t now = now_ns();
  if (!held.empty() && held.front().due_ns > now && held.front().due_ns - now <= kSpinNs) {
    while (now < held.front().due_ns) now = now_ns();
  }
  while (!held.empty() && held.front().due_ns <= now) {
    to_master.insert(to_master.end(), held.front().bytes.begin(), held.front().bytes.end());
    held.pop_front();
  }
  if (held.empty()) return -1;
  const std::uint64_t until = held.front().due_ns - now;  // the head is not due yet
  return until > kSpinNs ? static_cast<long long>(until - kSpinNs) : 0;
}

void flush_to_master() {
  while (!to_master.empty()) {
    ssize_t n = ::write(master, to_master.data(), to_master.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // full: poll says when it takes more
    to_master.erase(to_master.begin(), to_master.begin() + n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <link>\n", argv[0]);
    return 2;
  }
  link_path = argv[1];
  if (!plug_in()) return 1;

  std::uint8_t buffer[kStampSize + 4096];
  for (;;) {
    const long long wait_ns = master >= 0 ? release_due() : -1;
    if (master >= 0) flush_to_master();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0},
                     {master, static_cast<short>(POLLIN | (to_master.empty() ? 0 : POLLOUT)), 0}};
    int count = master >= 0 ? 2 : 1;
    timespec timeout{static_cast<time_t>(wait_ns / 1'000'000'000), static_cast<long>(wait_ns % 1'000'000'000)};
    if (::ppoll(fds, count, wait_ns < 0 ? nullptr : &timeout, nullptr) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) {
        from_test.insert(from_test.end(), buffer, buffer + n);
        take_frames();
      }
    }
    if (count == 2 && master >= 0) {
      if (fds[1].revents & POLLIN) {
        ssize_t n = ::read(master, buffer + kStampSize, sizeof buffer - kStampSize);
        if (n > 0) {
          put_stamp(buffer, now_ns());
          send_frame('D', buffer, kStampSize + static_cast<std::size_t>(n));
        }
      }
      if (master >= 0) flush_to_master();
    }
  }
  hang_up();
  return 0;
}
