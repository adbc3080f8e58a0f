// The application screen's first frame, in Chromium: the screen shows at once
// with the route map's place kept empty, and the map is drawn into that place
// right after.
import { describe, expect, it } from "vitest";
import { useScreenSession } from "./appHelpers.ts";
import { stageBox } from "./routeMapView.ts";

const session = useScreenSession();

// Records what the screen holds when it is first put into the document.
function recordFirstScreen(): void {
  const observer = new MutationObserver(() => {
    const place = document.querySelector(".map > div");
    if (!place) return;
    observer.disconnect();
    const box = place.getBoundingClientRect();
    (window as unknown as { __firstScreen: unknown }).__firstScreen = {
      canvases: document.querySelectorAll("canvas").length,
      place: { x: box.x, y: box.y, width: box.width, height: box.height },
    };
  });
  observer.observe(document, { childList: true, subtree: true });
}

describe("the screen's first frame", () => {
  it.each([
    [1280, 820],
    [700, 900],
  ])("at %i by %i px keeps the map's place empty, then draws the map into it", async (width, height) => {
    const page = await session.open("page", { viewport: { width, height }, initScripts: [recordFirstScreen] });
    await page.locator(".map canvas").first().waitFor();
    const first = await page.evaluate(() => (window as unknown as { __firstScreen: unknown }).__firstScreen);
    const drawn = await stageBox(page);
    expect(first).toEqual({ canvases: 0, place: drawn });
  });
});
