// One end-to-end harness: the board simulator on its pseudo-terminal, the
// end-to-end build of the desktop program on the layer's display, and the
// driver of its page; plus the steps that several flows share.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, inject } from "vitest";
import { repoRoot, useDisplay } from "../host.ts";
import { DesktopApp, e2eBuild } from "./desktopApp.ts";
import { button, PageDriver } from "./pageDriver.ts";
import { PtyBoard } from "./ptyBoard.ts";

export const BOARD_REPLY = "fw=0.1.0 proto=1 hw=Morvex";
export const CABLE_LOSS =
  "오류 장치 연결이 끊겼습니다 — USB 케이블이 빠졌거나 보드 전원이 꺼졌습니다. 확인한 뒤 다시 연결하세요";
export const SILENT_LOSS =
  "오류 장치 연결이 끊겼습니다 — 장치가 응답하지 않습니다(펌웨어가 멈췄거나 보드에 문제). 확인한 뒤 다시 연결하세요";

export interface Harness {
  board: PtyBoard;
  app: DesktopApp;
  page: PageDriver;
}

export async function openHarness(): Promise<Harness> {
  const build = e2eBuild();
  useDisplay(inject("display"));
  const board = await PtyBoard.start(build.relay, build.port);
  const app = new DesktopApp(build, inject("display"), board);
  await app.waitForPage();
  const page = new PageDriver(app);
  await page.start();
  await page.waitFor("document.querySelector('.app .conn') !== null", "the application screen");
  return { board, app, page };
}

async function closeHarness(harness: Harness): Promise<void> {
  await harness.app.stop();
  await harness.board.stop();
}

/** Gives each test of the file its own harness (`open()`), closed after the test. */
export function useHarnesses(): { open(): Promise<Harness> } {
  let current: Harness | undefined;
  afterEach(async () => {
    if (current) await closeHarness(current);
    current = undefined;
  });
  return {
    async open() {
      current = await openHarness();
      return current;
    },
  };
}

/** How long a poll waits for what the board or the page is expected to do (the machine may be busy). */
export const eventually = { timeout: 15_000, interval: 50 };

export const conn = { selector: ".conn" };
export const pill = { selector: "p.now" };
export const topMessage = { selector: "#top-msg" };

/** The screen log's lines, newest first. */
export function logLines(page: PageDriver): Promise<string[]> {
  return page.app.eval<string[]>(`[...document.querySelectorAll(".log > div")].map((line) => line.textContent)`);
}

/** Board commands other than the polls, in order. */
export function commandsBesidesPolls(received: readonly string[]): string[] {
  return received.filter((line) => line !== "status" && line !== "io");
}

/** Presses "장치 연결" and waits until the board is connected and its settings were asked for. */
export async function connect({ board, page }: Harness): Promise<void> {
  const before = board.sim.received.length;
  await page.click(button("장치 연결"));
  await page.waitForText(conn, (text) => text.startsWith("실제 장치 · 펌웨어 "));
  await expect.poll(() => board.sim.received.slice(before).includes("config"), eventually).toBe(true);
}

/** Waits until the page shows the demo device with the button "장치 연결" again. */
export async function waitForDemo(page: PageDriver): Promise<void> {
  await page.waitForText(conn, (text) => text.startsWith("데모(가짜 장치)") && text.includes("장치 연결"), 20_000);
}

/** A screenshot of the window into build/test-results. */
export async function shoot(page: PageDriver, name: string): Promise<void> {
  const dir = join(repoRoot, "build/test-results");
  mkdirSync(dir, { recursive: true });
  await page.screenshot(join(dir, `e2e-${name}.png`));
}
