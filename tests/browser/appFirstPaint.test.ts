// The application screen's first frame, in Chromium: the screen shows at once
// with the route map's place kept empty and, where the right column sits under
// the left one, without the right column; both show right after.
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
      rightShown: !(document.querySelector(".right") as HTMLElement).hidden,
      place: { x: box.x, y: box.y, width: box.width, height: box.height },
    };
  });
  observer.observe(document, { childList: true, subtree: true });
}

describe("the screen's first frame", () => {
  it.each([
    [1280, 820, false],
    [700, 900, false],
    [1401, 900, true],
  ])(
    "at %i by %i px keeps the map's place empty (the right column in the first frame: %s), then shows all",
    async (width, height, rightFirst) => {
      const page = await session.open("page", { viewport: { width, height }, initScripts: [recordFirstScreen] });
      await page.locator(".map canvas").first().waitFor();
      await page.locator(".right").waitFor();
      const first = await page.evaluate(() => (window as unknown as { __firstScreen: unknown }).__firstScreen);
      const drawn = await stageBox(page);
      expect(first).toEqual({ canvases: 0, rightShown: rightFirst, place: drawn });
    },
  );
});
