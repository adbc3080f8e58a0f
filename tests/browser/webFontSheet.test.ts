// The web font's style sheet, in Chromium: the screen is drawn while the
// sheet is still on its way, and the route map draws its texts again once
// the sheet has come and its fonts are ready.
import { describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { useScreenSession } from "./appHelpers.ts";

const session = useScreenSession();

/** Holds every request to another host until `answer` is called. */
function heldRequests() {
  const held: Route[] = [];
  return {
    otherHosts: async (route: Route) => {
      held.push(route);
    },
    count: () => held.length,
    answer: () => Promise.all(held.map((route) => route.fulfill({ status: 200, contentType: "text/css", body: "" }))),
  };
}

function mapTextIds(page: Page): Promise<number[]> {
  return page.evaluate(() => {
    type Stage = { find(selector: string): Array<{ _id: number }> };
    const konva = (window as unknown as { Konva: { stages: Stage[] } }).Konva;
    return konva.stages
      .at(-1)!
      .find("Text")
      .map((text) => text._id);
  });
}

describe("the web font's style sheet", () => {
  it("does not hold up the first paint, and the map draws its texts again once it has come", async () => {
    const requests = heldRequests();
    const page = await session.open("page", { otherHosts: requests.otherHosts, waitUntil: "domcontentloaded" });
    await page.locator(".map canvas").first().waitFor();
    expect(requests.count()).toBe(1);
    const painted = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint").length);
    expect(painted).toBe(1);

    const before = await mapTextIds(page);
    await page.waitForTimeout(300);
    expect(await mapTextIds(page)).toEqual(before);
    await requests.answer();
    await expect.poll(async () => (await mapTextIds(page)).some((id) => before.includes(id))).toBe(false);
    expect(await mapTextIds(page)).toHaveLength(before.length);
  });
});
