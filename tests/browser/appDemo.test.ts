// The application screen on its demo device, in Chromium: what it shows at
// start, the presets and their question, tabs that keep their content, the
// DI buttons and the simulated +5V flags, and the page without any serial.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  PRESET_QUESTION,
  answerDialogs,
  button,
  clickMap,
  diTexts,
  fiveVBoxes,
  lamps,
  lockASelect,
  logLines,
  moreBlock,
  openMore,
  pillText,
  useScreenSession,
} from "./appHelpers.ts";

const session = useScreenSession();

const FIRST_LINE = "장치 연결됨 (데모: 가짜 장치)";

async function openScreen(options: Parameters<typeof session.open>[1] = {}): Promise<Page> {
  const page = await session.open("page", options);
  await page.locator(".app").waitFor();
  return page;
}

describe("application screen on the demo device", () => {
  it("shows the demo's switch state, DI rows, lamps, +5V flags and first log line at start", async () => {
    const page = await openScreen();
    expect(await pillText(page)).toBe("A1 B2KM모니터 A 따라감");
    expect(await page.locator("p.now .badge").evaluateAll((badges) => badges.map((b) => b.className))).toEqual([
      "badge l1",
      "badge l2",
    ]);
    expect(await page.locator("p.now").getAttribute("aria-live")).toBe("polite");
    expect(await diTexts(page)).toEqual([
      "모니터 B 순환 2·3·4",
      "KM → PC 직접 · PC1",
      "KM PC 순환 2·3",
      "KM → PC 직접 · PC4",
    ]);
    expect(await page.locator(".di button b").allTextContents()).toEqual(["DI1", "DI2", "DI3", "DI4"]);
    expect(await lamps(page)).toEqual([true, false, false, false]);
    expect(await page.locator(".do .lamp small").allTextContents()).toEqual(["켜짐", "꺼짐", "꺼짐", "꺼짐"]);
    expect(await moreBlock(page).evaluate((d) => (d as HTMLDetailsElement).open)).toBe(false);
    expect((await fiveVBoxes(page)).map((box) => box.checked)).toEqual([true, true, false, true]);
    expect(await logLines(page)).toEqual([FIRST_LINE]);
    expect(await page.locator(".conn").textContent()).toBe("데모(가짜 장치) 장치 연결");
    expect(await page.locator("h1 img.logo").getAttribute("alt")).toBe("QUORVEL");
    expect(await page.locator("h1").textContent()).toBe("Morvex 설정 도구");
    // The panel's write button sits in the header slot from the start.
    expect(await page.locator("#top-write button").allTextContents()).toEqual(["장치로 쓰기"]);
    expect(
      await page
        .locator(".tabs [role=tab]")
        .evaluateAll((tabs) => tabs.map((t) => [t.textContent, t.getAttribute("aria-selected"), t.className])),
    ).toEqual([
      ["설정 편집", "true", "on"],
      ["설정 파일", "false", ""],
      ["장치", "false", ""],
    ]);
    expect(session.errors).toEqual([]);
  });

  it("runs a DI row on the demo device: the map state, the pill, the lamps and the log follow", async () => {
    const page = await openScreen();
    await page.locator(".di button").nth(0).click(); // cycle_b over 2·3·4: B goes 2 → 3
    await expect.poll(() => pillText(page)).toBe("A1 B3KM모니터 A 따라감");
    await page.locator(".di button").nth(3).click(); // km_pc 4: the focus is bound to PC4
    await expect.poll(() => pillText(page)).toBe("A1 B3KM4 직접");
    expect(await lamps(page)).toEqual([false, false, false, true]);
    const log = await logLines(page);
    expect(log).toHaveLength(3);
    expect(log[2]).toBe(FIRST_LINE);
    expect(log[0]).toContain("DI4 KM");
    expect(log[1]).toContain("DI1 모니터");
    // Only the 16 newest lines stay, newest first.
    for (let press = 0; press < 14; press++) await page.locator(".di button").nth(1).click();
    await expect.poll(async () => (await logLines(page)).length).toBe(16);
    await page.locator(".di button").nth(2).click();
    await expect.poll(async () => (await logLines(page))[0]).toContain("DI3 KM");
    expect(await logLines(page)).toHaveLength(16);
    expect(await logLines(page)).not.toContain(FIRST_LINE);
  });

  it("refuses a PC click while a monitor is locked, and runs it once the lock is gone", async () => {
    const page = await openScreen();
    await clickMap(page, 3);
    expect((await logLines(page))[0]).toBe(
      "[핫키 3] 선택 불가 — 고정된 모니터가 있어 KM 기준 선택은 결과를 보장할 수 없음",
    );
    expect(await pillText(page)).toBe("A1 B2KM모니터 A 따라감");
    // Free the lock in the editor and write it to the demo device.
    await lockASelect(page).selectOption("0");
    await button(page, "장치로 쓰기").click();
    await expect.poll(() => page.locator("#top-msg .msg").getAttribute("class")).toBe("msg ok");
    await clickMap(page, 3); // the KM follows A, so A switches to PC3
    await expect.poll(() => pillText(page)).toBe("A3 B2KM모니터 A 따라감");
  });

  it("steps a monitor on a click, and shows the refusal of a locked one in the pill until an action succeeds", async () => {
    const page = await openScreen();
    await clickMap(page, "A"); // A is locked to PC1 in the example preset
    await expect.poll(() => pillText(page)).toBe("오류 locked_out");
    expect(await page.locator("p.now").getAttribute("class")).toBe("now err");
    await clickMap(page, "B");
    await expect.poll(() => pillText(page)).toBe("A1 B3KM모니터 A 따라감");
    expect(await page.locator("p.now").getAttribute("class")).toBe("now");
  });

  it("shows a row without actions as 동작 없음 and a KM-only row without an arrow", async () => {
    const page = await openScreen();
    // Clear DI1's monitor action in the editor and write it to the demo device.
    const di1 = page.locator(".di-table tbody tr").first().locator("select").first();
    await di1.selectOption("none");
    await button(page, "장치로 쓰기").click();
    // The demo logs the write as one entry with a line break, shown as a blank.
    await expect.poll(async () => (await logLines(page)).indexOf("> save\nOK")).toBeGreaterThan(-1);
    await openMore(page);
    expect(await page.locator(".log > div").allInnerTexts()).toContain("> save OK");
    await expect
      .poll(() => diTexts(page))
      .toEqual(["동작 없음", "KM → PC 직접 · PC1", "KM PC 순환 2·3", "KM → PC 직접 · PC4"]);
    // A row with nothing to do sends nothing and clears an earlier header error.
    const before = (await logLines(page)).length;
    await page.locator(".di button").nth(0).click();
    expect(await page.locator("p.now.err").count()).toBe(0);
    expect((await logLines(page)).length).toBe(before);
  });

  it("changes one simulated +5V flag at a time", async () => {
    const page = await openScreen();
    await openMore(page);
    await page.locator(".fivev input").nth(2).check();
    await page.locator(".fivev input").nth(0).uncheck();
    expect(await fiveVBoxes(page)).toEqual([
      { checked: false, disabled: false },
      { checked: true, disabled: false },
      { checked: true, disabled: false },
      { checked: true, disabled: false },
    ]);
    expect(await page.locator(".fivev label").allTextContents()).toEqual(["1 PC1", "2 PC2", "3 PC3", "4 PC4"]);
  });

  it("loads 기본값 without a question at start, then asks before 예시 4.8절", async () => {
    const page = await openScreen();
    const asked = answerDialogs(page, [false, true]);
    expect(await lockASelect(page).inputValue()).toBe("1");
    await button(page, "기본값").click();
    expect(await lockASelect(page).inputValue()).toBe("0");
    expect(asked).toEqual([]);
    // The editor now differs from the demo device: the question comes, and a cancel keeps the editor.
    await button(page, "예시 4.8절").click();
    expect(asked).toEqual([PRESET_QUESTION]);
    expect(await lockASelect(page).inputValue()).toBe("0");
    await button(page, "예시 4.8절").click();
    expect(asked).toEqual([PRESET_QUESTION, PRESET_QUESTION]);
    expect(await lockASelect(page).inputValue()).toBe("1");
  });

  it("keeps the editor, the panel's state and the open blocks across tab changes", async () => {
    const page = await openScreen();
    await openMore(page);
    await lockASelect(page).selectOption("0");
    await page.getByRole("tab", { name: "장치" }).click();
    await button(page, "장치에서 읽기").click();
    await expect.poll(() => page.getByText("장치에서 읽었음").count()).toBe(1);
    const editorPanel = page.locator("[role=tabpanel]");
    expect(await editorPanel.isHidden()).toBe(true);

    await page.getByRole("tab", { name: "설정 파일" }).click();
    await page.getByRole("tab", { name: "설정 편집" }).click();
    expect(await editorPanel.isVisible()).toBe(true);
    expect(await lockASelect(page).inputValue()).toBe("0");
    // The panel's last message stays in the slot under the header on every tab.
    expect(await page.locator("#top-msg").innerText()).toContain("장치에서 읽었음");
    expect(await moreBlock(page).evaluate((d) => (d as HTMLDetailsElement).open)).toBe(true);
    // Reading the device left the editor as the user had it.
    expect(session.errors).toEqual([]);
  });
});

describe("application screen without any serial", () => {
  it("runs the demo alone and says why there is no connect button", async () => {
    const page = await openScreen({
      initScripts: [() => void delete (Navigator.prototype as { serial?: unknown }).serial],
    });
    expect(await page.evaluate(() => "serial" in navigator)).toBe(false);
    const area = page.locator(".conn");
    expect(await area.textContent()).toBe("데모(가짜 장치)");
    expect(await area.locator("span.muted").getAttribute("title")).toBe("Web Serial 은 Chrome·Edge 에서만 된다");
    expect(await area.locator("button").count()).toBe(0);
    await page.locator(".di button").nth(0).click();
    await expect.poll(() => pillText(page)).toBe("A1 B3KM모니터 A 따라감");
  });
});
