// The connection hook in Chromium under React's strict mode: one controller
// for the screen's life, a redraw for every change (polls included), and no
// polling once the screen is gone.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mount, useBrowser } from "./browser.ts";

const session = useBrowser();

const statusPolls = (page: Page) =>
  page.evaluate(() => window.__connectionHarness.sim.received.filter((c) => c === "status").length);

async function connectedHarness(): Promise<Page> {
  const page = await session.open("harness");
  page.setDefaultTimeout(5000);
  await mount(page, "../connection.harness", "ConnectionHarness", {});
  await page.getByRole("button", { name: "장치 연결" }).click();
  await page.locator(".fw", { hasText: "펌웨어 0.1.0" }).waitFor();
  return page;
}

describe("useConnection", () => {
  it("shows the connection and redraws on every poll", async () => {
    const page = await connectedHarness();
    expect(await page.locator(".log div").first().textContent()).toBe("장치 연결: fw=0.1.0 proto=1 hw=Morvex");
    await page.waitForFunction(() => Number(document.querySelector(".redraws")?.textContent) >= 4);
    expect(await statusPolls(page)).toBeGreaterThanOrEqual(1);
    await page.evaluate(() => window.__connectionHarness.sim.device.request("test", { verb: "sel_b", arg: 4 }));
    await page.locator(".now", { hasText: "A=1 B=4" }).waitFor();
    expect(session.errors).toEqual([]);
  });

  it("stops polling when the screen goes away", async () => {
    const page = await connectedHarness();
    await page.waitForFunction(() => window.__connectionHarness.sim.received.includes("status"));
    await page.evaluate(() => (window as unknown as { __unmount(): void }).__unmount());
    const polls = await statusPolls(page);
    await page.waitForTimeout(1500);
    expect(await statusPolls(page)).toBe(polls);
  });

  it("shows a lost board on the screen", async () => {
    const page = await connectedHarness();
    await page.evaluate(() => window.__connectionHarness.sim.hangUp());
    await page.locator(".now", { hasText: "USB 케이블이 빠졌거나 보드 전원이 꺼졌습니다" }).waitFor();
    expect(await page.locator(".fw").textContent()).toBe("데모");
    expect(await page.locator(".log div").first().textContent()).toBe("연결 끊김: Input/output error");
  });
});
