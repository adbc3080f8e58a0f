import { describe, expect, it } from "vitest";
import { legibleSize, narrow, narrowRoutePoints, polylineLength, routePoints, wideScale } from "./routeGeometry.ts";
import { monitors } from "../model/switch.ts";

describe("wide routes", () => {
  it.each([
    [1, "A", [48, 78, 508, 78, 580, 150, 640, 150]],
    [1, "B", [48, 78, 328, 78, 580, 330, 640, 330]],
    [2, "A", [48, 190, 540, 190, 580, 150, 640, 150]],
    [2, "B", [48, 190, 440, 190, 580, 330, 640, 330]],
    [3, "A", [48, 302, 428, 302, 580, 150, 640, 150]],
    [3, "B", [48, 302, 552, 302, 580, 330, 640, 330]],
    [4, "A", [48, 414, 316, 414, 580, 150, 640, 150]],
    [4, "B", [48, 414, 496, 414, 580, 330, 640, 330]],
  ] as const)("PC%i to monitor %s", (pc, monitor, expected) => {
    expect(routePoints(pc, monitor)).toEqual(expected);
  });
});

describe("narrow routes", () => {
  it("bend 45 degrees onto row 290", () => {
    expect(narrowRoutePoints(480, 1, "A").map((v) => +v.toFixed(6))).toEqual([
      36, 84, 36, 196.4, 129.6, 290, 129.6, 320,
    ]);
    expect(narrowRoutePoints(480, 3, "B").map((v) => +v.toFixed(6))).toEqual([
      308, 84, 308, 247.6, 350.4, 290, 350.4, 320,
    ]);
  });

  it("keep the farthest pairs' first bend as computed while it is on the stage", () => {
    // At 400 px, PC1 to B bends at 290 - (292 - 36) = 34: above the disc row, on the stage.
    expect(narrowRoutePoints(400, 1, "B")[3]).toBeCloseTo(34);
    expect(narrowRoutePoints(400, 4, "A")[3]).toBeCloseTo(34);
  });

  it.each([
    [1, "B", 36, 0.73 * 599],
    [4, "A", 599 - 36, 0.27 * 599],
  ] as const)("start the diagonal at the disc where PC%i to %s would bend above the stage", (pc, monitor, xP, xM) => {
    expect(narrowRoutePoints(599, pc, monitor)).toEqual([xP, narrow.pcY, xP, narrow.pcY, xM, 290, xM, 320]);
  });

  it("stay on the stage at every narrow width", () => {
    for (let w = 200; w < 600; w++) {
      for (const pc of [1, 2, 3, 4]) {
        for (const monitor of monitors) {
          const ys = narrowRoutePoints(w, pc, monitor).filter((_, i) => i % 2 === 1);
          expect(Math.min(...ys)).toBeGreaterThanOrEqual(0);
        }
      }
    }
  });
});

describe("measures", () => {
  it("sums the segment lengths of a polyline", () => {
    expect(polylineLength([])).toBe(0);
    expect(polylineLength([5, 5])).toBe(0);
    expect(polylineLength([0, 0, 3, 4, 3, 10])).toBe(11);
  });

  it("scales the wide drawing down only, and keeps small labels at 11 px on screen", () => {
    expect(wideScale(1000)).toBe(1);
    expect(wideScale(600)).toBeCloseTo(600 / 820);
    expect(legibleSize(12, 1)).toBe(12);
    expect(legibleSize(11, 600 / 820)).toBeCloseTo(15.033, 3);
    expect(legibleSize(12, 600 / 820) * (600 / 820)).toBeCloseTo(11);
    expect(legibleSize(18, 0.9)).toBe(18);
  });
});
