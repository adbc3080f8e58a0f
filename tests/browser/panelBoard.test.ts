// The files-and-device panel against the board simulator, in Chromium: the
// board is reached through the fake host bridge, the port adapter, the line
// link and the board client, as in the desktop program.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useBrowser } from "./browser.ts";
import {
  button,
  cfgEntries,
  comparisonRows,
  connectBoard,
  exampleEntries,
  expectMessage,
  mountPanel,
  press,
  setCfgEntries,
  settled,
  showTab,
  textOf,
  withEntries,
} from "./panelHelpers.ts";

const session = useBrowser();

async function openOnBoard(): Promise<Page> {
  const page = await session.open("harness");
  page.setDefaultTimeout(8000);
  await mountPanel(page, { tab: "dev" });
  await connectBoard(page);
  return page;
}

/** Command lines the board received since the last call. */
async function receivedSince(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__panelHarness.sim.received.splice(0));
}

/** Makes the board answer matching commands with this final line instead of running them. */
async function replyInstead(page: Page, prefix: string, line: string): Promise<void> {
  await page.evaluate(
    ([p, l]) => {
      window.__panelHarness.sim.faults.errorReply = (command) => (command.startsWith(p) ? l : undefined);
    },
    [prefix, line] as const,
  );
}

const heading = (page: Page) => textOf(page, "section.device h3");

describe("panel on the board", () => {
  it("keeps what it read from the demo until the board is read, and offers no power cycle there", async () => {
    const page = await session.open("harness");
    page.setDefaultTimeout(8000);
    await mountPanel(page, { tab: "dev" });
    await press(page, "장치에서 읽기");
    await connectBoard(page);
    expect(await heading(page)).toBe("장치 fw=0.1.0-demo proto=1 hw=Morvex");
    expect(await button(page, "장치 전원 재인가 (시뮬레이션)").count()).toBe(0);

    await page.evaluate(() => window.__panelHarness.sim.device.set("do3", "fault"));
    await press(page, "장치에서 읽기");
    expect(await heading(page)).toBe("장치 fw=0.1.0 proto=1 hw=Morvex");
    await press(page, "읽은 설정을 화면으로");
    expect(await cfgEntries(page)).toEqual(withEntries({ do3: "fault" }));
  });

  it("compares an open file with the board's settings key by key", async () => {
    const page = await openOnBoard();
    await showTab(page, "file");
    await page.getByPlaceholder("새 파일 이름").fill("board");
    await Promise.all([page.waitForEvent("download"), button(page, "만들기 (화면 설정으로)").click()]);
    await settled(page);
    await page.evaluate(() => window.__panelHarness.sim.device.set("video.lock_a", "0"));
    await showTab(page, "dev");
    await press(page, "장치에서 읽기");
    await showTab(page, "file");
    expect(await textOf(page, ".verdict")).toBe("1개 다름 / 13개 같음");
    const rows = await comparisonRows(page);
    expect(rows.map((r) => r.cells[0])).toEqual(exampleEntries.map(([key]) => key));
    expect(rows.filter((r) => r.diff)).toEqual([{ cells: ["video.lock_a", "1", "0", "다름"], diff: true }]);
  });

  it("writes the differing keys, saves and verifies them on the board", async () => {
    const page = await openOnBoard();
    await setCfgEntries(page, withEntries({ do1: "off", "di2.km": "km_toggle" }));
    await receivedSince(page);
    await press(page, "장치로 쓰기");
    await expectMessage(page, "ok", "장치에 썼음 (2개 변경, 다시 읽어 일치 확인)");
    expect(await receivedSince(page)).toEqual([
      "config",
      "set di2.km km_toggle",
      "set do1 off",
      "save",
      "config",
      "config",
      "config",
    ]);
    expect(await page.evaluate(() => window.__panelHarness.sim.device.eeprom.do[0]!.cond)).toBe("off");
  });

  it("stops at a set that the board refuses part-way, sends no save and reads the board again", async () => {
    const page = await openOnBoard();
    await replyInstead(page, "set do2 ", "ERR busy");
    await setCfgEntries(page, withEntries({ do1: "off", do2: "off", do3: "off" }));
    await receivedSince(page);
    await press(page, "장치로 쓰기");
    await expectMessage(page, "err", "1개 쓴 뒤 do2 에서 실패: ERR busy. 장치를 다시 읽어 확인하세요");
    expect(await receivedSince(page)).toEqual(["config", "set do1 off", "set do2 off", "config"]);
    await press(page, "읽은 설정을 화면으로");
    expect(await cfgEntries(page)).toEqual(withEntries({ do1: "off" }));
  });

  it("reports a read-back that differs from what was written as an error", async () => {
    const page = await openOnBoard();
    // The board acknowledges the set without taking the value.
    await replyInstead(page, "set do4 ", "OK");
    await setCfgEntries(page, withEntries({ do4: "off" }));
    await press(page, "장치로 쓰기");
    await expectMessage(page, "err", "썼지만 다시 읽은 값이 다릅니다 (1개 변경)");
  });

  it("shows a board that does not answer as the command's time-out", async () => {
    const page = await openOnBoard();
    await page.evaluate(() => {
      window.__panelHarness.sim.faults.silent = true;
    });
    await press(page, "장치에서 읽기");
    await expectMessage(page, "err", "응답 없음: version");
    expect(await heading(page)).toBe("장치 아직 읽지 않음");
  });

  it("shows the board's texts as text, never as markup", async () => {
    const page = await openOnBoard();
    const markup = '<img src=x onerror="window.__hit=1">';
    await page.evaluate((m) => {
      window.__panelHarness.sim.fw = m;
    }, markup);
    await press(page, "장치에서 읽기");
    expect(await heading(page)).toBe(`장치 fw=${markup} proto=1 hw=Morvex`);
    await replyInstead(page, "set do1 ", `ERR ${markup}`);
    await setCfgEntries(page, withEntries({ do1: "off" }));
    await press(page, "장치로 쓰기");
    await expectMessage(page, "err", `0개 쓴 뒤 do1 에서 실패: ERR ${markup}. 장치를 다시 읽어 확인하세요`);
    expect(await page.evaluate(() => document.querySelectorAll("img").length)).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
  });
});
