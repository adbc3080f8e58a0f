// Shared steps of the files-and-device panel's browser tests.
import { expect } from "vitest";
import type { Page } from "playwright-core";
import { mount, setProps } from "./browser.ts";

/** The editor configuration at start (the example preset), as the panel's map gives it. */
export const exampleEntries: [string, string][] = [
  ["di1.mon", "cycle_b:234"],
  ["di1.km", "none"],
  ["di2.mon", "none"],
  ["di2.km", "km_pc:1"],
  ["di3.mon", "none"],
  ["di3.km", "km_cycle:23"],
  ["di4.mon", "none"],
  ["di4.km", "km_pc:4"],
  ["do1", "pc_km:1"],
  ["do2", "pc_km:2"],
  ["do3", "pc_km:3"],
  ["do4", "pc_km:4"],
  ["video.lock_a", "1"],
  ["video.lock_b", "0"],
];

/** The example entries with some values replaced. */
export function withEntries(changes: Record<string, string>): [string, string][] {
  return exampleEntries.map(([key, value]) => [key, changes[key] ?? value]);
}

export interface Message {
  kind: string;
  text: string;
}

/** Mounts the panel's test harness (demo device; `board: true` connects the simulated board). */
export async function mountPanel(page: Page, props: { tab: string; board?: boolean }): Promise<void> {
  await mount(page, "../panel.harness", "PanelHarness", props);
}

export async function showTab(page: Page, tab: string): Promise<void> {
  await setProps(page, { tab });
}

/** Connects the simulated board and waits until the panel works on it. */
export async function connectBoard(page: Page): Promise<void> {
  await setProps(page, { board: true });
  await page.waitForFunction(() => window.__panelHarness.connected);
}

export function button(page: Page, name: string) {
  return page.getByRole("button", { name, exact: true });
}

/** Clicks a button and waits until the panel is no longer busy. */
export async function press(page: Page, name: string): Promise<void> {
  await button(page, name).click();
  await settled(page);
}

/** Waits until the panel's operation has ended: the read button is enabled again. */
export async function settled(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const read = [...document.querySelectorAll("button")].find((b) => b.textContent === "장치에서 읽기");
    return read !== undefined && !read.disabled;
  });
}

/** The panel's last message in the header slot, or null. */
export async function message(page: Page): Promise<Message | null> {
  return page.evaluate(() => {
    const box = document.querySelector("#top-msg .msg");
    if (!box) return null;
    return { kind: box.className.replace(/^msg\s*/, ""), text: box.textContent ?? "" };
  });
}

export async function expectMessage(page: Page, kind: "ok" | "err", text: string): Promise<void> {
  expect(await message(page)).toEqual({ kind, text });
}

/** Answers the next confirmation dialogs in order and records their texts. */
export function answerDialogs(page: Page, answers: boolean[]): string[] {
  const asked: string[] = [];
  page.on("dialog", (dialog) => {
    asked.push(dialog.message());
    const accept = answers.shift() ?? false;
    void (accept ? dialog.accept() : dialog.dismiss());
  });
  return asked;
}

export async function cfgEntries(page: Page): Promise<[string, string][]> {
  return page.evaluate(() => window.__panelHarness.cfgEntries());
}

export async function setCfgEntries(page: Page, entries: [string, string][]): Promise<void> {
  await page.evaluate((e) => window.__panelHarness.setCfgEntries(e), entries);
}

/** The write button in the header slot. */
export async function writeButton(page: Page): Promise<{ disabled: boolean; title: string; inSlot: boolean }> {
  return page.evaluate(() => {
    const b = [...document.querySelectorAll("button")].find((x) => x.textContent === "장치로 쓰기")!;
    return { disabled: b.disabled, title: b.title, inSlot: b.parentElement?.id === "top-write" };
  });
}

/** The comparison table's rows as [key, file, device, verdict], with the row's diff mark. */
export async function comparisonRows(page: Page): Promise<{ cells: string[]; diff: boolean }[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll("table.cmp tbody tr")].map((row) => ({
      cells: [...row.querySelectorAll("td")].map((td) => td.textContent ?? ""),
      diff: row.classList.contains("diff"),
    })),
  );
}

export async function textOf(page: Page, selector: string): Promise<string | null> {
  return page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
}
