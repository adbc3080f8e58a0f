// Argument reading of the four commands: every refusal in the shell's words,
// decided before the command body runs or Port is touched.

#include <gtest/gtest.h>

#include "bridge/commands.h"
#include "bridge_test_support.h"

namespace morvex::bridge {
namespace {

using nlohmann::json;
using testing::EventRecorder;

// One table row: the command, its arguments as JSON text, and the exact refusal text the handler
// must give.
struct RefusalCase {
  const char* command;
  const char* args;
  const char* refusal;
};

// The test below runs once for each RefusalCase given in the table.
class ArgumentRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ArgumentRefusals, AreAnsweredWithTheShellsText) {
  const RefusalCase& c = GetParam();
  // The recorder stands in for the page and keeps every event the handler emits.
  EventRecorder recorder;
  // A fresh port for each case, so the state left by an earlier case can never decide a refusal.
  auto handler = make_command_handler(make_port(), recorder.emitter(), default_bridge_options());

  // The text is parsed as any JSON, so arrays and null reach the handler as they are and must be
  // refused like missing keys.
  auto result = handler(c.command, json::parse(c.args));

  // A refusal is still a result; an unhandled command would give none.
  ASSERT_TRUE(result.has_value());
  const auto* refusal = std::get_if<shell::Refusal>(&*result);
  // If the handler answered instead of refusing, the failure message shows the answer it gave.
  ASSERT_NE(refusal, nullptr) << std::get<morvex::shell::AnswerJson>(*result).dump();
  EXPECT_EQ(refusal->text, c.refusal);
  // Not one event, not even an open log, shows that the refusal came before the command body ran.
  EXPECT_TRUE(recorder.events().empty());
}

// One case a line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentRefusals,
    ::testing::Values(
        // Missing keys, and arguments that are not an object at all.
        RefusalCase{"serial_open", R"({})", "invalid args `path` for command `serial_open`: command serial_open missing required key path"},
        RefusalCase{"serial_open", R"({"path":"/dev/x","even":false})", "invalid args `baud` for command `serial_open`: command serial_open missing required key baud"},
        RefusalCase{"serial_open", R"({"path":"/dev/x","baud":115200})", "invalid args `even` for command `serial_open`: command serial_open missing required key even"},
        RefusalCase{"serial_open", R"([1,2])", "invalid args `path` for command `serial_open`: command serial_open missing required key path"},
        RefusalCase{"serial_write", R"({"Data":[1]})", "invalid args `data` for command `serial_write`: command serial_write missing required key data"},
        RefusalCase{"serial_write", R"(null)", "invalid args `data` for command `serial_write`: command serial_write missing required key data"},
        // Wrong JSON types, null included.
        RefusalCase{"serial_open", R"({"path":null,"baud":115200,"even":false})", "invalid args `path` for command `serial_open`: invalid type: null, expected a string"},
        RefusalCase{"serial_open", R"({"path":5,"baud":115200,"even":false})", "invalid args `path` for command `serial_open`: invalid type: integer `5`, expected a string"},
        RefusalCase{"serial_open", R"({"path":"/dev/x","baud":"115200","even":false})", "invalid args `baud` for command `serial_open`: invalid type: string \"115200\", expected u32"},
        RefusalCase{"serial_open", R"({"path":"/dev/x","baud":115200.0,"even":false})", "invalid args `baud` for command `serial_open`: invalid type: floating point `115200.0`, expected u32"},
        RefusalCase{"serial_open", R"({"path":"/dev/x","baud":1e2,"even":false})", "invalid args `baud` for command `serial_open`: invalid type: floating point `100.0`, expected u32"},
        RefusalCase{"serial_open", R"({"path":"/dev/x","baud":115200,"even":1})", "invalid args `even` for command `serial_open`: invalid type: integer `1`, expected a boolean"},
        RefusalCase{"serial_open", R"({"path":"/dev/x","baud":115200,"even":"true"})", "invalid args `even` for command `serial_open`: invalid type: string \"true\", expected a boolean"},
        RefusalCase{"serial_write", R"({"data":"abc"})", "invalid args `data` for command `serial_write`: invalid type: string \"abc\", expected a sequence"},
        RefusalCase{"serial_write", R"({"data":{"0":1}})", "invalid args `data` for command `serial_write`: invalid type: map, expected a sequence"},
        RefusalCase{"serial_write", R"({"data":[1,true]})", "invalid args `data` for command `serial_write`: invalid type: boolean `true`, expected u8"},
        RefusalCase{"serial_write", R"({"data":[1.5]})", "invalid args `data` for command `serial_write`: invalid type: floating point `1.5`, expected u8"},
        // Integers out of range.
        RefusalCase{"serial_open", R"({"path":"/dev/x","baud":-1,"even":false})", "invalid args `baud` for command `serial_open`: invalid value: integer `-1`, expected u32"},
        RefusalCase{"serial_open", R"({"path":"/dev/x","baud":4294967296,"even":false})", "invalid args `baud` for command `serial_open`: invalid value: integer `4294967296`, expected u32"},
        RefusalCase{"serial_write", R"({"data":[0,255,256]})", "invalid args `data` for command `serial_write`: invalid value: integer `256`, expected u8"},
        RefusalCase{"serial_write", R"({"data":[-1]})", "invalid args `data` for command `serial_write`: invalid value: integer `-1`, expected u8"},
        // The first argument in reading order decides; Port's state never does.
        RefusalCase{"serial_open", R"({"baud":-1,"even":3})", "invalid args `path` for command `serial_open`: command serial_open missing required key path"},
        RefusalCase{"serial_open", R"({"path":"/dev/x","baud":-1,"even":3})", "invalid args `baud` for command `serial_open`: invalid value: integer `-1`, expected u32"},
        RefusalCase{"serial_write", R"({})", "invalid args `data` for command `serial_write`: command serial_write missing required key data"}));
// clang-format on

TEST(CommandNames, OnlyTheExactFourAreHandled) {
  // A null emitter is enough here, since these tests look only at the answers.
  auto handler = make_command_handler(make_port(), nullptr, default_bridge_options());
  for (const char* name :
       {"Serial_list", "serial_list ", "serial_lis", "serial_open2", "SERIAL_CLOSE", "", "serial-write"}) {
    // An unknown name gives no result rather than a refusal, so a wrapping handler can pass it on.
    // Changed case, a trailing space, a prefix, a suffix, the empty name and a hyphen all miss.
    EXPECT_FALSE(handler(name, json::object()).has_value()) << '"' << name << '"';
  }
}

TEST(CommandArguments, BaudEdgesReachTheBody) {
  auto handler = make_command_handler(make_port(), nullptr, default_bridge_options());
  // 0 and 4294967295 (2^32 - 1) are the two ends of the u32 range, as against -1 and 4294967296,
  // which the table refuses.
  for (const char* baud : {"0", "4294967295"}) {
    auto result = handler("serial_open",
                          json::parse(std::string(R"({"path":"/nonexistent/port","even":true,"baud":)") + baud + "}"));
    ASSERT_TRUE(result.has_value());
    // The refusal comes from opening a missing path, which shows that the baud passed argument
    // reading and the body ran.
    EXPECT_EQ(std::get<shell::Refusal>(*result).text, "/nonexistent/port 열기 실패: No such file or directory") << baud;
  }
}

TEST(CommandArguments, ExtraKeysAndShellNamesChangeNothing) {
  auto handler = make_command_handler(make_port(), nullptr, default_bridge_options());
  // Unknown keys, even ones named like the shell's own, are ignored; closing with no port open
  // answers null.
  auto closed = handler("serial_close", json::parse(R"({"app":1,"st":"x","path":"/dev/tty"})"));
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(std::get<morvex::shell::AnswerJson>(*closed), morvex::shell::AnswerJson(nullptr));
  // Empty data with extra keys still reaches the body.
  auto written = handler("serial_write", json::parse(R"({"data":[],"st":null,"extra":true})"));
  // The body refuses only because no port is open.
  EXPECT_EQ(std::get<shell::Refusal>(*written).text, "포트가 닫혀 있음");
}

}  // namespace
}  // namespace morvex::bridge
