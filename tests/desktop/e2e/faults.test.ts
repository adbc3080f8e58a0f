// The desktop program when things go wrong on the far side of the port: the
// board is unplugged while idle, during a command and during an update, it
// stops answering, and the page is reloaded while connected. Each time the
// page reports it, falls back to the demo device, the program does not spin,
// and "장치 연결" works again.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { makeImage } from "../../sim/firmwareImages.ts";
import { attachBootloader } from "../../sim/bootloaderSim.ts";
import { sleep } from "../host.ts";
import { button } from "./pageDriver.ts";
import {
  CABLE_LOSS,
  SILENT_LOSS,
  conn,
  connect,
  logLines,
  pill,
  shoot,
  waitForDemo,
  type Harness,
  eventually,
  useHarnesses,
} from "./harness.ts";

const harnesses = useHarnesses();

/** The program's own process stays nearly idle for a while (no reader spinning on a dead port). */
async function expectIdleProgram(s: Harness): Promise<void> {
  const before = s.app.cpuSeconds();
  await sleep(2000);
  expect(s.app.cpuSeconds() - before).toBeLessThan(0.5);
}

/** A board is plugged in again (its firmware running) and "장치 연결" connects to it. */
async function reconnect(s: Harness): Promise<void> {
  const opens = s.board.opens.length;
  await s.board.plugIn();
  await connect(s);
  expect(s.board.opens.length).toBe(opens + 1);
  expect(await s.page.text(pill)).not.toMatch(/^오류/);
}

describe("the desktop program when the board goes away", () => {
  it("reports a cable pulled while idle, returns to the demo device and connects again", async () => {
    const harness = await harnesses.open();
    await connect(harness);
    harness.board.hangUp();
    await harness.page.waitForText(pill, (text) => text === CABLE_LOSS);
    await waitForDemo(harness.page);
    expect((await logLines(harness.page))[0]).toMatch(/^연결 끊김: /);
    await shoot(harness.page, "cable-pulled");
    await expectIdleProgram(harness);
    await reconnect(harness);
  });

  it("reports a cable pulled while a command waits for its reply", async () => {
    const harness = await harnesses.open();
    await connect(harness);
    const { board, page } = harness;
    board.sim.faults.silent = (line) => line.startsWith("act ");
    await page.click({ selector: ".di button" });
    await expect.poll(() => board.sim.received.some((line) => line.startsWith("act ")), eventually).toBe(true);
    board.hangUp();
    await waitForDemo(page);
    expect(await page.text(pill)).toMatch(/^오류 /);
    expect((await logLines(page)).some((line) => line.startsWith("연결 끊김: "))).toBe(true);
    await expectIdleProgram(harness);
    board.sim.faults.silent = false;
    await reconnect(harness);
  });

  it("fails an update whose cable is pulled while it writes, and connects again after a power cycle", async () => {
    const harness = await harnesses.open();
    const { board, page, app } = harness;
    attachBootloader(board.sim, { faults: { hangUpInWrite: 2 } });
    await connect(harness);
    const path = join(app.home, "update.bin");
    writeFileSync(path, makeImage(4096));
    await page.click(button("펌웨어 업데이트"));
    await page.chooseFile("Select File", path);
    await page.answerConfirm(true);

    const text = await page.waitForText(pill, (shown) => shown.startsWith("오류 업데이트 실패: "), 30_000);
    expect(text).toMatch(/장치는 부트로더에 남아 있을 수 있다 — 다시 시도하거나 전원을 껐다 켠다$/);
    await waitForDemo(page);
    await expectIdleProgram(harness);
    board.sim.reboot(); // the user switches the board off and on: its firmware runs again
    await reconnect(harness);
  });

  it("reports a board that stops answering after four failed polls", async () => {
    const harness = await harnesses.open();
    await connect(harness);
    const { board, page } = harness;
    board.sim.faults.silent = true;
    await page.waitForText(pill, (text) => text === SILENT_LOSS, 30_000);
    await waitForDemo(page);
    expect((await logLines(page))[0]).toBe("연결 끊김: 장치가 응답하지 않음");
    await expect.poll(() => board.sim.isOpen, eventually).toBe(false);
    board.sim.faults.silent = false;
    await connect(harness);
    expect(board.opens).toHaveLength(2);
  });

  it("starts on the demo device after a reload while connected, and connects again", async () => {
    const harness = await harnesses.open();
    await connect(harness);
    const { app, board, page } = harness;
    await app.eval("(setTimeout(() => location.reload(), 0), true)");
    await app.waitForPage(2);
    await page.waitFor("document.querySelector('.app .conn') !== null", "the screen after the reload");
    await waitForDemo(page);
    expect(board.sim.isOpen).toBe(false);
    await connect(harness);
    expect(await page.text(conn)).toMatch(/^실제 장치 · 펌웨어 0\.1\.0/);
    expect(board.opens).toHaveLength(2);
  });
});
