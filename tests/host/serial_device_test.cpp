// The POSIX port back end on real pseudo-terminals and real files.

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "bridge/serial_device.h"
#include "bridge_test_support.h"

namespace morvex::bridge {
namespace {

using namespace std::chrono_literals;
using testing::PtyPair;

// Default line for most tests; paired with open_port's 10 ms time-out, a read on a silent port
// returns quickly.
constexpr LineSettings k8N1{.baud = 115200, .even_parity = false};

// Every test opens through here so the default line and time-out live in one place; the variant
// holds either the open device or the error that refused it.
std::variant<SerialDevice, SerialError> open_port(const std::string& path, LineSettings settings = k8N1,
                                                  std::chrono::milliseconds timeout = 10ms) {
  return SerialDevice::open(path, settings, timeout);
}

// Reduces an open to one comparable string: the error's message() on failure, or the literal
// "opened" on success, in which case the device is destroyed with the variant on return.
std::string open_failure(const std::string& path) {
  auto opened = open_port(path);
  if (auto* error = std::get_if<SerialError>(&opened)) return error->message();
  return "opened";
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process id, created in SetUp and removed in TearDown, so every test starts
    // from an empty directory.
    dir_ = std::filesystem::temp_directory_path() / ("bridge-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

using OpenRefusals = TempDir;

// The file's content is read back at the end to show that a refused open neither truncated nor
// wrote it.
TEST_F(OpenRefusals, AnythingButATerminalIsRefusedAndLeftAsItWas) {
  const auto file = dir_ / "not-a-port";
  std::ofstream(file) << "keep me";
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(open_failure((dir_ / "missing").string()), "No such file or directory");
  EXPECT_EQ(open_failure(file.string()), "Inappropriate ioctl for device");
  EXPECT_EQ(open_failure(dir_.string()), "Inappropriate ioctl for device");
  EXPECT_EQ(open_failure(fifo.string()), "Inappropriate ioctl for device");
  EXPECT_EQ(open_failure("/dev/null"), "Inappropriate ioctl for device");
  // A bare name is taken under /dev, so this reaches /dev/null and is refused like the full path
  // above.
  EXPECT_EQ(open_failure("null"), "Inappropriate ioctl for device");
  EXPECT_EQ(open_failure(""), "Inappropriate ioctl for device");  // /dev itself

  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep me");
}

// Device nodes made for the test, and whether anything opened them.
class DeviceNodes : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // Non-blocking, so opens() can drain the queued events and stop when none are left instead of
    // waiting for more.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch_, 0);
    ASSERT_GE(inotify_add_watch(watch_, dir_.c_str(), IN_OPEN), 0);
  }
  void TearDown() override {
    ::close(watch_);
    TempDir::TearDown();
  }
  // A character device node for the device number, or nothing without the privilege.
  std::optional<std::string> node(const std::string& name, dev_t device) {
    const auto path = dir_ / name;
    if (mknod(path.c_str(), S_IFCHR | 0600, device) != 0) return std::nullopt;
    return path.string();
  }
  // Counts the IN_OPEN events seen since the last call; read stops the loop by failing once the
  // non-blocking queue is empty.
  std::size_t opens() {
    // Aligned so the buffer can be viewed as inotify_event records through the cast below.
    alignas(inotify_event) char buffer[4096];
    std::size_t count = 0;
    for (ssize_t n; (n = ::read(watch_, buffer, sizeof buffer)) > 0;) {
      // Each record is a fixed header followed by len bytes of file name, so the next record
      // starts at header size plus len.
      for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        ++count;
    }
    return count;
  }
  int watch_ = -1;
};

TEST_F(DeviceNodes, ADeviceThatIsNoTerminalIsRefusedByItsNumberWithoutBeingOpened) {
  PtyPair pty;
  // The pty's own device number is copied into a node under the watched directory.
  struct stat terminal {};
  ASSERT_EQ(::stat(pty.path().c_str(), &terminal), 0);
  const auto null_device = node("null-device", makedev(1, 3));
  const auto random_device = node("random-device", makedev(1, 8));
  const auto terminal_device = node("terminal-device", terminal.st_rdev);
  if (!null_device || !random_device || !terminal_device) GTEST_SKIP() << "making device nodes needs privilege";

  EXPECT_EQ(open_failure(*null_device), "Inappropriate ioctl for device");
  EXPECT_EQ(open_failure(*random_device), "Inappropriate ioctl for device");
  // No open event on either node shows that the refusal came from the device number before any
  // open was tried.
  EXPECT_EQ(opens(), 0u);
  // The number decides, not the name: a terminal's number under another name
  // reaches the open (which the kernel refuses outside the terminal's own
  // file system, and which the watch sees only when it succeeds).
  EXPECT_NE(open_failure(*terminal_device), "Inappropriate ioctl for device");
  const auto link = dir_ / "terminal-link";
  // A symlink resolves to the pty's real node, so unlike the copied node it opens.
  std::filesystem::create_symlink(pty.path(), link);
  EXPECT_EQ(open_failure(link.string()), "opened");
}

TEST(SerialDevice, ANameWithoutADirectoryLiesUnderDev) {
  PtyPair pty;
  EXPECT_EQ(device_name("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(device_name(pty.path()), pty.path());
  // substr(5) drops the leading "/dev/"; the remaining relative name, though it holds a slash, is
  // still looked up under /dev.
  EXPECT_EQ(open_failure(pty.path().substr(5)), "opened");  // "pts/N"
}

TEST(SerialDevice, IsOpenedExclusivelyUntilClosed) {
  PtyPair pty;
  auto first = open_port(pty.path());
  ASSERT_TRUE(std::holds_alternative<SerialDevice>(first));
  // While the first device is open, a second unprivileged open is refused with EBUSY; close()
  // releases the port for the next open.
  EXPECT_EQ(open_failure(pty.path()), "Device or resource busy");
  std::get<SerialDevice>(first).close();
  EXPECT_EQ(open_failure(pty.path()), "opened");
}

TEST(SerialDevice, SetsARawLineWithoutFlowControlOrCarrierWait) {
  PtyPair pty;
  for (bool even : {false, true}) {
    // Declared inside the loop, so each iteration's device is destroyed before the next opens it
    // again under the exclusive flag.
    auto opened = open_port(pty.path(), {.baud = 115200, .even_parity = even});
    ASSERT_TRUE(std::holds_alternative<SerialDevice>(opened)) << std::get<SerialError>(opened).display();
    // A second descriptor only to look at the line (privileged openers pass the exclusive flag).
    const int peer = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (peer < 0) GTEST_SKIP() << "cannot inspect the line without privileges";
    termios t{};
    ASSERT_EQ(tcgetattr(peer, &t), 0);
    ::close(peer);
    // Eight data bits, one stop bit, no hardware flow control, receiver on, and modem lines
    // ignored so the open does not wait for carrier.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS | PARODD), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    // No software flow control, no CR/LF translation and no stripping to seven bits, so bytes pass
    // through untouched.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  }
}

TEST(SerialDevice, AcceptsAnyBaudRateThePageSends) {
  PtyPair pty;
  // Zero, a rate with no standard constant and the largest 32-bit value must all open without an
  // error.
  for (std::uint32_t baud : {0u, 12345u, 4294967295u}) {
    auto opened = open_port(pty.path(), {.baud = baud, .even_parity = false});
    EXPECT_TRUE(std::holds_alternative<SerialDevice>(opened)) << baud;
  }
}

TEST(SerialDevice, WritesReachTheFarEndAndReadsReturnWhatArrived) {
  PtyPair pty;
  auto port = std::get<SerialDevice>(open_port(pty.path()));
  const std::string text = "version\n";
  // write_all and flush return an empty optional on success, so false means no error.
  EXPECT_FALSE(port.write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  EXPECT_FALSE(port.flush());
  EXPECT_EQ(pty.receive(text.size()), text);

  // Built with an explicit length so the NUL and the 0xff byte are part of the data; the read must
  // return them and the CR unchanged.
  pty.send(std::string("OK\r\n\0\xff", 6));
  std::uint8_t buffer[512];
  auto got = port.read(buffer);
  ASSERT_TRUE(std::holds_alternative<std::size_t>(got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), std::get<std::size_t>(got)), std::string("OK\r\n\0\xff", 6));
}

TEST(SerialDevice, ASilentPortTimesOutAndAWakeUpEndsTheWaitEarly) {
  PtyPair pty;
  auto port = std::get<SerialDevice>(open_port(pty.path(), k8N1, 5000ms));
  std::uint8_t buffer[16];

  // Created with count 1, the eventfd is readable at once, so the read gives up long before its 5
  // s time-out and reports a timeout-kind error.
  const int wake = eventfd(1, EFD_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  auto woken = port.read(buffer, wake);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
  ::close(wake);
  ASSERT_TRUE(std::holds_alternative<SerialError>(woken));
  EXPECT_TRUE(std::get<SerialError>(woken).is_timeout_kind());

  PtyPair other;
  auto quick = std::get<SerialDevice>(open_port(other.path()));
  // With the default 10 ms time-out and nothing sent, the read ends on its own; unlike system
  // errors, this display carries no "(os error N)" suffix.
  auto idle = quick.read(buffer);
  ASSERT_TRUE(std::holds_alternative<SerialError>(idle));
  EXPECT_TRUE(std::get<SerialError>(idle).is_timeout_kind());
  EXPECT_EQ(std::get<SerialError>(idle).display(), "Operation timed out");
}

TEST(SerialDevice, AFarEndThatHungUpIsAReadErrorNotSilence) {
  PtyPair pty;
  auto port = std::get<SerialDevice>(open_port(pty.path(), k8N1, 5000ms));
  pty.hang_up();
  std::uint8_t buffer[16];
  // Read twice to show the hang-up stays an I/O error on each later read instead of turning into
  // silence.
  for (int i = 0; i < 2; ++i) {
    auto got = port.read(buffer);
    ASSERT_TRUE(std::holds_alternative<SerialError>(got));
    EXPECT_FALSE(std::get<SerialError>(got).is_timeout_kind());
    EXPECT_EQ(std::get<SerialError>(got).display(), "Input/output error (os error 5)");
  }
}

TEST(SerialDevice, AWriteThatCannotMoveIsAWriteZeroError) {
  PtyPair pty;  // nobody reads the far end, so its buffer fills up
  auto port = std::get<SerialDevice>(open_port(pty.path()));
  // 4 << 20 is 4,194,304 bytes, more than the far end's buffer holds when it is never read.
  std::vector<std::uint8_t> flood(4 << 20, 'x');
  auto error = port.write_all(flood);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->display(), "failed to write whole buffer");
  // Unlike the Os form below, this error has a kind and a message but no system error number.
  EXPECT_EQ(error->debug(), R"(Custom { kind: WriteZero, error: "failed to write whole buffer" })");
}

TEST(SerialError, SystemErrorsShowTheMessageAndTheNumber) {
  const SerialError error = SerialError::from_errno(EACCES);
  EXPECT_EQ(error.display(), "Permission denied (os error 13)");
  EXPECT_EQ(error.debug(), R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");
  EXPECT_FALSE(error.is_timeout_kind());
  // EAGAIN, ETIMEDOUT and EINTR are all treated as a timeout, and EACCES is not.
  for (int code : {EAGAIN, ETIMEDOUT, EINTR}) EXPECT_TRUE(SerialError::from_errno(code).is_timeout_kind()) << code;
}

}  // namespace
}  // namespace morvex::bridge
