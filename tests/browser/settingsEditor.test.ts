// The settings editor in Chromium: its choices, what the lock rules disable
// and why, and the configuration it reports after each edit.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  condLabels,
  condList,
  defaultConfig,
  pcSetOf,
  verbLabels,
  type Action,
  type BoardConfig,
  type Verb,
} from "../../page/model/settings.ts";
import { callsOf, mount, useBrowser } from "./browser.ts";

const session = useBrowser();

const act = (verb: Verb, arg = 0): Action => ({ verb, arg });

function withMon(cfg: BoardConfig, mons: Action[], kms?: Action[]): BoardConfig {
  return { ...cfg, di: cfg.di.map((row, i) => ({ mon: mons[i] ?? row.mon, km: kms?.[i] ?? row.km })) };
}

async function openEditor(cfg: BoardConfig, viewport = { width: 1280, height: 820 }): Promise<Page> {
  const page = await session.harness(viewport);
  await mount(page, "screens/SettingsEditor", "SettingsEditor", { cfg }, {
    callbacks: ["onChange"],
    controlled: { onChange: "cfg" },
  });
  return page;
}

async function reported(page: Page): Promise<BoardConfig[]> {
  return (await callsOf(page, "onChange")).map((args) => args[0] as BoardConfig);
}

interface Choice {
  value: string;
  text: string;
  disabled: boolean;
  title: string;
}

// What one select shows: its value and every option.
async function selectAt(page: Page, selector: string): Promise<{ value: string; options: Choice[] }> {
  return page.locator(selector).evaluate((el) => {
    const select = el as HTMLSelectElement;
    return {
      value: select.value,
      options: [...select.options].map((o) => ({ value: o.value, text: o.text, disabled: o.disabled, title: o.title })),
    };
  });
}

const lockSelect = (monitor: 0 | 1) => `.panels section:nth-of-type(1) label.row:nth-of-type(${monitor + 1}) select`;
const diCell = (row: number, slot: "mon" | "km") =>
  `.di-table tbody tr:nth-child(${row + 1}) td:nth-child(${slot === "mon" ? 2 : 3}) .action`;
const doCell = (row: number, column: number) => `.do-table tbody tr:nth-child(${row + 1}) td:nth-child(${column})`;

async function setBoxes(page: Page, selector: string) {
  return page.locator(`${selector} .setboxes label`).evaluateAll((labels) =>
    labels.map((label) => {
      const box = label.querySelector("input")!;
      return { text: label.textContent, checked: box.checked, disabled: box.disabled, deny: label.classList.contains("deny"), title: label.getAttribute("title") };
    }),
  );
}

const monVerbs: Verb[] = ["none", "sel_a", "sel_b", "sel_km", "sel_other", "cycle_a", "cycle_b"];
const kmVerbs: Verb[] = ["none", "km_a", "km_b", "km_toggle", "km_pc", "km_cycle"];
const lockReason = {
  sel_a: "모니터 A가 PC1에 고정",
  cycle_a: "모니터 A가 PC1에 고정",
  sel_km: "고정된 모니터가 있어 KM 기준 선택은 결과를 보장할 수 없음",
  sel_other: "고정된 모니터가 있어 KM 기준 선택은 결과를 보장할 수 없음",
} as Partial<Record<Verb, string>>;

describe("settings editor", () => {
  it("lays out the three sections with every choice open while both monitors are free", async () => {
    const page = await openEditor(withMon(defaultConfig(), [act("sel_b", 2), act("cycle_a", pcSetOf([1, 3]))]));
    const headings = await page.locator(".panels > section > h3").evaluateAll((hs) =>
      hs.map((h) => [h.firstChild!.textContent, h.querySelector("small")!.textContent]),
    );
    expect(headings).toEqual([
      ["출력 고정", "고정한 모니터는 그 PC만 보여 줍니다"],
      ["DI 동작표", "DI(또는 앞판 버튼)를 누르면 모니터 → KM 순서로 실행"],
      ["DO 조건표", "조건이 맞으면 켜짐(단자 0V)"],
    ]);
    expect(await page.locator("label.row").allTextContents()).toEqual([
      "모니터 A자유PC1 고정PC2 고정PC3 고정PC4 고정",
      "모니터 B자유PC1 고정PC2 고정PC3 고정PC4 고정",
    ]);
    expect(await page.locator(".di-table th").allTextContents()).toEqual(["DI", "모니터 선택", "KM 선택"]);
    expect(await page.locator(".do-table th").allTextContents()).toEqual(["DO", "켜짐 조건", "PC", "반전"]);
    expect(await page.locator(".di-table tbody td:first-child").allTextContents()).toEqual(["DI1", "DI2", "DI3", "DI4"]);
    expect(await page.locator(".do-table tbody td:first-child").allTextContents()).toEqual(["DO1", "DO2", "DO3", "DO4"]);

    const mon = await selectAt(page, `${diCell(0, "mon")} > select`);
    expect(mon.value).toBe("sel_b");
    expect(mon.options).toEqual(monVerbs.map((v) => ({ value: v, text: verbLabels[v], disabled: false, title: "" })));
    const km = await selectAt(page, `${diCell(0, "km")} > select`);
    expect(km.options.map((o) => [o.value, o.text])).toEqual(kmVerbs.map((v) => [v, verbLabels[v]]));
    const cond = await selectAt(page, `${doCell(0, 2)} select`);
    expect(cond.options.map((o) => o.text)).toEqual(condList.map((c) => condLabels[c]));

    const pc = await selectAt(page, `${diCell(0, "mon")} .pcsel select`);
    expect(pc).toEqual({
      value: "2",
      options: [1, 2, 3, 4].map((n) => ({ value: String(n), text: `PC${n}`, disabled: false, title: "" })),
    });
    expect(await page.locator(`${diCell(0, "mon")} .pcsel .badge`).evaluate((b) => [b.className, b.textContent])).toEqual(["badge l2", "2"]);
    expect(await setBoxes(page, diCell(1, "mon"))).toEqual(
      [1, 2, 3, 4].map((n) => ({ text: String(n), checked: n === 1 || n === 3, disabled: false, deny: false, title: null })),
    );
    // A verb without an argument has no argument editor; neither has a DO rule without a PC.
    expect(await page.locator(`${diCell(0, "km")} > *`).count()).toBe(1);
    expect(await page.locator(`${doCell(0, 3)} .pcsel`).count()).toBe(1);
    expect(await page.locator(".panels option:disabled, .panels input:disabled").count()).toBe(0);
    expect(await reported(page)).toEqual([]);
  });

  it.each([
    [
      "monitor actions of every kind",
      [act("sel_a", 2), act("sel_km", 3), act("sel_b", 1), act("cycle_b", pcSetOf([1, 2, 3]))],
      [act("none"), act("none"), act("sel_b", 2), act("cycle_b", pcSetOf([2, 3]))],
    ],
    [
      "a set left empty and the other monitor-relative verb",
      [act("cycle_b", pcSetOf([1])), act("sel_other", 2), act("cycle_a", pcSetOf([2])), act("sel_b", 4)],
      [act("none"), act("none"), act("none"), act("sel_b", 4)],
    ],
  ])("repairs the DI actions when monitor A is locked to PC1: %s", async (_name, before, after) => {
    const kms = [act("km_pc", 1), act("km_cycle", pcSetOf([1, 2])), act("km_toggle"), act("none")];
    const start: BoardConfig = { ...withMon(defaultConfig(), before, kms), do: [
      { cond: "pc_on_a", arg: 1, inv: true }, { cond: "off", arg: 0, inv: false },
      { cond: "pc_km", arg: 4, inv: false }, { cond: "fault", arg: 2, inv: true },
    ] };
    const page = await openEditor(start);
    await page.locator(lockSelect(0)).selectOption("1");
    expect(await reported(page)).toEqual([{ ...withMon(start, after, kms), lockA: 1 }]);
  });

  it("disables what monitor A's lock on PC1 forbids, with the reason as tooltip", async () => {
    const page = await openEditor(
      withMon(defaultConfig(), [act("none"), act("sel_b", 2), act("cycle_b", pcSetOf([2, 4])), act("none")], [act("km_pc", 1)]),
    );
    await page.locator(lockSelect(0)).selectOption("1");

    const lockB = await selectAt(page, lockSelect(1));
    expect(lockB.options[1]).toEqual({ value: "1", text: "PC1 고정 (불가)", disabled: true, title: "PC1는 이미 모니터 A에 고정" });
    expect(lockB.options.filter((o) => o.disabled)).toHaveLength(1);
    const lockA = await selectAt(page, lockSelect(0));
    expect(lockA.options.filter((o) => o.disabled)).toEqual([]);

    const mon = await selectAt(page, `${diCell(0, "mon")} > select`);
    expect(mon.options).toEqual(
      monVerbs.map((v) => {
        const reason = lockReason[v];
        return { value: v, text: verbLabels[v] + (reason ? " (불가)" : ""), disabled: !!reason, title: reason ?? "" };
      }),
    );
    const km = await selectAt(page, `${diCell(0, "km")} > select`);
    expect(km.options.filter((o) => o.disabled)).toEqual([]);
    const kmPc = await selectAt(page, `${diCell(0, "km")} .pcsel select`);
    expect(kmPc.options.filter((o) => o.disabled)).toEqual([]);

    const pc = await selectAt(page, `${diCell(1, "mon")} .pcsel select`);
    expect(pc.options[0]).toEqual({ value: "1", text: "PC1 (불가)", disabled: true, title: "PC1는 모니터 A에 고정" });
    expect(pc.options.slice(1).every((o) => !o.disabled && o.title === "")).toBe(true);
    const boxes = await setBoxes(page, diCell(2, "mon"));
    expect(boxes[0]).toEqual({ text: "1", checked: false, disabled: true, deny: true, title: "PC1는 모니터 A에 고정" });
    expect(boxes.slice(1).map((b) => [b.checked, b.disabled, b.deny])).toEqual([[true, false, false], [false, false, false], [true, false, false]]);
  });

  it("shows a blocked verb or PC from a file as it harnesses and repairs nothing until asked", async () => {
    const fromFile: BoardConfig = {
      ...withMon(defaultConfig(), [act("sel_a", 3), act("cycle_b", pcSetOf([1, 2])), act("sel_b", 1), act("none")]),
      lockA: 1,
    };
    const page = await openEditor(fromFile);
    const mon = await selectAt(page, `${diCell(0, "mon")} > select`);
    expect(mon.value).toBe("sel_a");
    expect(mon.options[1]!.disabled).toBe(true);
    expect((await setBoxes(page, diCell(1, "mon")))[0]).toMatchObject({ checked: true, disabled: true, deny: true });
    expect(await page.locator(`${diCell(2, "mon")} .pcsel select`).inputValue()).toBe("1");
    expect(await reported(page)).toEqual([]);

    // An edit elsewhere leaves the blocked actions as they are.
    await page.locator(`${doCell(0, 4)} input`).check();
    expect(await reported(page)).toEqual([
      { ...fromFile, do: [{ ...fromFile.do[0]!, inv: true }, ...fromFile.do.slice(1)] },
    ]);
  });

  it("builds the new action from a verb choice", async () => {
    const page = await openEditor(withMon(defaultConfig(), [act("sel_a", 3), act("cycle_b", pcSetOf([2, 3]))]));
    await page.locator(`${diCell(0, "mon")} > select`).selectOption("cycle_a");
    await page.locator(`${diCell(1, "mon")} > select`).selectOption("sel_b");
    await page.locator(`${diCell(2, "km")} > select`).selectOption("km_cycle");
    const [first, second, third] = await reported(page);
    expect(first!.di[0]!.mon).toEqual(act("cycle_a", 15));
    expect(second!.di[1]!.mon).toEqual(act("sel_b", 1));
    expect(third!.di[2]!.km).toEqual(act("km_cycle", 15));
    // The shown state follows what was reported back.
    expect((await setBoxes(page, diCell(0, "mon"))).every((b) => b.checked)).toBe(true);
  });

  it("reports argument edits with the same verb, down to the empty set", async () => {
    const page = await openEditor(withMon(defaultConfig(), [act("cycle_a", pcSetOf([2, 3])), act("sel_a", 2)]));
    await page.locator(`${diCell(0, "mon")} .setboxes label:nth-child(2) input`).uncheck();
    await page.locator(`${diCell(0, "mon")} .setboxes label:nth-child(3) input`).uncheck();
    await page.locator(`${diCell(0, "mon")} .setboxes label:nth-child(4) input`).check();
    await page.locator(`${diCell(1, "mon")} .pcsel select`).selectOption("4");
    expect((await reported(page)).map((cfg) => [cfg.di[0]!.mon, cfg.di[1]!.mon])).toEqual([
      [act("cycle_a", pcSetOf([3])), act("sel_a", 2)],
      [act("cycle_a", 0), act("sel_a", 2)],
      [act("cycle_a", pcSetOf([4])), act("sel_a", 2)],
      [act("cycle_a", pcSetOf([4])), act("sel_a", 4)],
    ]);
    expect(await page.locator(`${diCell(1, "mon")} .pcsel .badge`).getAttribute("class")).toBe("badge l4");
  });

  it("keeps a DO rule's PC across conditions and sets its inversion", async () => {
    const start: BoardConfig = {
      ...defaultConfig(),
      do: [{ cond: "pc_km", arg: 3, inv: false }, { cond: "off", arg: 0, inv: true }, ...defaultConfig().do.slice(2)],
    };
    const page = await openEditor(start);
    const condOf = (row: number) => page.locator(`${doCell(row, 2)} select`);
    await condOf(0).selectOption("off");
    expect(await page.locator(`${doCell(0, 3)} *`).count()).toBe(0);
    await condOf(0).selectOption("pc_on_a");
    expect(await page.locator(`${doCell(0, 3)} select`).inputValue()).toBe("3");
    await condOf(1).selectOption("pc_shown");
    expect(await page.locator(`${doCell(1, 3)} select`).inputValue()).toBe("1");
    await page.locator(`${doCell(1, 4)} input`).uncheck();
    await page.locator(`${doCell(0, 3)} select`).selectOption("2");
    const rules = (await reported(page)).map((cfg) => cfg.do.slice(0, 2));
    expect(rules).toEqual([
      [{ cond: "off", arg: 3, inv: false }, start.do[1]],
      [{ cond: "pc_on_a", arg: 3, inv: false }, start.do[1]],
      [{ cond: "pc_on_a", arg: 3, inv: false }, { cond: "pc_shown", arg: 1, inv: true }],
      [{ cond: "pc_on_a", arg: 3, inv: false }, { cond: "pc_shown", arg: 1, inv: false }],
      [{ cond: "pc_on_a", arg: 2, inv: false }, { cond: "pc_shown", arg: 1, inv: false }],
    ]);
  });

  it("repairs nothing when a lock is freed", async () => {
    const page = await openEditor(withMon(defaultConfig(), [act("sel_km", 2)]));
    await page.locator(lockSelect(1)).selectOption("3");
    await page.locator(lockSelect(1)).selectOption("0");
    const [lockedB, freed] = await reported(page);
    expect(lockedB!.di[0]!.mon).toEqual(act("none"));
    expect(freed).toEqual({ ...lockedB, lockB: 0 });
  });

  it.each([
    [700, { thead: "none", invWord: true, row: "grid", nameRows: ["span 2", "span 3"] }],
    [701, { thead: "table-header-group", invWord: false, row: "table-row", nameRows: ["auto", "auto"] }],
  ])("reflows the tables at a %i px viewport", async (width, expected) => {
    const page = await openEditor(defaultConfig(), { width, height: 900 });
    const layout = await page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return {
        thead: style(".di-table thead").display,
        invWord: style(".do-table .inv span").display !== "none" && document.querySelector(".do-table .inv span")!.getBoundingClientRect().width > 0,
        row: style(".do-table tbody tr").display,
        nameRows: [style(".di-table tbody td").gridRowStart, style(".do-table tbody td").gridRowStart],
      };
    });
    expect(layout).toEqual(expected);
    expect(session.errors).toEqual([]);
  });
});
