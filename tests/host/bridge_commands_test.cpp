// The four commands end to end through the handler, with a pseudo-terminal
// as the board and a recorder as the page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "bridge/commands.h"
#include "bridge_test_support.h"

namespace morvex::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Event;
using testing::EventRecorder;
using testing::PtyPair;

// Arguments for serial_open at a fixed 115200 baud; only the path and the parity vary.
json open_args(const std::string& path, bool even = false) {
  return {{"path", path}, {"baud", 115200}, {"even", even}};
}

json data_args(const std::string& bytes) {
  json data = json::array();
  // Each char is taken as unsigned char, so bytes above 127 become 128 to 255: \xff gives 255, not
  // -1.
  for (unsigned char b : bytes) data.push_back(b);
  return {{"data", data}};
}

std::vector<std::string> payloads(const std::vector<Event>& events) {
  std::vector<std::string> out;
  // Every payload passed here must be a string; get throws on any other JSON type.
  for (auto& e : events) out.push_back(e.payload.get<std::string>());
  return out;
}

std::string joined_data(const std::vector<Event>& events) {
  std::string out;
  // Concatenates the bytes of every serial-data event in order and skips all other events.
  for (auto& e : events)
    if (e.name == kSerialData)
      for (auto& b : e.payload) out.push_back(static_cast<char>(b.get<int>()));
  return out;
}

class BridgeCommands : public ::testing::Test {
 protected:
  // Each test leaves the port closed, with its reader gone, for the next one.
  void TearDown() override {
    // Closing through the handler ends the reader, so one test's port and thread cannot reach the
    // next; a test that never made a call has no handler and nothing to close.
    if (handler_) handler_("serial_close", json::object());
  }

  shell::CommandResult call(const std::string& name, const json& args = json::object()) {
    // The handler is made on first call, so a test can change options_ before then, as the
    // reader-launch test does.
    if (!handler_) handler_ = make_command_handler(port_, page_.emitter(), options_);
    auto result = handler_(name, args);
    if (!result) throw std::logic_error("not handled: " + name);
    return *result;
  }
  void expect_null(const std::string& name, const json& args = json::object()) {
    auto result = call(name, args);
    // An ASSERT inside this helper returns only from the helper, not the test; the message shows
    // the refusal text.
    ASSERT_TRUE(std::holds_alternative<morvex::shell::AnswerJson>(result)) << std::get<shell::Refusal>(result).text;
    EXPECT_EQ(std::get<morvex::shell::AnswerJson>(result), morvex::shell::AnswerJson(nullptr));
  }
  std::string refusal(const std::string& name, const json& args = json::object()) {
    auto result = call(name, args);
    if (auto* r = std::get_if<shell::Refusal>(&result)) return r->text;
    // An answer is turned into text, so comparing it with an expected refusal fails readably.
    return "answered " + std::get<morvex::shell::AnswerJson>(result).dump();
  }

  EventRecorder page_;
  // Shared, so a second handler can work on the same port.
  std::shared_ptr<Port> port_ = make_port();
  BridgeOptions options_ = default_bridge_options();
  shell::CommandHandler handler_;
};

TEST_F(BridgeCommands, TheOpenLineComesFirstAndASecondOpenIsRefused) {
  PtyPair board, other;
  board.send("Morvex banner\n");  // already waiting when the port opens
  expect_null("serial_open", open_args(board.path()));
  // Waiting for the banner's data event makes sure the open has run; the open log must still be
  // the first event.
  ASSERT_TRUE(page_.wait_for_count(kSerialData, 1));

  auto events = page_.events();
  EXPECT_EQ(events.front().name, kSerialLog);
  EXPECT_EQ(events.front().payload, "open " + board.path() + " 115200 even=false");
  // A second open is refused both on the same path and on another path with the other parity, and
  // neither logs an open.
  EXPECT_EQ(refusal("serial_open", open_args(board.path())), "이미 열린 포트가 있음");
  EXPECT_EQ(refusal("serial_open", open_args(other.path(), true)), "이미 열린 포트가 있음");
  EXPECT_EQ(page_.named(kSerialLog).size(), 1u);
  EXPECT_EQ(joined_data(page_.events()), "Morvex banner\n");
}

TEST_F(BridgeCommands, WritesReachTheBoardInOrderAndEachIsLogged) {
  PtyPair board;
  expect_null("serial_open", open_args(board.path()));
  for (const char* chunk : {"ab", "", "cde"}) expect_null("serial_write", data_args(chunk));
  expect_null("serial_write", json{{"data", {0, 255}}});

  // 2 + 0 + 3 + 2 = 7 bytes. The empty write sends nothing but is still logged as write 0 B.
  EXPECT_EQ(board.receive(7), std::string("abcde\0\xff", 7));
  ASSERT_TRUE(page_.wait_for_count(kSerialLog, 5));
  EXPECT_EQ(payloads(page_.named(kSerialLog)),
            (std::vector<std::string>{"open " + board.path() + " 115200 even=false", "write 2 B None", "write 0 B None",
                                      "write 3 B None", "write 2 B None"}));
  EXPECT_TRUE(page_.named(kSerialError).empty());
}

TEST_F(BridgeCommands, ReadsArriveAsEventsOfAtMost512BytesThatJoinIntoWhatWasSent) {
  PtyPair board;
  expect_null("serial_open", open_args(board.path()));
  std::string sent;
  // 3000 bytes cycling through 0 to 255. At no more than 512 bytes an event, this needs at least
  // six data events.
  for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<char>(i % 256));
  board.send(sent);

  ASSERT_TRUE(
      page_.wait_until([&](const std::vector<Event>& events) { return joined_data(events).size() >= sent.size(); }));
  EXPECT_EQ(joined_data(page_.events()), sent);
  for (const Event& e : page_.named(kSerialData)) {
    EXPECT_GE(e.payload.size(), 1u);
    EXPECT_LE(e.payload.size(), 512u);
  }
}

TEST_F(BridgeCommands, AHangUpGivesOneErrorAndEndsTheReader) {
  PtyPair board;
  expect_null("serial_open", open_args(board.path()));
  board.hang_up();
  ASSERT_TRUE(page_.wait_for_count(kSerialError, 1));
  std::this_thread::sleep_for(100ms);  // room for a second error, which must not come

  // Exactly one error, even after the pause.
  EXPECT_EQ(payloads(page_.named(kSerialError)), std::vector<std::string>{"Input/output error (os error 5)"});
  // After the reader ends, writes are refused, but the port counts as open until serial_close;
  // after that, a new open succeeds.
  EXPECT_EQ(refusal("serial_write", data_args("x")), "포트 스레드가 끝남");
  EXPECT_EQ(refusal("serial_open", open_args(board.path())), "이미 열린 포트가 있음");
  expect_null("serial_close");
  EXPECT_EQ(page_.named(kSerialLog).back().payload, "close");

  PtyPair replacement;
  expect_null("serial_open", open_args(replacement.path()));
}

TEST_F(BridgeCommands, ClosingAndReopeningAtOnceWithTheOtherParityWorks) {
  PtyPair board;
  expect_null("serial_open", open_args(board.path(), false));
  expect_null("serial_close");
  expect_null("serial_open", open_args(board.path(), true));
  // data_args sends the four characters 0, x, 7 and f, not the single byte 0x7f.
  expect_null("serial_write", data_args("0x7f"));
  EXPECT_EQ(board.receive(4), "0x7f");
  // Log entry 0 is the first open, 1 the close, and 2 the reopening with even=true.
  EXPECT_EQ(payloads(page_.named(kSerialLog)).at(1), "close");
  EXPECT_EQ(payloads(page_.named(kSerialLog)).at(2), "open " + board.path() + " 115200 even=true");
}

TEST_F(BridgeCommands, WithoutAnOpenPortWritesAreRefusedAndClosesDoNothing) {
  EXPECT_EQ(refusal("serial_write", data_args("x")), "포트가 닫혀 있음");
  expect_null("serial_close");
  expect_null("serial_close");
  // Refusing a write and closing nothing emit no event at all.
  EXPECT_TRUE(page_.events().empty());

  PtyPair board;
  expect_null("serial_open", open_args(board.path()));
  expect_null("serial_close");
  EXPECT_EQ(refusal("serial_write", data_args("")), "포트가 닫혀 있음");
}

TEST_F(BridgeCommands, AFailedWriteIsReportedTwiceAndTheReaderGoesOn) {
  PtyPair board;  // the board reads nothing until the flood has failed
  expect_null("serial_open", open_args(board.path()));
  // 1 << 18 = 262144 bytes, more than the terminal takes while the board reads nothing. The
  // command still answers null, and the failure arrives as events.
  expect_null("serial_write", json{{"data", std::vector<int>(1 << 18, 'x')}});
  ASSERT_TRUE(page_.wait_for_count(kSerialError, 1, 10s));

  auto events = page_.events();
  ASSERT_GE(events.size(), 3u);
  // Entry 0 is the open log; the failed write is reported first in its write log and then as a
  // serial error.
  EXPECT_EQ(events[1].payload,
            R"(write 262144 B Some(Custom { kind: WriteZero, error: "failed to write whole buffer" }))");
  EXPECT_EQ(events[2].name, kSerialError);
  EXPECT_EQ(events[2].payload, "failed to write whole buffer");

  // Drains the board until 50 ms pass with no bytes, so the next write finds room.
  while (!board.receive(1 << 16, 50ms).empty()) {
  }
  // The same port and reader carry on after the failed write.
  expect_null("serial_write", data_args("ok"));
  EXPECT_EQ(board.receive(2), "ok");
  ASSERT_TRUE(page_.wait_for_count(kSerialLog, 3));
  EXPECT_EQ(page_.named(kSerialLog).back().payload, "write 2 B None");
}

TEST_F(BridgeCommands, AFarEndThatStopsReadingNeverKeepsTheClosedPortFromOpeningAgain) {
  PtyPair board;  // reads nothing: the terminal fills up and then takes no byte
  expect_null("serial_open", open_args(board.path()));
  expect_null("serial_write", json{{"data", std::vector<int>(1 << 18, 'x')}});
  ASSERT_TRUE(page_.wait_for_count(kSerialError, 1, 10s));
  // Far more chunks than the close's wait would leave time for, one write
  // time-out each, and each too big for what little room the terminal frees.
  for (int i = 0; i < 20; ++i) expect_null("serial_write", json{{"data", std::vector<int>(1 << 12, 'y')}});
  expect_null("serial_close");

  // The reader has let go of the port within the close's wait.
  expect_null("serial_open", open_args(board.path()));
}

TEST_F(BridgeCommands, AReaderThatCannotStartRefusesTheOpenAndClosesThePort) {
  PtyPair board;
  // A system_error from launching the reader becomes a refusal that carries its text.
  options_.launch_reader = [](ReaderState&&) { throw std::system_error(EAGAIN, std::generic_category()); };
  EXPECT_EQ(refusal("serial_open", open_args(board.path())),
            board.path() + " 열기 실패: Resource temporarily unavailable");
  // No open log: nothing is emitted when the reader cannot start.
  EXPECT_TRUE(page_.events().empty());
  EXPECT_EQ(refusal("serial_write", data_args("x")), "포트가 닫혀 있음");

  // A second handler with the default launcher opens the same port, which shows that the failed
  // open left the port free.
  auto working = make_command_handler(port_, page_.emitter(), default_bridge_options());
  auto reopened = working("serial_open", open_args(board.path()));
  EXPECT_EQ(std::get<morvex::shell::AnswerJson>(reopened.value()), morvex::shell::AnswerJson(nullptr));
}

TEST_F(BridgeCommands, AReloadedPageCanOpenThePortAgain) {
  on_page_load(*port_);  // nothing open: nothing happens
  PtyPair board;
  expect_null("serial_open", open_args(board.path()));
  // After on_page_load, a second open is answered null instead of being refused as already open.
  on_page_load(*port_);
  expect_null("serial_open", open_args(board.path()));
}

TEST_F(BridgeCommands, TheOpenLineCarriesThePathAsThePageSentIt) {
  PtyPair board;
  // The space, quotes and backslash show that the path is logged unescaped; the process id keeps
  // the link name unique.
  const auto link = std::filesystem::temp_directory_path() / ("port \"q\" \\ " + std::to_string(getpid()));
  std::filesystem::create_symlink(board.path(), link);
  // Baud 0 is accepted and appears in the log as given.
  expect_null("serial_open", {{"path", link.string()}, {"baud", 0}, {"even", true}});
  std::filesystem::remove(link);
  EXPECT_EQ(page_.events().front().payload, "open " + link.string() + " 0 even=true");
}

TEST_F(BridgeCommands, ANameWithANulOrALoneSurrogateNamesNoPortAndIsRefusedWhole) {
  PtyPair board;
  const std::string lone_surrogate = "\xED\xA0\x80";  // as the bridge hands a lone U+D800 over
  for (const std::string& path : {board.path() + std::string("\0/../x", 6), std::string("/dev/null\0x", 11),
                                  std::string("\0", 1) + board.path(), board.path() + lone_surrogate}) {
    // The refusal carries the whole path, NUL included. /dev/null followed by a NUL and x shows
    // that the name is never cut at the NUL, where it would name a device that exists.
    EXPECT_EQ(refusal("serial_open", open_args(path)), path + " 열기 실패: No such file or directory");
    EXPECT_EQ(refusal("serial_write", data_args("x")), "포트가 닫혀 있음");
  }
  // None of the refused opens emitted anything.
  EXPECT_TRUE(page_.events().empty());
  // The real path still opens after the four refusals.
  expect_null("serial_open", open_args(board.path()));
}

TEST(BridgeLock, ACommandThatFailsWhileHoldingTheLockPoisonsIt) {
  PtyPair board;
  BridgeOptions options = default_bridge_options();
  // Unlike the system_error above, a runtime_error from the launcher escapes the handler.
  options.launch_reader = [](ReaderState&&) { throw std::runtime_error("unexpected"); };
  auto handler = make_command_handler(make_port(), nullptr, options);
  EXPECT_THROW(handler("serial_open", open_args(board.path())), std::runtime_error);
  // The next command must abort with a message containing "poisoned"; EXPECT_DEATH checks this in
  // a child process.
  EXPECT_DEATH(handler("serial_write", data_args("x")), "poisoned");
}

}  // namespace
}  // namespace morvex::bridge
