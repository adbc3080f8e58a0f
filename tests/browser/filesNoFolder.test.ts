// The files-and-device panel in a browser without File System Access, in
// Chromium: files are made and saved as downloads and opened through the
// file input.
import { readFile } from "node:fs/promises";
import { describe, expect, it } from "vitest";
import type { Download, Page } from "playwright-core";
import { useBrowser } from "./browser.ts";
import {
  button,
  cfgEntries,
  exampleEntries,
  expectMessage,
  message,
  mountPanel,
  setCfgEntries,
  settled,
  textOf,
  withEntries,
} from "./panelHelpers.ts";
import { kvmText, removeFolderAccess } from "./filesHelpers.ts";

const session = useBrowser();

async function openPanel(): Promise<Page> {
  const page = await session.open("harness", { initScripts: [removeFolderAccess] });
  page.setDefaultTimeout(5000);
  await mountPanel(page, { tab: "file" });
  return page;
}

async function downloadOf(page: Page, buttonName: string): Promise<{ name: string; text: string }> {
  const [download] = await Promise.all([page.waitForEvent("download"), button(page, buttonName).click()]);
  await settled(page);
  return { name: download.suggestedFilename(), text: await downloadText(download) };
}

async function downloadText(download: Download): Promise<string> {
  return readFile((await download.path())!, "utf8");
}

/** Presses "파일 불러오기" and answers the file input with the given file, or with none. */
async function upload(page: Page, file: { name: string; text: string } | null): Promise<void> {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), button(page, "파일 불러오기").click()]);
  expect(chooser.isMultiple()).toBe(false);
  expect(await chooser.element().getAttribute("accept")).toBe(".kvm");
  await chooser.setFiles(
    file ? [{ name: file.name, mimeType: "application/json", buffer: Buffer.from(file.text) }] : [],
  );
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll("button")].find((x) => x.textContent === "파일 불러오기");
    return b !== undefined && !b.disabled;
  });
}

describe("settings files without folder access", () => {
  it("offers downloads and a file input only", async () => {
    const page = await openPanel();
    expect(await textOf(page, ".ws section:nth-of-type(2) h3 small")).toBe(
      "*.kvm · 이 브라우저는 내려받기·올리기만 됩니다",
    );
    expect(await button(page, "폴더 선택").count()).toBe(0);
    expect(await page.locator("table.files").count()).toBe(0);
  });

  it("makes a file as a download and saves it again as one", async () => {
    const page = await openPanel();
    await page.getByPlaceholder("새 파일 이름").fill("lab");
    const made = await downloadOf(page, "만들기 (화면 설정으로)");
    expect(made.name).toBe("lab.kvm");
    expect(JSON.parse(made.text)).toMatchObject({ format: "kvm-config", version: 1, name: "lab" });
    expect(Object.entries(JSON.parse(made.text).config)).toEqual(exampleEntries);
    expect(made.text.endsWith("}\n")).toBe(true);
    await expectMessage(page, "ok", "lab.kvm 만들었음");
    expect(await textOf(page, ".cur")).toBe("열린 파일: lab.kvm 파일과 같음");

    await setCfgEntries(page, withEntries({ do1: "off" }));
    expect(await textOf(page, ".cur")).toBe("열린 파일: lab.kvm 수정됨 (저장 전)");
    const saved = await downloadOf(page, "저장");
    expect(saved.name).toBe("lab.kvm");
    expect(JSON.parse(saved.text)).toMatchObject({ name: "lab", config: { do1: "off" } });
    await expectMessage(page, "ok", "lab.kvm 저장했음");
  });

  it("opens a file through the file input, and changes nothing when it is cancelled or unreadable", async () => {
    const page = await openPanel();
    await upload(page, null);
    expect(await message(page)).toBeNull();

    await upload(page, { name: "bad.kvm", text: "" });
    await expectMessage(page, "err", "JSON 이 아닙니다");
    expect(await page.locator(".cur").count()).toBe(0);
    expect(await cfgEntries(page)).toEqual(exampleEntries);

    const config = Object.fromEntries(withEntries({ do2: "off" }));
    await upload(page, { name: "보관.kvm", text: "\uFEFF" + kvmText(config) });
    await expectMessage(page, "ok", "보관.kvm 열었음");
    expect(await cfgEntries(page)).toEqual(Object.entries(config));
    expect(await textOf(page, ".cur")).toBe("열린 파일: 보관.kvm 파일과 같음");

    // Without a handle or a folder, a save goes out as a download of that name.
    await setCfgEntries(page, exampleEntries);
    const saved = await downloadOf(page, "저장");
    expect(saved.name).toBe("보관.kvm");
    expect(JSON.parse(saved.text).name).toBe("보관");
  });

  it("keeps the open file and the editor when a second upload fails", async () => {
    const page = await openPanel();
    const config = Object.fromEntries(withEntries({ do3: "off" }));
    await upload(page, { name: "good.kvm", text: kvmText(config) });
    await upload(page, { name: "worse.kvm", text: '{"format": "kvm-config", "version": 1, "config": {"do1": 1}}' });
    await expectMessage(page, "err", "config.do1 값이 문자열이 아닙니다");
    expect(await textOf(page, ".cur")).toBe("열린 파일: good.kvm 파일과 같음");
    expect(await cfgEntries(page)).toEqual(Object.entries(config));
  });

  it("refuses a file whose version is a list nested 100,000 deep with the version message", async () => {
    const page = await openPanel();
    const version = "[".repeat(100_000) + "]".repeat(100_000);
    await upload(page, { name: "deep.kvm", text: `{"format": "kvm-config", "version": ${version}, "config": {}}` });
    await expectMessage(page, "err", "지원하지 않는 형식 버전 […]");
    expect(await page.locator(".cur").count()).toBe(0);
  });
});
