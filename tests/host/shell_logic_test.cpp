/*
 * Exercises the shell's pure logic: event-name checks, the EventHub that delivers events to page
 * views, the CommandRouter that turns a page's JSON message into an Answer, the JSON text it uses
 * on the way in and out, and the mapping of page addresses to embedded files. The hub and router
 * fixtures stand in for the real main loop and views with vectors the test inspects. A hub must be
 * connected, with a post function and a delivery function, before anything emits through it. Emits
 * on the hub's own thread deliver at once, while emits from other threads are posted and wait for
 * the loop to run.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "shell/bridge_json.h"
#include "shell/command_router.h"
#include "shell/event_hub.h"
#include "shell/page_address.h"
#include "shell/permissions.h"

namespace morvex::shell {
namespace {

using nlohmann::json;

TEST(EventName, LettersDigitsAndFourMarksOnly) {
  // Letters and digits from any script count, as the Hangul word and the Arabic-Indic digit show;
  // the four marks allowed are '-', '/', ':' and '_'.
  for (std::string_view ok : {"serial-data", "serial-error", "a/b:c_d-1", "이벤트", "x٣"}) {
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  }
  // Space, dot, quote, newline, asterisk and a byte that is not valid UTF-8 are all refused.
  for (std::string_view bad : {"serial data", "serial.data", "a\"b", "a\nb", "a*b", "\xff"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
}

// A hub whose main loop is a queue the test runs by hand.
struct HubFixture {
  EventHub hub;  // made on the test's thread, which plays the main thread
  std::vector<std::function<void()>> loop;
  // When false, the post function refuses work, as an ended main loop would, and a worker's emit
  // then fails.
  bool loop_running = true;
  // Each delivered record is kept with its view id, parsed back from the JSON text the hub
  // produced.
  std::vector<std::pair<int, json>> delivered;

  HubFixture() {
    hub.connect(
        [this](std::function<void()> task) {
          // Returning false here is what a worker's emit reports back to its caller.
          if (!loop_running) return false;
          loop.push_back(std::move(task));
          return true;
        },
        [this](int view, const std::string& record) { delivered.emplace_back(view, json::parse(record)); });
  }
  void run_loop() {
    // Tasks are taken out first, so any a task posts while running wait for the next run_loop
    // call.
    auto tasks = std::move(loop);
    loop.clear();
    for (auto& task : tasks) task();
  }
  void emit_from_worker(const std::string& event, const json& payload) {
    // Joined at once, so by the next line the worker's emit has returned and its task sits in the
    // loop.
    std::thread([&] { hub.emit(event, payload); }).join();
  }
};

TEST(EventHub, MainThreadEmitsReachTheCurrentListenersAtOnce) {
  HubFixture f;
  f.hub.listen(1, "serial-log", 7);
  f.hub.listen(1, "serial-log", 9);
  f.hub.listen(1, "serial-data", 8);
  // Both ids listening to serial-log in view 1 go into a single record; the quote, backslash and
  // Hangul in the payload must survive the JSON round trip.
  EXPECT_TRUE(f.hub.emit("serial-log", "open \"COM5\\x\" 115200 한글"));
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(f.delivered[0].first, 1);
  EXPECT_EQ(f.delivered[0].second,
            (json{{"ids", {7, 9}}, {"event", "serial-log"}, {"payload", "open \"COM5\\x\" 115200 한글"}}));
  // A main-thread emit posts nothing to the loop.
  EXPECT_TRUE(f.loop.empty());
}

TEST(EventHub, WorkerEmitsArePostedInOrderWithTheListenersOfTheirMoment) {
  HubFixture f;
  f.hub.listen(1, "serial-data", 1);
  f.emit_from_worker("serial-data", json::array({0, 255}));
  // The second listener is added between the two worker emits; the first record still carries only
  // id 1, since each post keeps the listeners of its emit.
  f.hub.listen(1, "serial-data", 2);
  f.emit_from_worker("serial-data", json::array({1}));
  EXPECT_TRUE(f.delivered.empty()) << "nothing before the main loop runs";
  f.run_loop();
  ASSERT_EQ(f.delivered.size(), 2u);
  EXPECT_EQ(f.delivered[0].second["ids"], json({1}));
  EXPECT_EQ(f.delivered[0].second["payload"], json({0, 255}));
  EXPECT_EQ(f.delivered[1].second["ids"], json({1, 2}));
}

TEST(EventHub, EventsWithoutListenersAreLost) {
  HubFixture f;
  // An emit with no listener still reports success; it simply reaches no one.
  EXPECT_TRUE(f.hub.emit("serial-data", json::array({1})));
  f.hub.listen(1, "serial-data", 1);
  f.hub.unlisten(1, "serial-data", 1);
  f.emit_from_worker("serial-data", json::array({2}));
  f.run_loop();
  EXPECT_TRUE(f.delivered.empty());
}

TEST(EventHub, ANewDocumentDropsSubscriptionsAndDeliveriesOfTheOldOne) {
  HubFixture f;
  f.hub.listen(1, "serial-data", 1);
  f.emit_from_worker("serial-data", json::array({1}));
  // Replacing view 1's page must also void the delivery already posted for it, even though the new
  // page listens again under the same id.
  f.hub.page_replaced(1);
  f.hub.listen(1, "serial-data", 1);  // the new page reuses the id
  f.run_loop();
  EXPECT_TRUE(f.delivered.empty());
  // Sent from the main thread after the reset, this reaches the new page at once.
  f.hub.emit("serial-data", json::array({2}));
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(f.delivered[0].second["payload"], json({2}));
}

TEST(EventHub, FailsForABadNameOrAnEndedLoop) {
  HubFixture f;
  f.hub.listen(1, "serial-data", 1);
  // A bad name fails even with a listener present and a running loop.
  EXPECT_FALSE(f.hub.emit("serial data", 1));
  f.loop_running = false;
  bool result = true;
  std::thread([&] { result = f.hub.emit("serial-data", 1); }).join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(f.delivered.empty());
}

// ---- command routing ------------------------------------------------------

struct RouterFixture {
  EventHub hub;
  std::vector<std::string> delivered;
  // Only the "main" window may use the built-in listen and unlisten commands.
  PermissionAuthority grants{{{std::string(kListenCommand), "main"}, {std::string(kUnlistenCommand), "main"}}};
  CommandRouter router{[](const std::string& name, const json& args) -> std::optional<CommandResult> {
                         if (name == "echo") return CommandResult{args};
                         if (name == "refuse") return CommandResult{Refusal{"포트가 닫혀 있음"}};
                         if (name == "throw") throw std::runtime_error("broken handler");
                         return std::nullopt;
                       },
                       grants, hub};
  RouterFixture() {
    // The post function always accepts, so these tests need no loop; records are kept as raw text.
    hub.connect([](auto) { return true; }, [this](int, const std::string& record) { delivered.push_back(record); });
  }
  // Serialises the message and routes it as coming from view 1.
  Answer call(const json& message, std::string_view window = "main") { return router.route(message.dump(), 1, window); }
};

TEST(CommandRouter, AnswersValuesRefusalsAndUnknownNames) {
  RouterFixture f;
  struct Case {
    json message;
    bool resolved;
    std::string text;
  };
  std::vector<Case> cases{
      {{{"cmd", "echo"}, {"args", {{"data", {1, 2}}, {"s", "한\"글"}}}}, true, R"({"data":[1,2],"s":"한\"글"})"},
      {{{"cmd", "echo"}}, true, "{}"},
      {{{"cmd", "refuse"}, {"args", json::object()}}, false, "포트가 닫혀 있음"},
      {{{"cmd", "serial_List"}, {"args", json::object()}}, false, "Command serial_List not found"},
      {{{"cmd", "serial_list "}, {"args", json::object()}}, false, "Command serial_list  not found"},
      {{{"cmd", "throw"}}, false, "broken handler"},
      {{{"args", json::object()}}, false, "invalid bridge message"},
      {"not an object", false, "invalid bridge message"},
  };
  for (const auto& c : cases) {
    Answer answer = f.call(c.message);
    EXPECT_EQ(answer.resolved, c.resolved) << c.message;
    EXPECT_EQ(answer.text, c.text) << c.message;
  }
  EXPECT_EQ(f.router.route("{ not json", 1, "main").text, "invalid bridge message");
}

TEST(CommandRouter, ListenAndUnlistenGoToTheHubForGrantedWindows) {
  RouterFixture f;
  Answer listened = f.call({{"cmd", kListenCommand}, {"args", {{"event", "serial-data"}, {"id", 3}}}});
  EXPECT_TRUE(listened.resolved);
  // Listen resolves with JSON null, and the main-thread emit below reaches id 3 at once.
  EXPECT_EQ(listened.text, "null");
  f.hub.emit("serial-data", json::array({65}));
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(json::parse(f.delivered[0])["ids"], json({3}));

  EXPECT_TRUE(f.call({{"cmd", kUnlistenCommand}, {"args", {{"event", "serial-data"}, {"id", 3}}}}).resolved);
  f.hub.emit("serial-data", json::array({66}));
  // After unlisten the count stays at one.
  EXPECT_EQ(f.delivered.size(), 1u);
}

TEST(CommandRouter, RefusesBuiltInsOutsideTheGrantOrWithBadArguments) {
  RouterFixture f;
  Answer other = f.call({{"cmd", kListenCommand}, {"args", {{"event", "serial-data"}, {"id", 1}}}}, "other");
  EXPECT_FALSE(other.resolved);
  // The refusal names the command and the window that lacked the grant.
  EXPECT_EQ(other.text, "shell:event|listen not allowed on window other");
  // Missing id, non-string event, negative id and an invalid event name are each refused.
  for (const json& args : {json{{"event", "serial-data"}}, json{{"event", 1}, {"id", 1}},
                           json{{"event", "serial-data"}, {"id", -1}}, json{{"event", "bad name"}, {"id", 1}}}) {
    EXPECT_FALSE(f.call({{"cmd", kListenCommand}, {"args", args}}).resolved) << args;
  }
}

TEST(CommandRouter, ALoneSurrogateOrANulReachesTheCommandAndComesBackAsThePageWroteIt) {
  RouterFixture f;
  // As the page's JSON.stringify writes them: a lone surrogate as its escape,
  // a pair as the character, an escaped backslash before "ud800" as text.
  struct Case {
    std::string message;
    std::string path;  // as the command sees it
    std::string reply;
  };
  std::vector<Case> cases{
      {R"({"cmd":"echo","args":{"path":"COM\ud800x"}})", "COM\xED\xA0\x80x", R"({"path":"COM\ud800x"})"},
      {R"({"cmd":"echo","args":{"path":"\udfff\ud83d"}})", "\xED\xBF\xBF\xED\xA0\xBD", R"({"path":"\udfff\ud83d"})"},
      {R"({"cmd":"echo","args":{"path":"\ud83d\ude00"}})", "\xF0\x9F\x98\x80", "{\"path\":\"\xF0\x9F\x98\x80\"}"},
      {R"({"cmd":"echo","args":{"path":"a\u0000b\u0000\u0000d800"}})", std::string("a\0b\0\0", 5) + "d800",
       R"({"path":"a\u0000b\u0000\u0000d800"})"},
      {R"({"cmd":"echo","args":{"path":"\\ud800\\"}})", "\\ud800\\", R"({"path":"\\ud800\\"})"},
  };
  for (const auto& c : cases) {
    std::string seen;
    // A fresh router for each case records exactly what the command was handed.
    CommandRouter router{[&](const std::string&, const json& args) -> std::optional<CommandResult> {
                           seen = args["path"].get<std::string>();
                           return CommandResult{AnswerJson{{"path", seen}}};
                         },
                         f.grants, f.hub};
    Answer answer = router.route(c.message, 1, "main");
    EXPECT_TRUE(answer.resolved) << c.message << " " << answer.text;
    EXPECT_EQ(seen, c.path) << c.message;
    EXPECT_EQ(answer.text, c.reply) << c.message;
  }
  Answer unknown = f.router.route(R"({"cmd":"serial_list\u0000\udc00"})", 1, "main");
  // The unknown name keeps its NUL and surrogate bytes in the text, and reply_text escapes both
  // again for the page.
  EXPECT_EQ(unknown.text, std::string("Command serial_list\0", 20) + "\xED\xB0\x80 not found");
  EXPECT_EQ(reply_text(unknown), R"({"refusal":"Command serial_list\u0000\udc00 not found"})");
}

TEST(CommandRouter, TheReplyTextKeepsMemberOrderAndTheWholeRefusal) {
  RouterFixture f;
  CommandRouter router{
      [](const std::string&, const json&) -> std::optional<CommandResult> {
        return CommandResult{AnswerJson::array({{{"path", "/dev/ttyUSB0"}, {"label", "x"}, {"ch340", true}}})};
      },
      f.grants, f.hub};
  // The answer keeps its members in the order the command built them, not sorted by key.
  EXPECT_EQ(reply_text(router.route(R"({"cmd":"serial_list"})", 1, "main")),
            R"({"answer":[{"path":"/dev/ttyUSB0","label":"x","ch340":true}]})");
  // A refusal keeps its NUL, quotes and newline, all escaped, while Hangul stays raw.
  EXPECT_EQ(reply_text({false, std::string("/dev/null\0x", 11) + " 열기 실패: \"q\"\n"}),
            R"({"refusal":"/dev/null\u0000x 열기 실패: \"q\"\n"})");
  // Bytes that are no UTF-8 at all still give JSON text.
  EXPECT_EQ(bridge_json_text(json("a\xff")), "\"a\xEF\xBF\xBD\"");
  // An unterminated string after a lone surrogate is a parse failure, not a partial value.
  EXPECT_TRUE(parse_bridge_json(R"({"a":"\ud800)").is_discarded());
}

// ---- page addresses ---------------------------------------------------------

TEST(PageAddress, RequestPathsNameTableKeys) {
  // The root and the empty path both map to /index.html, a trailing slash appends index.html, and
  // percent escapes are decoded as UTF-8 bytes; an encoded NUL or a malformed escape gives no key.
  std::vector<std::pair<std::string_view, std::optional<std::string>>> cases{
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-4s_ken9O.js", "/assets/index-4s_ken9O.js"},
      {"/assets/", "/assets/index.html"},
      {"/a%20b.css", "/a b.css"},
      {"/%ED%95%9C.jpg", "/한.jpg"},
      {"/x%00.js", std::nullopt},
      {"/x%zz.js", std::nullopt},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(file_key(path), key) << path;
}

TEST(PageAddress, OnlyTheEmbeddedOriginCountsAsThePage) {
  for (std::string_view uri : {"morvex://localhost/index.html", "morvex://localhost/", "morvex://localhost",
                               "blob:morvex://localhost/5a1c-77"}) {
    EXPECT_TRUE(is_page_address(uri)) << uri;
  }
  // Another host, a host with localhost as a prefix, user info, a port, and every other scheme are
  // all refused.
  for (std::string_view uri : {"file:///tmp/settings.kvm", "https://example.com/", "morvex://other/index.html",
                               "morvex://localhost.evil/", "morvex://user@localhost/", "morvex://localhost:8080/",
                               "blob:https://example.com/1", "about:blank", "data:text/html,hi", "javascript:1"}) {
    EXPECT_FALSE(is_page_address(uri)) << uri;
  }
  // page_address puts a relative file name under the page origin.
  EXPECT_EQ(page_address("index.html"), "morvex://localhost/index.html");
}

TEST(PageAddress, ContentTypesByExtension) {
  // Extensions match regardless of case, and a dot in a directory name does not count, so an
  // extensionless file gets application/octet-stream.
  std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"/index.html", "text/html"},
      {"/assets/index-4s_ken9O.js", "text/javascript"},
      {"/assets/index-sSWQQoxi.css", "text/css"},
      {"/assets/quorvel_logo-JMhRu8_P.jpg", "image/jpeg"},
      {"/LOGO.JPG", "image/jpeg"},
      {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type(key), type) << key;
}

}  // namespace
}  // namespace morvex::shell
