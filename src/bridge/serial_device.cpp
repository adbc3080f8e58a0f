#include "bridge/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace morvex::bridge {
namespace {

// Device majors of the kernel's pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

bool is_pseudo_terminal(dev_t device) {
  const unsigned m = major(device);
  return m >= kPtySlaveMajorFirst && m <= kPtySlaveMajorLast;
}

// Whether the character device number belongs to a terminal, decided without
// opening it (an open can have effects of its own, a watchdog's for one): the
// kernel files every terminal driver's devices under the tty class, except
// the pseudo-terminal slaves, which have no entry there.
bool is_terminal_device(dev_t device) {
  if (is_pseudo_terminal(device)) return true;
  const std::string entry =
      "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/subsystem";
  std::error_code error;
  const std::filesystem::path subsystem = std::filesystem::read_symlink(entry, error);
  return !error && subsystem.filename() == "tty";
}

// A write's waits look at the closing flag at least this often.
constexpr auto kWaitSlice = std::chrono::milliseconds(1);
// A drain does not look at the driver's queue more often than this.
constexpr auto kShortestLook = std::chrono::microseconds(100);

bool is_raised(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_acquire); }

// One slice of a wait that may last `left` at most.
timespec slice_before(WriteWait::Clock::duration left) {
  const auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::clamp<WriteWait::Clock::duration>(left, WriteWait::Clock::duration::zero(), kWaitSlice));
  return {.tv_sec = 0, .tv_nsec = static_cast<long>(slice.count())};
}

// The steps after open(2); returns 0 or the error number of the first that fails.
int set_up(int fd, LineSettings settings) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISCHR(st.st_mode) || !isatty(fd)) return ENOTTY;
  // The advisory lock keeps out every other opener that locks (this program
  // included, whatever its privileges); the exclusive flag keeps out the rest.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
  if (int rc = tty::set_exclusive(fd, true)) return rc;
  const bool pty = is_pseudo_terminal(st.st_rdev);
  if (int rc = tty::apply_line_settings(fd, settings, pty)) return rc;
  return tty::deassert_modem_lines(fd, pty);
}

}  // namespace

std::string device_name(const std::string& path) { return path.starts_with('/') ? path : "/dev/" + path; }

std::variant<SerialDevice, SerialError> SerialDevice::open(const std::string& path, LineSettings settings,
                                                           std::chrono::milliseconds timeout) {
  // The system's calls end a name at its first NUL, so a name that holds one
  // would open the device named by its beginning. It names no device.
  if (path.find('\0') != std::string::npos) return SerialError::from_errno(ENOENT);
  const std::string device = device_name(path);
  // Refuse anything but a terminal's character device before opening it:
  // opening a FIFO, a file or another device could have effects of its own.
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return SerialError::from_errno(errno);
  if (!S_ISCHR(st.st_mode) || !is_terminal_device(st.st_rdev)) return SerialError::from_errno(ENOTTY);

  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SerialError::from_errno(errno);
  if (int rc = set_up(fd, settings)) {
    ::close(fd);
    return SerialError::from_errno(rc);
  }
  return SerialDevice(fd, timeout, settings);
}

SerialDevice::SerialDevice(SerialDevice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeout_(other.timeout_),
      wait_(other.wait_),
      unsent_output_(other.unsent_output_) {}

SerialDevice& SerialDevice::operator=(SerialDevice&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
    wait_ = other.wait_;
    unsent_output_ = other.unsent_output_;
  }
  return *this;
}

SerialDevice::~SerialDevice() { close(); }

void SerialDevice::close() {
  if (fd_ < 0) return;
  // The driver's last close waits for queued bytes to leave (up to half a
  // minute by default), which a stalled device never lets them do.
  if (unsent_output_) tty::discard_output(fd_);
  tty::set_exclusive(fd_, false);
  ::close(fd_);  // also drops the advisory lock
  fd_ = -1;
}

std::variant<std::size_t, SerialError> SerialDevice::read(std::span<std::uint8_t> buffer, int wake_fd) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(timeout_.count()));
  if (ready < 0) return SerialError::from_errno(errno);
  if (ready == 0) return SerialError::timed_out();
  const short events = fds[0].revents;
  if (events & POLLNVAL) return SerialError::from_errno(EBADF);
  if (!(events & (POLLIN | POLLHUP | POLLERR))) return SerialError::timed_out();  // only woken up

  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  if (n > 0) return static_cast<std::size_t>(n);
  // Readable yet nothing to read: the far end has gone (a pseudo-terminal
  // whose master closed, a device that was unplugged).
  if (n == 0) return SerialError::from_errno(EIO);
  return SerialError::from_errno(errno);
}

SerialError SerialDevice::stalled(SerialError error) {
  unsent_output_ = true;
  return error;
}

std::optional<SerialError> SerialDevice::write_all(std::span<const std::uint8_t> bytes,
                                                   const std::atomic<bool>* closing) {
  auto give_up = wait_.give_up_at(WriteWait::Clock::now(), 0);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      give_up = wait_.give_up_at(WriteWait::Clock::now(), 0);
      continue;
    }
    if (n == 0) return stalled(SerialError::write_zero());
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return stalled(SerialError::from_errno(errno));
    const auto now = WriteWait::Clock::now();
    const auto until = wait_.limit(give_up, is_raised(closing), now);
    if (now >= until) return stalled(SerialError::write_zero());
    pollfd out{fd_, POLLOUT, 0};
    const timespec wait = slice_before(until - now);
    if (::ppoll(&out, 1, &wait, nullptr) < 0 && errno != EINTR) return stalled(SerialError::from_errno(errno));
  }
  return std::nullopt;
}

std::optional<SerialError> SerialDevice::flush(const std::atomic<bool>* closing) {
  std::size_t queued = 0;
  if (int rc = tty::output_queued(fd_, queued)) return stalled(SerialError::from_errno(rc));
  auto give_up = wait_.give_up_at(WriteWait::Clock::now(), queued);
  while (queued > 0) {
    const auto now = WriteWait::Clock::now();
    const auto until = wait_.limit(give_up, is_raised(closing), now);
    if (now >= until) return stalled(SerialError::timed_out());
    // The driver gives no sign when its queue empties: look again after the
    // queued bytes' time on the wire, and at least once a slice.
    const auto step = std::clamp<WriteWait::Clock::duration>(wait_.wire_time(queued), kShortestLook, kWaitSlice);
    std::this_thread::sleep_for(std::min<WriteWait::Clock::duration>(step, until - now));
    std::size_t left = 0;
    if (int rc = tty::output_queued(fd_, left)) return stalled(SerialError::from_errno(rc));
    if (left < queued) give_up = wait_.give_up_at(WriteWait::Clock::now(), left);
    queued = left;
  }
  unsent_output_ = false;
  return std::nullopt;
}

}  // namespace morvex::bridge
