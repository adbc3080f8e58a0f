// The application screen connected to the board simulator, in Chromium, once
// through the fake desktop host bridge and once through the fake Web Serial
// port: connecting, live polling, actions, writing settings with their
// verification, a lost connection back to the demo device, disconnecting, and
// a firmware update with its progress.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  answerDialogs,
  button,
  diTexts,
  fiveVBoxes,
  lamps,
  logLines,
  pillText,
  harnessScript,
  useScreenSession,
} from "./appHelpers.ts";
import type { HarnessMode } from "./appHarness.ts";
import { makeImage } from "../sim/firmwareImages.ts";

const session = useScreenSession();

const BOARD_VERSION = "fw=0.1.0 proto=1 hw=Morvex";
const DEMO_ROWS = ["모니터 B 순환 2·3·4", "KM → PC 직접 · PC1", "KM PC 순환 2·3", "KM → PC 직접 · PC4"];
const DEFAULT_ROWS = [1, 2, 3, 4].map((pc) => `PC → 모니터 A · PC${pc}`);
const CABLE_LOSS =
  "오류 장치 연결이 끊겼습니다 — USB 케이블이 빠졌거나 보드 전원이 꺼졌습니다. 확인한 뒤 다시 연결하세요";
const SILENT_LOSS =
  "오류 장치 연결이 끊겼습니다 — 장치가 응답하지 않습니다(펌웨어가 멈췄거나 보드에 문제). 확인한 뒤 다시 연결하세요";

async function openOnHarness(mode: HarnessMode): Promise<Page> {
  const page = await session.open("page", { initScripts: [await harnessScript(mode)] });
  await page.locator(".app").waitFor();
  return page;
}

const connText = async (page: Page) => (await page.locator(".conn").textContent()) ?? "";

/** Presses "장치 연결" and waits until the board is the connected device and its settings are read. */
async function connect(page: Page): Promise<void> {
  await button(page, "장치 연결").click();
  await expect.poll(() => connText(page)).toMatch(/^실제 장치 · 펌웨어 /);
  await page.waitForFunction(() => window.__harness.sim.received.includes("config"));
}

/** Runs a script against the simulated board inside the page. */
function onBoard(page: Page, script: string): Promise<unknown> {
  return page.evaluate(`(async (harness) => { ${script} })(window.__harness)`);
}

describe.each(["host", "serial"] as const)("application screen on the board through %s", (mode) => {
  it("connects, shows the board's settings and its polled state on the pill, the lamps and the +5V boxes", async () => {
    const page = await openOnHarness(mode);
    // The board holds other settings than the demo device and the editor.
    await onBoard(page, "await harness.sim.device.defaults();");
    await connect(page);
    expect(await connText(page)).toBe("실제 장치 · 펌웨어 0.1.0펌웨어 업데이트연결 끊기");
    expect((await logLines(page))[0]).toBe("장치 연결: " + BOARD_VERSION);
    await expect.poll(() => diTexts(page)).toEqual(DEFAULT_ROWS);
    // The board reports +5V on PC1 and PC2; the boxes follow it and cannot be changed.
    await expect.poll(() => fiveVBoxes(page)).toEqual([
      { checked: true, disabled: true },
      { checked: true, disabled: true },
      { checked: false, disabled: true },
      { checked: false, disabled: true },
    ]);
    // A change on the board itself reaches the screen through the polling.
    await onBoard(page, 'await harness.sim.device.request("front panel", { verb: "sel_b", arg: 4 });');
    await expect.poll(() => pillText(page)).toBe("A1 B4KM모니터 A 따라감");
    await expect.poll(() => lamps(page)).toEqual([true, false, false, true]);
    // Reading the board's settings leaves the editor configuration (lock A on PC1) as it was;
    // only "읽은 설정을 화면으로" copies them into it.
    const lockA = page.locator(".panels select").first();
    await page.getByRole("tab", { name: "장치" }).click();
    await button(page, "장치에서 읽기").click();
    await expect.poll(() => button(page, "읽은 설정을 화면으로").isEnabled()).toBe(true);
    expect(await lockA.inputValue()).toBe("1");
    await button(page, "읽은 설정을 화면으로").click();
    expect(await lockA.inputValue()).toBe("0");
    expect(session.errors).toEqual([]);
  });

  it("runs DI rows on the board's own settings and shows its refusal in the pill", async () => {
    const page = await openOnHarness(mode);
    await connect(page);
    await expect.poll(() => diTexts(page)).toEqual(DEMO_ROWS);
    await page.locator(".di button").nth(0).click(); // cycle_b over 2·3·4
    await expect.poll(() => onBoard(page, "return harness.sim.device.st.b;")).toBe(3);
    await expect.poll(() => pillText(page)).toBe("A1 B3KM모니터 A 따라감");
    // The board locks monitor A to PC1: once the screen has read a row that moves A, the board refuses it.
    await onBoard(page, 'await harness.sim.device.set("di2.mon", "sel_a:2");');
    await page.getByRole("tab", { name: "장치" }).click();
    await button(page, "장치에서 읽기").click();
    await expect.poll(() => diTexts(page)).toContain("PC → 모니터 A · PC2 → KM → PC 직접 · PC1");
    await page.locator(".di button").nth(1).click();
    await expect.poll(() => pillText(page)).toBe("오류 locked_out");
    // The KM action of a row whose monitor action failed is not sent.
    expect(await onBoard(page, "return harness.sim.received.filter((l) => l.startsWith('act'));")).toEqual([
      "act cycle_b:234",
      "act sel_a:2",
    ]);
  });

  it("writes the editor's settings to the board, saves them and verifies them", async () => {
    const page = await openOnHarness(mode);
    await onBoard(page, "await harness.sim.device.defaults();");
    await connect(page);
    await button(page, "장치로 쓰기").click();
    await expect.poll(() => page.locator("#top-msg .msg").getAttribute("class")).toBe("msg ok");
    const board = (await onBoard(
      page,
      "return { saved: harness.sim.received.includes('save'), lockA: harness.sim.device.eeprom.lockA };",
    )) as { saved: boolean; lockA: number };
    expect(board).toEqual({ saved: true, lockA: 1 });
    await expect.poll(() => diTexts(page)).toEqual(DEMO_ROWS);
  });

  it.each([
    ["a set", "set "],
    ["the save", "save"],
  ])("shows the write's own failure when the board vanishes while the write waits for %s", async (_, silenced) => {
    const page = await openOnHarness(mode);
    await onBoard(page, "await harness.sim.device.defaults();");
    const reason = mode === "host" ? "장치가 제거됨" : "The device has been lost.";
    if (mode === "host") await onBoard(page, `harness.host.hangUpText = ${JSON.stringify(reason)};`);
    await connect(page);
    await onBoard(page, `harness.sim.faults.silent = (line) => line.startsWith(${JSON.stringify(silenced)});`);
    await button(page, "장치로 쓰기").click();
    await page.waitForFunction((p) => window.__harness.sim.received.some((line) => line.startsWith(p)), silenced);
    await onBoard(page, "harness.sim.hangUp();");
    await expect.poll(() => pillText(page)).toBe(CABLE_LOSS);

    const received = (await onBoard(page, "return harness.sim.received;")) as string[];
    const sets = received.filter((line) => line.startsWith("set "));
    const [written, failedKey] = silenced === "save" ? [sets.length, "save"] : [0, sets[0]!.split(" ")[1]];
    const message = page.locator("#top-msg .msg");
    await expect.poll(() => message.textContent()).toBe(
      `${written}개 쓴 뒤 ${failedKey} 에서 실패: 포트가 사라짐: ${reason}. 장치를 다시 읽어 확인하세요`,
    );
    expect(await message.getAttribute("class")).toBe("msg err");
  });

  it("falls back to the demo device as it was when the board vanishes, and the next action clears the error", async () => {
    const page = await openOnHarness(mode);
    await page.locator(".di button").nth(0).click(); // the demo's B: 2 → 3
    await expect.poll(() => pillText(page)).toBe("A1 B3KM모니터 A 따라감");
    await onBoard(page, "await harness.sim.device.defaults();");
    await connect(page);
    await expect.poll(() => pillText(page)).toBe("A1 B2KM모니터 A 따라감");

    await onBoard(page, "harness.sim.hangUp();");
    await expect.poll(() => pillText(page)).toBe(CABLE_LOSS);
    expect(await page.locator("p.now").getAttribute("class")).toBe("now err");
    expect((await logLines(page))[0]).toMatch(/^연결 끊김: ./);
    expect(await connText(page)).toBe("데모(가짜 장치) 장치 연결");
    expect(await diTexts(page)).toEqual(DEMO_ROWS);
    expect(await fiveVBoxes(page)).toEqual([
      { checked: true, disabled: false },
      { checked: true, disabled: false },
      { checked: false, disabled: false },
      { checked: true, disabled: false },
    ]);
    // The page closes the lost port after it has shown the loss.
    await expect.poll(() => onBoard(page, "return harness.portOpen();")).toBe(false);

    await page.locator(".di button").nth(0).click(); // the demo goes on from B 3: 3 → 4
    await expect.poll(() => pillText(page)).toBe("A1 B4KM모니터 A 따라감");
  });

  it("reports a board that stops answering after four failed polls", async () => {
    const page = await openOnHarness(mode);
    await connect(page);
    await onBoard(page, "harness.sim.faults.silent = true;");
    await expect.poll(() => pillText(page), { timeout: 30_000 }).toBe(SILENT_LOSS);
    expect((await logLines(page))[0]).toBe("연결 끊김: 장치가 응답하지 않음");
    expect(await connText(page)).toBe("데모(가짜 장치) 장치 연결");
  });

  it("disconnects on request and connects again", async () => {
    const page = await openOnHarness(mode);
    await connect(page);
    await button(page, "연결 끊기").click();
    await expect.poll(() => connText(page)).toBe("데모(가짜 장치) 장치 연결");
    expect((await logLines(page))[0]).toBe("장치 연결 끊음 (가짜 장치로)");
    expect(await onBoard(page, "return harness.portOpen();")).toBe(false);
    await connect(page);
    expect(await logLines(page)).toEqual([
      "장치 연결: " + BOARD_VERSION,
      "장치 연결 끊음 (가짜 장치로)",
      "장치 연결: " + BOARD_VERSION,
      "장치 연결됨 (데모: 가짜 장치)",
    ]);
    expect(session.errors).toEqual([]);
  });

  it("updates the firmware with its question and progress, then runs on the new firmware", async () => {
    const page = await openOnHarness(mode);
    await connect(page);
    const asked = answerDialogs(page, [true]);
    // Every state the header goes through, as the user sees it.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __seen: string[] }).__seen = seen;
      const header = document.querySelector("header.top")!;
      const record = () => {
        const pill = header.querySelector("p.now")?.textContent ?? "";
        const conn = header.querySelector(".conn")!;
        const disabled = [...conn.querySelectorAll("button")].filter((b) => b.disabled).length;
        const text = `${pill} | ${conn.textContent}${disabled ? ` | ${disabled} disabled` : ""}`;
        if (seen.at(-1) !== text) seen.push(text);
      };
      new MutationObserver(record).observe(header, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const image = makeImage(2048);
    await page.locator(".conn input[type=file]").setInputFiles({
      name: "Morvex-MAIN.bin",
      mimeType: "application/octet-stream",
      buffer: Buffer.from(image),
    });
    await expect.poll(() => connText(page), { timeout: 40_000 }).toBe("실제 장치 · 펌웨어 0.2.0펌웨어 업데이트연결 끊기");
    expect(asked).toEqual([
      "Morvex-MAIN.bin (2.0 KB) 로 메인 MCU 펌웨어를 바꿉니다.\n" +
        "지금 펌웨어 0.1.0. 굽는 동안(약 30초) 전원과 케이블을 빼지 마세요.",
    ]);
    const log = await logLines(page);
    expect(log[0]).toBe("업데이트 완료: fw=0.2.0 proto=1 hw=Morvex");
    expect(log.slice(1, 3)).toEqual(["굽기 완료, 다시 연결", "부트로더로 전환"]);
    const flashed = (await onBoard(page, "return [...harness.bootloader.current.flash.slice(0, 2048)];")) as number[];
    expect(flashed).toEqual([...image]);

    const seen = (await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen)) as string[];
    const notice = "펌웨어를 바꾸는 중 — 화면 전환 상태는 끝난 뒤 다시 읽습니다";
    // While the old link is still up, both buttons are there but disabled.
    expect(seen).toContain(`${notice} | 실제 장치 · 펌웨어 0.1.0펌웨어 업데이트연결 끊기 | 2 disabled`);
    expect(seen).toContain(`${notice} | 펌웨어 업데이트: 부트로더로 전환`);
    expect(seen.some((s) => /^펌웨어를 바꾸는 중.* \| 펌웨어 업데이트: \S.* 100%$/.test(s))).toBe(true);
    expect(seen).toContain(`${notice} | 펌웨어 업데이트: 굽기 완료, 다시 연결`);
    // Polling runs again on the new firmware.
    await onBoard(page, 'await harness.sim.device.request("front panel", { verb: "sel_b", arg: 3 });');
    await expect.poll(() => pillText(page)).toBe("A1 B3KM모니터 A 따라감");
    expect(session.errors).toEqual([]);
  });
});

describe("application screen on the board through the host: firmware text and update edge cases", () => {
  it("shows ? for a board whose version reply holds no firmware text", async () => {
    const page = await session.open("page", {
      initScripts: [(await harnessScript("host")) + "\nwindow.__harness.sim.faults.errorReply = (c) => (c === 'version' ? 'OK' : undefined);"],
    });
    await connect(page);
    expect(await connText(page)).toBe("실제 장치 · 펌웨어 ?펌웨어 업데이트연결 끊기");
    expect((await logLines(page))[0]).toBe("장치 연결: ");
  });

  it("refuses a bad image without touching the board, and keeps that error in the pill through a good update", async () => {
    const page = await openOnHarness("host");
    await connect(page);
    const asked = answerDialogs(page, [true]);
    const input = page.locator(".conn input[type=file]");
    await input.setInputFiles({ name: "short.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(7) });
    const refusal = "오류 업데이트 파일 거절: 크기 7 바이트: 8 B ~ 128 KB 여야 함";
    await expect.poll(() => pillText(page)).toBe(refusal);
    expect(asked).toEqual([]);
    expect(await input.inputValue()).toBe("");

    await input.setInputFiles({ name: "tiny.bin", mimeType: "application/octet-stream", buffer: Buffer.from(makeImage(8)) });
    await expect.poll(() => connText(page)).toMatch(/^펌웨어 업데이트: /);
    expect(await pillText(page)).toBe(refusal);
    await expect.poll(() => connText(page), { timeout: 40_000 }).toBe("실제 장치 · 펌웨어 0.2.0펌웨어 업데이트연결 끊기");
    expect(await pillText(page)).toBe(refusal);
    expect(await onBoard(page, "return harness.sim.received.filter((l) => l === 'bootloader').length;")).toBe(1);
  });
});

describe("connecting without a board", () => {
  it("shows the host's view of the ports in the pill and stays on the demo device", async () => {
    const page = await session.open("page", {
      initScripts: [(await harnessScript("host")) + "\nwindow.__harness.host.ports = [{ path: '/dev/ttyS0', label: 'USB Serial (0403:6001)', ch340: false }];"],
    });
    await button(page, "장치 연결").click();
    await expect.poll(() => pillText(page)).toBe(
      "오류 서비스 포트(CH340)를 찾지 못함 — USB-C 케이블과 보드 전원을 확인하세요. 보이는 포트: /dev/ttyS0 USB Serial (0403:6001)",
    );
    expect(await connText(page)).toBe("데모(가짜 장치) 장치 연결");
    expect(await logLines(page)).toEqual(["장치 연결됨 (데모: 가짜 장치)"]);
  });
});
