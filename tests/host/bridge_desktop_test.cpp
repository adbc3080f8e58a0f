// The serial events as a page in the real desktop program sees them: the
// harness build runs under Xvfb, its harness script drives the bridge object, and
// a pseudo-terminal plays the board.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge_desktop_support.h"
#include "bridge_test_support.h"

namespace morvex::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DesktopProgram;
using testing::PtyPair;
using testing::TempHome;

// The harness script: subscribes to the three events, opens the port, waits for
// the bytes already waiting there, writes, reports, waits for the hang-up's
// error, tries one more write, closes and reports everything it saw.
std::string harness_script(const std::string& path, std::size_t early_bytes) {
  return R"JS(window.addEventListener("load", async () => {
  const host = window.__MORVEX_HOST__;
  const seen = [];
  const report = (value) => host.invoke("harness_report", value);
  const until = async (done) => { while (!done()) await new Promise((r) => setTimeout(r, 5)); };
  const dataBytes = () => seen.filter(([e]) => e === "serial-data").reduce((n, [, p]) => n + p.length, 0);
  try {
    for (const name of ["serial-log", "serial-data", "serial-error"])
      await host.listen(name, ({ event, payload }) => seen.push([event, payload]));
    await host.invoke("serial_open", { path: )JS" +
         json(path).dump() + R"JS(, baud: 115200, even: false });
    await until(() => dataBytes() >= )JS" +
         std::to_string(early_bytes) + R"JS();
    await host.invoke("serial_write", { data: [112, 105, 110, 103, 10] });
    await report({ step: "written" });
    await until(() => seen.some(([e]) => e === "serial-error"));
    let refusal = null;
    try { await host.invoke("serial_write", { data: [1] }); } catch (text) { refusal = text; }
    await host.invoke("serial_close", {});
    await report({ step: "done", seen, refusal });
  } catch (error) {
    await report({ step: "failed", error: String(error) });
  }
});
)JS";
}

// Each test runs the harness program in a home of its own, with a
// pseudo-terminal as the board; without xvfb-run there is no display to run it on.
class DesktopPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  }

  // The first report of a harness script; not an object when the page sent none.
  json first_report(const std::string& script) {
    std::ofstream(temp.path / "harness.js") << script;
    DesktopProgram program(MORVEX_HARNESS_PROGRAM, temp.path, temp.path / "harness.js");
    return program.next_report();
  }

  TempHome temp;
  PtyPair board;
};

TEST_F(DesktopPage, SeesTheOpenLineFirstThenTheDataThenTheHangUpsError) {
  const auto& home = temp.path;

  const std::string early = "Morvex banner\r\n";
  board.send(early);  // waits in the terminal until the port opens
  std::ofstream(home / "harness.js") << harness_script(board.path(), early.size());

  {
    DesktopProgram program(MORVEX_HARNESS_PROGRAM, home, home / "harness.js");
    json written = program.next_report();
    ASSERT_TRUE(written.is_object()) << "no report from the page";
    ASSERT_EQ(written.value("step", ""), "written") << written.dump();
    EXPECT_EQ(board.receive(5), "ping\n");
    board.hang_up();

    json done = program.next_report();
    ASSERT_TRUE(done.is_object()) << "no report from the page";
    ASSERT_EQ(done.value("step", ""), "done") << done.dump();
    const json& seen = done["seen"];
    ASSERT_GE(seen.size(), 4u) << seen.dump();
    EXPECT_EQ(seen.front(), json::array({"serial-log", "open " + board.path() + " 115200 even=false"}));

    std::string data;
    std::vector<std::string> order;
    for (const json& event : seen) {
      const std::string name = event[0];
      if (order.empty() || order.back() != name) order.push_back(name);
      if (name == "serial-data")
        for (int b : event[1]) data.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(data, early);
    EXPECT_EQ(order,
              (std::vector<std::string>{"serial-log", "serial-data", "serial-log", "serial-error", "serial-log"}))
        << seen.dump();
    EXPECT_EQ(seen[seen.size() - 3], json::array({"serial-log", "write 5 B None"}));
    EXPECT_EQ(seen[seen.size() - 2], json::array({"serial-error", "Input/output error (os error 5)"}));
    EXPECT_EQ(seen.back(), json::array({"serial-log", "close"}));
    EXPECT_EQ(done["refusal"], "포트 스레드가 끝남");
  }
}

// The first page opens the port and reloads itself; the new page opens the
// same port again, which needs the host to have closed it at the reload.
std::string reload_script(const std::string& path) {
  return R"JS(window.addEventListener("load", async () => {
  const host = window.__MORVEX_HOST__;
  const args = { path: )JS" +
         json(path).dump() + R"JS(, baud: 115200, even: true };
  if (sessionStorage.getItem("opened") === null) {
    await host.invoke("serial_open", args);
    sessionStorage.setItem("opened", "yes");
    location.reload();
    return;
  }
  let answer;
  try { answer = await host.invoke("serial_open", args); } catch (text) { answer = "refused: " + text; }
  await host.invoke("harness_report", { answer });
});
)JS";
}

TEST_F(DesktopPage, AReloadedPageCanOpenThePortTheOldPageHeld) {
  json report = first_report(reload_script(board.path()));
  ASSERT_TRUE(report.is_object()) << "no report from the reloaded page";
  EXPECT_EQ(report["answer"], nullptr) << report.dump();
}

// A listener of the open line writes to the port at once: the line reaches
// the page after the opening has let go of the port, before its answer. The
// page reports once the reader has written the bytes.
std::string write_on_open_script(const std::string& path) {
  return R"JS(window.addEventListener("load", async () => {
  const host = window.__MORVEX_HOST__;
  const order = [];
  let written = null;
  let wentOut = () => {};
  const out = new Promise((resolve) => { wentOut = resolve; });
  await host.listen("serial-log", ({ payload }) => {
    if (payload.startsWith("write ")) wentOut(payload);
    if (!payload.startsWith("open ")) return;
    order.push("open line");
    written = host.invoke("serial_write", { data: [104, 105, 10] }).then((v) => v, (text) => "refused: " + text);
  });
  await host.invoke("serial_open", { path: )JS" +
         json(path).dump() + R"JS(, baud: 115200, even: false });
  order.push("opened");
  await host.invoke("harness_report", { order, written: await written, log: await out });
});
)JS";
}

TEST_F(DesktopPage, AListenerOfTheOpenLineCanWriteAtOnce) {
  json report = first_report(write_on_open_script(board.path()));
  ASSERT_TRUE(report.is_object()) << "no report from the page";
  EXPECT_EQ(report["order"], json::array({"open line", "opened"})) << report.dump();
  EXPECT_EQ(report["written"], nullptr) << report.dump();
  EXPECT_EQ(report["log"], "write 3 B None");
  EXPECT_EQ(board.receive(3), "hi\n");
}

}  // namespace
}  // namespace morvex::bridge
