// The files-and-device panel with a chosen folder, in Chromium: the pickers
// are fakes that hand out folders and files of the browser's private file
// system, so every listing, read, write and delete meets real files.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useBrowser } from "./browser.ts";
import {
  answerDialogs,
  button,
  cfgEntries,
  comparisonRows,
  expectMessage,
  message,
  mountPanel,
  press,
  setCfgEntries,
  settled,
  showTab,
  textOf,
  exampleEntries,
  withEntries,
} from "./panelHelpers.ts";
import { fileBytes, fileRows, fileText, installFakePickers, kvmText, putFiles, setPickers } from "./filesHelpers.ts";

const session = useBrowser();

const exampleConfig: Record<string, string> = Object.fromEntries(exampleEntries);

async function openPanel(files: Record<string, string | null> = {}): Promise<Page> {
  const page = await session.open("harness", { initScripts: [installFakePickers] });
  page.setDefaultTimeout(5000);
  await putFiles(page, files);
  await mountPanel(page, { tab: "file" });
  return page;
}

async function chooseFolder(page: Page): Promise<void> {
  await press(page, "폴더 선택");
  await page.waitForSelector("table.files");
}

async function createFile(page: Page, name: string): Promise<void> {
  await page.getByPlaceholder("새 파일 이름").fill(name);
  await press(page, "만들기 (화면 설정으로)");
}

async function openRow(page: Page, name: string): Promise<void> {
  await page.locator("table.files").getByRole("button", { name, exact: true }).click();
  // The folder's message stays until the file has been read: wait for the file's own.
  await page.waitForFunction(
    (opened) => document.querySelector("#top-msg .msg")?.textContent?.startsWith(opened) === true,
    `${name} 열었음`,
  );
}

const curLine = (page: Page) => textOf(page, ".cur");

// The read button sits on the device tab.
async function readDevice(page: Page): Promise<void> {
  await showTab(page, "dev");
  await press(page, "장치에서 읽기");
  await showTab(page, "file");
}

describe("settings files in a chosen folder", () => {
  it("lists only the folder's own .kvm files, sorted by name, with time and size", async () => {
    const page = await openPanel({
      "b.kvm": kvmText(exampleConfig),
      "A.KVM": kvmText(exampleConfig),
      "가.kvm": kvmText({}),
      "notes.txt": "x",
      "sub.kvm": null,
    });
    expect(await textOf(page, ".ws section:nth-of-type(2) h3 small")).toBe("*.kvm · 폴더를 선택하면 목록·삭제가 됩니다");
    expect(await page.locator("table.files").count()).toBe(0);
    await chooseFolder(page);
    await expectMessage(page, "ok", "폴더: picked");
    expect(await page.evaluate(() => window.__pickers.folderOptions)).toEqual({ id: "kvm-config", mode: "readwrite" });
    expect(await textOf(page, ".ws section:nth-of-type(2) h3 small")).toBe("*.kvm · 폴더: picked");
    const rows = await fileRows(page);
    expect(rows.map((r) => r.name)).toEqual(["A.KVM", "b.kvm", "가.kvm"]);
    const size = (await fileBytes(page, "b.kvm"))!.length;
    expect(rows[1]!.detail).toMatch(new RegExp(`^.+ · ${size} B$`));
  });

  it("shows an empty folder as such and says when the folder permission is refused", async () => {
    const page = await openPanel();
    await chooseFolder(page);
    expect(await fileRows(page)).toEqual([{ name: ".kvm 파일이 없습니다", detail: "", sel: false }]);

    await putFiles(page, { "later.kvm": kvmText(exampleConfig) });
    await setPickers(page, { permission: "denied" });
    await press(page, "폴더 선택");
    await page.waitForFunction(() => document.querySelector("#top-msg .msg")?.textContent?.startsWith("폴더 권한"));
    await expectMessage(page, "err", "폴더 권한이 없습니다. 폴더를 다시 선택하세요");
    expect((await fileRows(page)).map((r) => r.name)).toEqual([".kvm 파일이 없습니다"]);
  });

  it("reports a cancelled folder picker and keeps the folder", async () => {
    const page = await openPanel({ "a.kvm": kvmText(exampleConfig) });
    await chooseFolder(page);
    await setPickers(page, { abortFolder: true });
    await press(page, "폴더 선택");
    await expectMessage(page, "err", "The user aborted a request.");
    expect((await fileRows(page)).map((r) => r.name)).toEqual(["a.kvm"]);
  });

  it("opens a file in other forms as the same settings and compares it with the device", async () => {
    const reordered = Object.entries(exampleConfig)
      .reverse()
      .map(([k, v]): [string, string] => [k, k === "di1.mon" ? " cycle_b:4322\t" : ` ${v} `]);
    const page = await openPanel({ "lab.kvm": kvmText(reordered) });
    await setCfgEntries(page, Object.entries({ ...exampleConfig, do1: "off" }));
    await chooseFolder(page);
    await openRow(page, "lab.kvm");
    await expectMessage(page, "ok", "lab.kvm 열었음");
    expect(await curLine(page)).toBe("열린 파일: lab.kvm 파일과 같음");
    expect(await cfgEntries(page)).toEqual(Object.entries(exampleConfig));
    expect((await fileRows(page)).find((r) => r.sel)?.name).toBe("lab.kvm");
    expect(await textOf(page, ".ws section:nth-of-type(3) p")).toBe('"장치에서 읽기"를 누르면 대조합니다');

    await page.evaluate(() => window.__panelHarness.demo.set("do2", "off"));
    await readDevice(page);
    expect(await textOf(page, ".verdict")).toBe("1개 다름 / 13개 같음");
    const rows = await comparisonRows(page);
    expect(rows).toHaveLength(14);
    expect(rows[0]).toEqual({ cells: ["di1.mon", "cycle_b:234", "cycle_b:234", "같음"], diff: false });
    expect(rows.filter((r) => r.diff)).toEqual([{ cells: ["do2", "pc_km:2", "off", "다름"], diff: true }]);
  });

  it("keeps unknown keys through an edit and a save, and marks a missing key and a bad value", async () => {
    const config = { ...exampleConfig, "video.lock_b": "9", memo: " 메모 " } as Record<string, string>;
    delete config.do4;
    const page = await openPanel({ "odd.kvm": kvmText(config, { extra: { keep: 1 } }) });
    await chooseFolder(page);
    await openRow(page, "odd.kvm");
    await expectMessage(
      page,
      "err",
      "odd.kvm 열었음. 값 오류 1건(기본값으로 대체): video.lock_b=9 / 모르는 항목 1건(그대로 보존): memo",
    );
    expect(await curLine(page)).toBe("열린 파일: odd.kvm 수정됨 (저장 전)");
    await readDevice(page);
    const rows = await comparisonRows(page);
    expect(rows.find((r) => r.cells[0] === "do4")).toEqual({ cells: ["do4", "파일에 없음", "pc_km:4", "다름"], diff: true });
    expect(rows.find((r) => r.cells[0] === "video.lock_b")?.cells.slice(0, 3)).toEqual(["video.lock_b", "9", "0"]);
    expect(rows.at(-1)).toEqual({ cells: ["memo", " 메모 ", "장치에 없음", "다름"], diff: true });
    expect(await textOf(page, ".verdict .muted")).toBe(" · 화면은 파일과 다릅니다. 화면 기준으로 보려면 먼저 저장하세요");

    await press(page, "저장");
    await expectMessage(page, "ok", "odd.kvm 저장했음");
    expect(await curLine(page)).toBe("열린 파일: odd.kvm 파일과 같음");
    const saved = JSON.parse((await fileText(page, "odd.kvm"))!);
    expect(Object.keys(saved)).toEqual(["format", "version", "name", "created", "device", "config"]);
    expect(saved).toMatchObject({ name: "odd", device: "fw=0.1.0-demo proto=1 hw=Morvex" });
    // The editor held the default for the missing key and the bad value.
    expect(Object.entries(saved.config)).toEqual([...Object.entries({ ...exampleConfig, do4: "pc_shown:4" }), ["memo", " 메모 "]]);
    await expect(button(page, "저장").isDisabled()).resolves.toBe(true);
  });

  it("creates files from the editor, refusing an empty name and keeping a typed extension", async () => {
    const page = await openPanel();
    await chooseFolder(page);
    await createFile(page, "   ");
    await expectMessage(page, "err", "파일 이름을 입력하세요");

    await createFile(page, " office ");
    await expectMessage(page, "ok", "office.kvm 만들었음");
    expect(await page.getByPlaceholder("새 파일 이름").inputValue()).toBe("");
    const bytes = (await fileBytes(page, "office.kvm"))!;
    expect(bytes[0]).toBe(0x7b);
    const text = new TextDecoder().decode(new Uint8Array(bytes));
    expect(text).toMatch(/^\{\n {2}"format": "kvm-config",\n {2}"version": 1,\n {2}"name": "office",\n {2}"created": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",\n {2}"config": \{\n/);
    expect(text.endsWith('"video.lock_b": "0"\n  }\n}\n')).toBe(true);
    expect(await curLine(page)).toBe("열린 파일: office.kvm 파일과 같음");
    expect((await fileRows(page)).map((r) => [r.name, r.sel])).toEqual([["office.kvm", true]]);

    await createFile(page, "office.KVM");
    expect(JSON.parse((await fileText(page, "office.KVM"))!).name).toBe("office.KVM");
    await setCfgEntries(page, Object.entries({ ...exampleConfig, do3: "off" }));
    await press(page, "저장");
    expect(JSON.parse((await fileText(page, "office.KVM"))!)).toMatchObject({ name: "office", config: { do3: "off" } });
  });

  it.each([
    ["listed", false, false],
    ["written by someone else since the list was made", true, false],
    ["named in another case on a case-insensitive file system", true, true],
  ])("asks before overwriting a file that is %s", async (_label, behindList, otherCase) => {
    const page = await openPanel(behindList ? {} : { "lab.kvm": kvmText({ memo: "old" }) });
    await setPickers(page, { caseInsensitive: otherCase });
    await chooseFolder(page);
    if (behindList) await putFiles(page, { "lab.kvm": kvmText({ memo: "old" }) });
    const asked = answerDialogs(page, [false, true]);
    const typed = otherCase ? "Lab" : "lab";
    const shown = otherCase ? "Lab.kvm" : "lab.kvm";

    await createFile(page, typed);
    expect(asked).toEqual([`${shown} 이 이미 있습니다. 덮어쓸까요?`]);
    await expectMessage(page, "ok", "폴더: picked");
    expect(await page.getByPlaceholder("새 파일 이름").inputValue()).toBe(typed);
    expect(JSON.parse((await fileText(page, "lab.kvm"))!).config).toEqual({ memo: "old" });

    await press(page, "만들기 (화면 설정으로)");
    expect(asked).toHaveLength(2);
    await expectMessage(page, "ok", `${shown} 만들었음`);
    expect(JSON.parse((await fileText(page, "lab.kvm"))!).config).toEqual(exampleConfig);
  });

  it("deletes a file only when confirmed, closing it when it is the open one", async () => {
    const page = await openPanel({ "a.kvm": kvmText(exampleConfig), "b.kvm": kvmText(exampleConfig) });
    await chooseFolder(page);
    await openRow(page, "a.kvm");
    const asked = answerDialogs(page, [false, true]);
    const deleteOf = (name: string) =>
      page.locator("table.files tr", { hasText: name }).getByRole("button", { name: "삭제" });

    await deleteOf("a.kvm").click();
    await settled(page);
    expect(asked).toEqual(["a.kvm 을(를) 지울까요? 되돌릴 수 없습니다."]);
    expect((await fileRows(page)).map((r) => r.name)).toEqual(["a.kvm", "b.kvm"]);

    await deleteOf("a.kvm").click();
    await page.waitForFunction(() => document.querySelector("#top-msg .msg")?.textContent === "a.kvm 지웠음");
    expect((await fileRows(page)).map((r) => r.name)).toEqual(["b.kvm"]);
    expect(await fileText(page, "a.kvm")).toBeNull();
    expect(await page.locator(".cur").count()).toBe(0);
    expect(await textOf(page, ".ws section:nth-of-type(3) p")).toBe("파일을 열면 대조합니다");
    expect(await cfgEntries(page)).toEqual(Object.entries(exampleConfig));
  });

  it("opens a chosen file through the picker, leaves all as it was when cancelled or unreadable", async () => {
    const page = await openPanel({
      "pick.kvm": kvmText({ ...exampleConfig, do1: "off" }),
      "bad.kvm": '{"format": "kvm-config", "version": 2}',
    });
    await setCfgEntries(page, Object.entries({ ...exampleConfig, do2: "off" }));
    await press(page, "파일 불러오기");
    expect(await message(page)).toBeNull();
    expect(await page.evaluate(() => window.__pickers.fileOptions)).toEqual({
      id: "kvm-config",
      multiple: false,
      excludeAcceptAllOption: false,
      types: [{ description: "KVM 설정", accept: { "application/json": [".kvm"] } }],
    });

    await setPickers(page, { fileName: "bad.kvm" });
    await press(page, "파일 불러오기");
    await expectMessage(page, "err", "지원하지 않는 형식 버전 2");
    expect(await cfgEntries(page)).toEqual(Object.entries({ ...exampleConfig, do2: "off" }));
    expect(await page.locator(".cur").count()).toBe(0);

    await setPickers(page, { fileName: "pick.kvm" });
    await press(page, "파일 불러오기");
    await expectMessage(page, "ok", "pick.kvm 열었음");
    expect(await cfgEntries(page)).toEqual(Object.entries({ ...exampleConfig, do1: "off" }));
    // The picked file keeps its handle: a save writes into it, without a folder.
    await setCfgEntries(page, Object.entries({ ...exampleConfig, do1: "fault" }));
    await press(page, "저장");
    expect(JSON.parse((await fileText(page, "pick.kvm"))!).config.do1).toBe("fault");
  });

  it("saves a downloaded file by name into whichever folder is chosen at the time", async () => {
    const page = await openPanel();
    await page.getByPlaceholder("새 파일 이름").fill("mixed");
    const [download] = await Promise.all([page.waitForEvent("download"), button(page, "만들기 (화면 설정으로)").click()]);
    await settled(page);
    expect(download.suggestedFilename()).toBe("mixed.kvm");

    await chooseFolder(page);
    await setCfgEntries(page, withEntries({ do1: "off" }));
    await press(page, "저장");
    expect(JSON.parse((await fileText(page, "mixed.kvm"))!).config.do1).toBe("off");
    expect((await fileRows(page)).map((r) => [r.name, r.sel])).toEqual([["mixed.kvm", true]]);

    await setPickers(page, { folderName: "other" });
    await chooseFolder(page);
    await setCfgEntries(page, withEntries({ do1: "fault" }));
    await press(page, "저장");
    expect(JSON.parse((await fileText(page, "mixed.kvm", "other"))!).config.do1).toBe("fault");
    expect(JSON.parse((await fileText(page, "mixed.kvm"))!).config.do1).toBe("off");
  });

  it("recalls the remembered folder after a reload", async () => {
    const page = await openPanel({ "kept.kvm": kvmText(exampleConfig) });
    await chooseFolder(page);
    await page.reload();
    await page.waitForFunction(() => "__ready" in window);
    await mountPanel(page, { tab: "file" });
    await page.waitForSelector("table.files");
    expect(await textOf(page, ".ws section:nth-of-type(2) h3 small")).toBe("*.kvm · 폴더: picked");
    expect((await fileRows(page)).map((r) => r.name)).toEqual(["kept.kvm"]);
    expect(await message(page)).toBeNull();
  });

  it("shows names, keys and values from files as text, never as markup", async () => {
    const markup = '<img src=x onerror="window.__hit=1">';
    const page = await openPanel({ [`${markup}.kvm`]: kvmText({ ...exampleConfig, [`<b>${markup}</b>`]: markup }) });
    await chooseFolder(page);
    await openRow(page, `${markup}.kvm`);
    expect((await message(page))?.text).toContain(`모르는 항목 1건(그대로 보존): <b>${markup}</b>`);
    await readDevice(page);
    expect(await page.evaluate(() => document.querySelectorAll("img, b b").length)).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
    expect((await comparisonRows(page)).at(-1)?.cells).toEqual([`<b>${markup}</b>`, markup, "장치에 없음", "다름"]);
    expect(await curLine(page)).toBe(`열린 파일: ${markup}.kvm 파일과 같음`);
  });
});
