// The files-and-device panel against the demo device, in Chromium: the header
// slots on every tab, reading the device, taking its settings into the
// editor, writing with verification, and contradictions blocking the write.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useBrowser } from "./browser.ts";
import {
  button,
  cfgEntries,
  expectMessage,
  message,
  mountPanel,
  press,
  setCfgEntries,
  showTab,
  textOf,
  writeButton,
  exampleEntries,
  withEntries,
} from "./panelHelpers.ts";

const session = useBrowser();

async function openPanel(tab = "dev"): Promise<Page> {
  const page = await session.open("harness");
  page.setDefaultTimeout(5000);
  await mountPanel(page, { tab });
  return page;
}

describe("panel on the demo device", () => {
  it("shows the device section and the commands view only on the device tab", async () => {
    const page = await openPanel("dev");
    expect(await textOf(page, "section.device h3")).toBe("장치 아직 읽지 않음");
    await expect(button(page, "읽은 설정을 화면으로").isDisabled()).resolves.toBe(true);
    await expect(button(page, "장치 전원 재인가 (시뮬레이션)").isVisible()).resolves.toBe(true);
    const commands = await page.locator("details.more textarea").inputValue();
    expect(commands.split("\n")).toEqual([...exampleEntries.map(([k, v]) => `set ${k} ${v}`), "save"]);
    expect(await page.locator("details.more textarea").getAttribute("rows")).toBe("10");

    await showTab(page, "file");
    expect(await page.locator("section.device").isHidden()).toBe(true);
    expect(await page.locator("details.more").isHidden()).toBe(true);
    await showTab(page, "set");
    expect(await page.locator(".ws > section:not([hidden])").count()).toBe(0);
    expect(await writeButton(page)).toEqual({ disabled: false, title: "", inSlot: true });
  });

  it("reads the device and takes its settings into the editor only on request", async () => {
    const page = await openPanel("dev");
    await setCfgEntries(page, withEntries({ do1: "off" }));
    await page.evaluate(() => window.__panelHarness.demo.set("do2", "fault:inv"));

    await press(page, "장치에서 읽기");
    await expectMessage(page, "ok", "장치에서 읽었음");
    expect(await textOf(page, "section.device h3")).toBe("장치 fw=0.1.0-demo proto=1 hw=Morvex");
    expect(await cfgEntries(page)).toEqual(withEntries({ do1: "off" }));

    await press(page, "읽은 설정을 화면으로");
    await expectMessage(page, "ok", "장치 설정을 화면으로 가져왔음 (파일에는 아직 저장 안 됨)");
    expect(await cfgEntries(page)).toEqual(withEntries({ do2: "fault:inv" }));
  });

  it("keeps what was read when the settings read fails after the version", async () => {
    const page = await openPanel("dev");
    await page.evaluate(() => {
      window.__panelHarness.demo.readConfig = () => Promise.reject(new Error("응답 없음: config"));
    });
    await press(page, "장치에서 읽기");
    await expectMessage(page, "err", "응답 없음: config");
    expect(await textOf(page, "section.device h3")).toBe("장치 fw=0.1.0-demo proto=1 hw=Morvex");
    await expect(button(page, "읽은 설정을 화면으로").isDisabled()).resolves.toBe(true);
  });

  it("power-cycles the demo, losing settings that were not saved", async () => {
    const page = await openPanel("dev");
    await page.evaluate(() => window.__panelHarness.demo.set("do1", "off"));
    await press(page, "장치 전원 재인가 (시뮬레이션)");
    expect(await page.evaluate(() => window.__panelHarness.demo.readConfig().then((m) => m.get("do1")))).toBe("pc_km:1");
    expect(await message(page)).toBeNull();
  });

  it("writes only the differing keys, saves, reads back and verifies", async () => {
    const page = await openPanel("dev");
    await press(page, "장치로 쓰기");
    await expectMessage(page, "ok", "장치에 썼음 (0개 변경, 다시 읽어 일치 확인)");

    await page.evaluate(() => {
      const lines: string[] = [];
      window.__panelHarness.demo.log = (line) => lines.push(line);
      (window as unknown as { __log: string[] }).__log = lines;
    });
    await setCfgEntries(page, withEntries({ do1: "off", "di2.km": "km_toggle" }));
    await press(page, "장치로 쓰기");
    await expectMessage(page, "ok", "장치에 썼음 (2개 변경, 다시 읽어 일치 확인)");
    const sent = await page.evaluate(() => (window as unknown as { __log: string[] }).__log);
    expect(sent).toEqual([
      "> config",
      "> set di2.km km_toggle\nOK di2.km=km_toggle",
      "> set do1 off\nOK do1=off",
      "> save\nOK",
      "> config",
      "> config",
    ]);
    // The panel's device map is the state after the write.
    await showTab(page, "dev");
    await press(page, "읽은 설정을 화면으로");
    expect(await cfgEntries(page)).toEqual(withEntries({ do1: "off", "di2.km": "km_toggle" }));
  });

  it("reports a set that fails part-way as an error and reads the device again", async () => {
    const page = await openPanel("dev");
    await page.evaluate(() => {
      const demo = window.__panelHarness.demo;
      const set = demo.set.bind(demo);
      demo.set = (key, value) => (key === "do2" ? Promise.reject(new Error("ERR busy")) : set(key, value));
    });
    await setCfgEntries(page, withEntries({ do1: "off", do2: "off", do3: "off" }));
    await press(page, "장치로 쓰기");
    await expectMessage(page, "err", "1개 쓴 뒤 do2 에서 실패: ERR busy. 장치를 다시 읽어 확인하세요");
    const saved = await page.evaluate(() => window.__panelHarness.demo.eeprom.do[0]!.cond);
    expect(saved).toBe("pc_km");
    await press(page, "읽은 설정을 화면으로");
    expect(await cfgEntries(page)).toEqual(withEntries({ do1: "off" }));
  });

  it("reports a read-back that differs as an error, not as a success", async () => {
    const page = await openPanel("dev");
    await page.evaluate(() => {
      const demo = window.__panelHarness.demo;
      // The device acknowledges the set but keeps its old value.
      demo.set = async () => undefined;
    });
    await setCfgEntries(page, withEntries({ do4: "off" }));
    await press(page, "장치로 쓰기");
    await expectMessage(page, "err", "썼지만 다시 읽은 값이 다릅니다 (1개 변경)");
  });

  it("shows a failed settings read of the write and keeps the device map", async () => {
    const page = await openPanel("dev");
    await page.evaluate(() => {
      window.__panelHarness.demo.readConfig = () => Promise.reject(new Error("포트가 사라짐: gone"));
    });
    await press(page, "장치로 쓰기");
    await expectMessage(page, "err", "포트가 사라짐: gone");
    await expect(button(page, "읽은 설정을 화면으로").isDisabled()).resolves.toBe(true);
  });

  it.each(["set", "file", "dev"])("blocks the write on the %s tab while the editor holds contradictions", async (tab) => {
    const page = await openPanel(tab);
    await setCfgEntries(page, withEntries({ "video.lock_a": "3", "video.lock_b": "3" }));
    expect(await writeButton(page)).toEqual({ disabled: true, title: "모순을 먼저 고치세요", inSlot: true });
    const problems = await page.evaluate(() => {
      const box = document.querySelector("#top-msg .problems")!;
      return {
        first: box.firstChild?.textContent,
        items: [...box.querySelectorAll("ul > li")].map((li) => li.textContent),
      };
    });
    expect(problems).toEqual({
      first: "설정에 모순 2건이 있어 장치에 쓸 수 없습니다",
      items: ["PC3를 두 모니터에 동시에 고정", "di1.mon=cycle_b:234: 모니터 B가 PC3에 고정"],
    });
    await setCfgEntries(page, exampleEntries);
    expect(await writeButton(page)).toEqual({ disabled: false, title: "", inSlot: true });
    expect(await page.locator("#top-msg .problems").count()).toBe(0);
  });

  it("disables every button while an operation runs, the field excepted", async () => {
    const page = await openPanel("file");
    await page.evaluate(() => {
      const demo = window.__panelHarness.demo;
      const read = demo.readConfig.bind(demo);
      demo.readConfig = () => new Promise((resolve) => setTimeout(() => resolve(read()), 300));
    });
    await button(page, "장치로 쓰기").click();
    const during = await page.evaluate(() => ({
      enabled: [...document.querySelectorAll("button")].filter((b) => !b.disabled).map((b) => b.textContent),
      field: (document.querySelector("input[placeholder='새 파일 이름']") as HTMLInputElement).disabled,
    }));
    expect(during).toEqual({ enabled: [], field: false });
    await page.waitForFunction(() => document.querySelector("#top-msg .msg") !== null);
  });
});
