// The desktop program end to end: its real page in its real window, driven
// with the pointer and the keyboard, against the board simulator on a
// pseudo-terminal. Each test checks what the board received and what the page
// shows.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { makeImage } from "../../sim/firmwareImages.ts";
import { allPcs, formatAction } from "../../../page/model/settings.ts";
import { attachBootloader } from "../../sim/bootloaderSim.ts";
import { button } from "./pageDriver.ts";
import {
  BOARD_REPLY,
  commandsBesidesPolls,
  conn,
  connect,
  logLines,
  pill,
  shoot,
  topMessage,
  type Harness,
  eventually,
  useHarnesses,
} from "./harness.ts";

const harnesses = useHarnesses();

/** Clicks a station of the route map: the Konva text `label` inside its clickable group. */
async function clickMap(s: Harness, label: string): Promise<void> {
  const spot = await s.page.waitFor<{ x: number; y: number }>(`(() => {
    const stage = window.Konva && window.Konva.stages[window.Konva.stages.length - 1];
    if (!stage) return null;
    const node = stage.find("Text").find((text) => text.text() === ${JSON.stringify(label)});
    if (!node) return null;
    stage.container().scrollIntoView({ block: "center" });
    const box = node.getClientRect();
    const origin = stage.container().getBoundingClientRect();
    return { x: Math.round(origin.left + box.x + box.width / 2), y: Math.round(origin.top + box.y + box.height / 2) };
  })()`, `the map's ${label}`);
  await s.page.clickAt(spot.x, spot.y);
}

describe("the desktop program against the board", () => {
  it("connects to the CH340 port at 115200 8N1, shows the version, reads the settings and polls status and io", async () => {
    const harness = await harnesses.open();
    await connect(harness);
    const { board, page } = harness;

    expect(await page.text(conn)).toMatch(/^실제 장치 · 펌웨어 0\.1\.0/);
    expect(board.opens).toEqual([{ baud: 115200, even: false }]);
    expect((await logLines(page))[0]).toBe("장치 연결: " + BOARD_REPLY);
    // Polls come every 500 ms, each a status and, once it is answered, an io.
    await expect.poll(() => board.sim.received.filter((line) => line === "io").length, eventually).toBeGreaterThanOrEqual(3);
    expect(board.sim.received.slice(0, 3)).toEqual(["version", "config", "status"]);
    const polls = board.sim.received.slice(2);
    expect(new Set(polls)).toEqual(new Set(["status", "io"]));
    let ahead = 0; // status polls not yet followed by their io
    for (const line of polls) {
      ahead += line === "status" ? 1 : -1;
      expect(ahead).toBeGreaterThanOrEqual(0);
    }
    // About every 500 ms (loosely: the machine may be busy).
    const starts = board.receivedAt.filter((_, i) => board.sim.received[i] === "status");
    const gaps = starts.slice(1).map((at, i) => at - starts[i]!).sort((a, b) => a - b);
    expect(gaps[Math.floor(gaps.length / 2)]).toBeGreaterThan(350);
    expect(gaps[Math.floor(gaps.length / 2)]).toBeLessThan(800);
    await shoot(page, "connected");
  });

  it("sends a DI row's actions and a route-map click to the board and shows the board's answer", async () => {
    const harness = await harnesses.open();
    await connect(harness);
    const { board, page } = harness;
    const row = board.sim.device.ram.di[0]!;
    const expected = [row.mon, row.km].filter((action) => action.verb !== "none").map((a) => "act " + formatAction(a));

    await page.click({ selector: ".di button" });
    await expect.poll(() => commandsBesidesPolls(board.sim.received).filter((line) => line.startsWith("act ")), eventually).toEqual(expected);

    // Monitor B steps to its next PC on the board, and the pill shows it after the next poll.
    const before = board.sim.device.st.b;
    await clickMap(harness, "모니터 B");
    await expect.poll(() => commandsBesidesPolls(board.sim.received).at(-1), eventually).toBe(
      "act " + formatAction({ verb: "cycle_b", arg: allPcs }),
    );
    expect(board.sim.device.st.b).not.toBe(before);
    await page.waitForText(pill, (text) => text.includes(`B${board.sim.device.st.b}`));
    expect(await page.text(pill)).not.toMatch(/^오류/);
  });

  it("writes only the changed settings, saves and verifies them", async () => {
    const harness = await harnesses.open();
    await connect(harness);
    const { board, page } = harness;
    // The board holds the defaults; the editor holds the example preset.
    await board.sim.device.defaults();
    await board.sim.device.save();
    const start = board.sim.received.length;

    await page.click(button("장치로 쓰기"));
    await page.waitForText(topMessage, (text) => text.startsWith("장치에 썼음"), 20_000);

    const sent = commandsBesidesPolls(board.sim.received.slice(start));
    // Read, the keys that differ, save, read back; then the panel reads the device again.
    const sets = sent.filter((line) => line.startsWith("set "));
    expect(sets.length).toBeGreaterThan(0);
    expect(sets.length).toBeLessThan(14);
    expect(sent.slice(0, sets.length + 3)).toEqual(["config", ...sets, "save", "config"]);
    expect(new Set(sent.slice(sets.length + 3))).toEqual(new Set(["config"]));
    expect(await page.text(topMessage)).toBe(`장치에 썼음 (${sets.length}개 변경, 다시 읽어 일치 확인)`);
    // The board's stored settings are now the editor's.
    const stored = [...(await board.sim.device.readConfig())].map(([key, value]) => `set ${key} ${value}`);
    for (const line of sets) expect(stored).toContain(line);
  });

  it("saves a settings file through the save dialog and opens it again through the file dialog", async () => {
    const harness = await harnesses.open();
    const { app, page } = harness;
    await page.click({ selector: ".tabs button", text: "설정 파일" });
    await page.fill({ selector: "input[placeholder='새 파일 이름']" }, "e2e-board");
    await page.click(button("만들기 (화면 설정으로)"));
    const saveDialog = await page.dialog("저장");
    await page.key(saveDialog, "Return");
    await page.waitForWindowGone(saveDialog);
    await page.waitForText(topMessage, (text) => text.includes("e2e-board.kvm 만들었음"));

    const saved = join(app.home, "e2e-board.kvm");
    await expect.poll(() => readSafely(saved), eventually).toContain('"kvm-config"');
    const file = JSON.parse(readSafely(saved)) as { format: string; version: number; config: Record<string, string> };
    expect(file).toMatchObject({ format: "kvm-config", version: 1 });
    expect(Object.keys(file.config)).toHaveLength(14);

    // Change the file on disk, then open it: the editor takes its settings.
    file.config.do4 = file.config.do1!;
    writeFileSync(saved, JSON.stringify(file, null, 2));
    await page.click(button("파일 불러오기"));
    await page.chooseFile("Select File", saved);
    await page.waitForText(topMessage, (text) => text === "e2e-board.kvm 열었음");
    await page.click({ selector: ".tabs button", text: "장치" });
    const commands = await page.app.eval<string>(`document.querySelector("details.more textarea, textarea").value`);
    expect(commands.split("\n")).toContain(`set do4 ${file.config.do1}`);
  });

  it("updates the firmware: bootloader at 8E1, flash, verify, start, reconnect at 8N1", async () => {
    const harness = await harnesses.open();
    const { board, page, app } = harness;
    const boot = attachBootloader(board.sim, { newVersion: "0.2.0" });
    await connect(harness);
    const image = makeImage(4096);
    const path = join(app.home, "Morvex-MAIN.bin");
    writeFileSync(path, image);

    await page.click(button("펌웨어 업데이트"));
    await page.chooseFile("Select File", path);
    expect(await page.answerConfirm(true)).toContain("Morvex-MAIN.bin (4.0 KB) 로 메인 MCU 펌웨어를 바꿉니다.");
    await page.waitForText(conn, (text) => text.startsWith("실제 장치 · 펌웨어 0.2.0"), 60_000);

    expect(board.opens).toEqual([
      { baud: 115200, even: false },
      { baud: 115200, even: true },
      { baud: 115200, even: false },
    ]);
    expect(Buffer.from(boot.current.flash.subarray(0, image.length)).equals(Buffer.from(image))).toBe(true);
    expect(boot.current.started).toBe(true);
    expect((await logLines(page))[0]).toBe("업데이트 완료: fw=0.2.0 proto=1 hw=Morvex");
    // The page shows the new version before it asks for the settings again.
    await expect
      .poll(() => commandsBesidesPolls(board.sim.received), eventually)
      .toEqual(["version", "config", "bootloader", "version", "config"]);
  });

  it("disconnects: the port closes and the demo device is back", async () => {
    const harness = await harnesses.open();
    await connect(harness);
    const { board, page } = harness;
    await page.click(button("연결 끊기"));
    await page.waitForText(conn, (text) => text.startsWith("데모(가짜 장치)"));
    expect((await logLines(page))[0]).toBe("장치 연결 끊음 (가짜 장치로)");
    await expect.poll(() => board.sim.isOpen, eventually).toBe(false);
    const count = board.sim.received.length;
    await new Promise((resolve) => setTimeout(resolve, 1200));
    expect(board.sim.received.length).toBe(count); // no more polls
  });
});

function readSafely(path: string): string {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
}
