// Shared steps of the application screen's browser tests: the init script
// that puts the simulated board behind the fake host bridge or the fake Web
// Serial, and small readers of what the screen shows.
import { resolve } from "node:path";
import { build } from "vite";
import { afterEach, vi } from "vitest";
import type { Page } from "playwright-core";
import type { HarnessMode } from "./appHarness.ts";
import { useBrowser, type BrowserSession } from "./browser.ts";

export { answerDialogs, button } from "./panelHelpers.ts";
import { wide, widePcY, wideStationY } from "../../page/screens/routeGeometry.ts";
import type { Monitor } from "../../page/model/switch.ts";

/**
 * A browser session for whole-screen tests: a longer time-out, since a page
 * takes seconds to open on a loaded machine, and every page closed after its
 * test, so no screen keeps polling behind the next one.
 */
export function useScreenSession(): BrowserSession {
  const session = useBrowser();
  vi.setConfig({ testTimeout: 60_000 });
  afterEach(async () => {
    await Promise.all(session.browser.contexts().map((context) => context.close()));
  });
  return session;
}

const harnessEntry = resolve(import.meta.dirname, "appHarness.ts");

let harnessBundle: Promise<string> | undefined;

/** The harness module as one classic script that defines the global `__appHarnessModule`. */
function bundleHarness(): Promise<string> {
  harnessBundle ??= build({
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      lib: { entry: harnessEntry, formats: ["iife"], name: "__appHarnessModule", fileName: "harness" },
    },
  }).then((output) => {
    const outputs = Array.isArray(output) ? output : [output];
    for (const result of outputs) {
      if (!("output" in result)) continue;
      const chunk = result.output.find((item) => item.type === "chunk");
      if (chunk && chunk.type === "chunk") return chunk.code;
    }
    throw new Error("the harness bundle has no script");
  });
  return harnessBundle;
}

/** An init script that installs the board simulator behind the given kind of port. */
export async function harnessScript(mode: HarnessMode, newVersion = "0.2.0"): Promise<string> {
  return `${await bundleHarness()}\n__appHarnessModule.installAppHarness(${JSON.stringify(mode)}, ${JSON.stringify(newVersion)});`;
}

/** The status pill's text. */
export async function pillText(page: Page): Promise<string> {
  return (await page.locator("p.now").textContent()) ?? "";
}

/** The screen log's lines, newest first. */
export function logLines(page: Page): Promise<string[]> {
  return page.locator(".log > div").allTextContents();
}

/** The text of each DI button's action line. */
export function diTexts(page: Page): Promise<string[]> {
  return page.locator(".di button span").allTextContents();
}

/** Which lamps DO1-DO4 are lit. */
export function lamps(page: Page): Promise<boolean[]> {
  return page.locator(".do .lamp").evaluateAll((items) => items.map((item) => item.classList.contains("on")));
}

/** The +5V check boxes: ticked and disabled, PC1-PC4. */
export function fiveVBoxes(page: Page): Promise<{ checked: boolean; disabled: boolean }[]> {
  return page.locator(".fivev input").evaluateAll((boxes) =>
    boxes.map((box) => ({
      checked: (box as HTMLInputElement).checked,
      disabled: (box as HTMLInputElement).disabled,
    })),
  );
}

/** Opens the collapsible block with the +5V boxes and the log. */
export async function openMore(page: Page): Promise<void> {
  await moreBlock(page).locator("summary").click();
}

export const PRESET_QUESTION = "화면에서 고친 설정이 장치 설정과 다릅니다. 불러온 설정으로 덮어쓸까요?";

/** The editor's lock of monitor A: "0" free, else the PC. */
export function lockASelect(page: Page) {
  return page.locator(".panels select").first();
}

/** The left column's collapsible block with the +5V boxes and the log. */
export function moreBlock(page: Page) {
  return page.locator(".left details.more");
}

/** Clicks a PC disc (1-4) or a monitor station ("A", "B") on the route map's wide drawing. */
export async function clickMap(page: Page, target: number | Monitor): Promise<void> {
  const canvas = page.locator(".map canvas").first();
  const box = await canvas.boundingBox();
  if (!box) throw new Error("the route map has no canvas");
  const scale = box.width / wide.width;
  const [x, y] = typeof target === "number" ? [wide.pcX, widePcY(target)] : [wide.stationX, wideStationY(target)];
  await canvas.click({ position: { x: x * scale, y: y * scale } });
}
