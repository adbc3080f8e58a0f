// Where the route map puts things: pure coordinates and sizes of both layouts.
// The wide layout is a fixed 820 by 520 drawing; the narrow one is drawn at
// the container's width, 450 high, with the PCs across the top. The places
// below are the drawing's shapes and texts without their colours, font
// weights and opacity, which the map adds.
import type { Monitor } from "../model/switch.ts";

export const wide = {
  width: 820,
  height: 520,
  pcX: 48,
  stationX: 640,
  /** Where every route's diagonal meets its monitor's row. */
  diagonalEndX: 580,
  routeWidth: 12,
} as const;

export const narrow = {
  height: 450,
  pcY: 84,
  stationY: 320,
  /** The row above the stations on which every route's diagonal ends. */
  diagonalEndY: 290,
  routeWidth: 10,
} as const;

/** Narrower containers than this get the narrow layout. */
export const narrowBelow = 600;

export function widePcY(pc: number): number {
  return 78 + (pc - 1) * 112;
}

export function wideStationY(monitor: Monitor): number {
  return monitor === "A" ? 150 : 330;
}

/** The wide drawing's scale: shrunk to fit, never enlarged. */
export function wideScale(width: number): number {
  return Math.min(1, width / wide.width);
}

/**
 * A small label's font size at scale `scale`: never below 11 px on screen,
 * while the rest of the drawing shrinks.
 */
export function legibleSize(size: number, scale: number): number {
  return scale < 1 ? Math.max(size, 11 / scale) : size;
}

/**
 * The wide route from PC `pc` to a monitor: along the PC's row, a 45-degree
 * diagonal that ends at x 580 on the monitor's row, then into the station.
 */
export function routePoints(pc: number, monitor: Monitor): number[] {
  const yP = widePcY(pc);
  const yM = wideStationY(monitor);
  const d = Math.abs(yM - yP);
  return [wide.pcX, yP, wide.diagonalEndX - d, yP, wide.diagonalEndX, yM, wide.stationX, yM];
}

/** Total length of a polyline given as x0, y0, x1, y1, ... */
export function polylineLength(points: readonly number[]): number {
  let length = 0;
  for (let i = 2; i + 1 < points.length; i += 2) {
    length += Math.hypot(points[i]! - points[i - 2]!, points[i + 1]! - points[i - 1]!);
  }
  return length;
}

export function narrowPcX(width: number, pc: number): number {
  return 36 + ((pc - 1) * (width - 72)) / 3;
}

export function narrowStationX(width: number, monitor: Monitor): number {
  return (monitor === "A" ? 0.27 : 0.73) * width;
}

/**
 * The narrow route from PC `pc` to a monitor: down from the disc, a 45-degree
 * diagonal that ends on row 290, then down into the station. For the pairs
 * farthest apart on a wide enough stage the diagonal would have to start
 * above the stage's top edge; such a route starts its diagonal at the disc
 * instead (a flatter slant), so it never leaves the stage.
 */
export function narrowRoutePoints(width: number, pc: number, monitor: Monitor): number[] {
  const xP = narrowPcX(width, pc);
  const xM = narrowStationX(width, monitor);
  const bendY = narrow.diagonalEndY - Math.abs(xM - xP);
  const firstBendY = bendY >= 0 ? bendY : narrow.pcY;
  return [xP, narrow.pcY, xP, firstBendY, xM, narrow.diagonalEndY, xM, narrow.stationY];
}

/** A text's top left corner, the width it is centred in (if it is), and its size. */
export interface TextPlace {
  x: number;
  y: number;
  width?: number;
  fontSize: number;
}

export interface CirclePlace {
  x: number;
  y: number;
  radius: number;
  strokeWidth?: number;
}

export interface LinePlace {
  points: number[];
  strokeWidth: number;
  dash?: number[];
}

export interface BoxPlace {
  x?: number;
  y?: number;
  width: number;
  height: number;
  cornerRadius?: number;
  strokeWidth?: number;
}

/** An idle PC's faded stub: its line and the bar across its end. */
export interface StubPlaces {
  line: LinePlace;
  bar: LinePlace;
}

/**
 * The keyboard-mouse box (`at` places the group, the rest is inside it) and
 * the dotted line from it to the disc of the PC that has the focus.
 */
export interface FocusPlaces {
  line: LinePlace;
  at: { x: number; y: number };
  box: BoxPlace;
  title: TextPlace;
  caption: TextPlace;
}

/** A PC's ring (drawn when it has the focus), its disc and its labels. */
export interface PcPlaces {
  ring: CirclePlace;
  disc: CirclePlace;
  number: TextPlace;
  name: TextPlace;
  signal: TextPlace;
}

/**
 * A stub from its PC's disc to `end`, along the x or the y axis, with a bar
 * of twice `barHalf` across its end.
 */
function stubPlaces(
  start: readonly [number, number],
  end: readonly [number, number],
  sizes: { barHalf: number; lineWidth: number; barWidth: number },
): StubPlaces {
  const [x, y] = end;
  const [dx, dy]: [number, number] = start[1] === y ? [0, sizes.barHalf] : [sizes.barHalf, 0];
  return {
    line: { points: [...start, x, y], strokeWidth: sizes.lineWidth },
    bar: { points: [x - dx, y - dy, x + dx, y + dy], strokeWidth: sizes.barWidth },
  };
}

export function wideStubPlaces(pc: number): StubPlaces {
  const y = widePcY(pc);
  return stubPlaces([wide.pcX, y], [330, y], { barHalf: 11, lineWidth: 10, barWidth: 6 });
}

export function wideFocusPlaces(focusPc: number): FocusPlaces {
  const y = widePcY(focusPc);
  return {
    line: { points: [300, 478, 18, 478, 18, y, 27, y], strokeWidth: 3, dash: [1, 8] },
    at: { x: 300, y: 458 },
    box: { width: 210, height: 40, cornerRadius: 20, strokeWidth: 3 },
    title: { x: 18, y: 7, fontSize: 14 },
    caption: { x: 18, y: 23, fontSize: 11 },
  };
}

/** The wide PC's places, and the box that takes its clicks over its labels. */
export function widePcPlaces(pc: number): PcPlaces & { hit: BoxPlace } {
  const y = widePcY(pc);
  return {
    ring: { x: wide.pcX, y, radius: 23, strokeWidth: 3 },
    disc: { x: wide.pcX, y, radius: 17 },
    number: { x: wide.pcX - 10, y: y - 9, width: 20, fontSize: 18 },
    name: { x: 76, y: y - 40, fontSize: 18 },
    signal: { x: 128, y: y - 35, fontSize: 12 },
    hit: { x: 76, y: y - 18, width: 260, height: 36 },
  };
}

/**
 * A wide station: its circle and labels, the disc and name of the PC it shows,
 * the lock pill (`lockAt` places the group, the rest is inside it), and the
 * box that takes the station's clicks.
 */
export interface WideStationPlaces {
  station: CirclePlace;
  name: TextPlace;
  output: TextPlace;
  shownDisc: CirclePlace;
  shownNumber: TextPlace;
  shownName: TextPlace;
  lockAt: { x: number; y: number };
  lockBox: BoxPlace;
  lockText: TextPlace;
  hit: BoxPlace;
}

export function wideStationPlaces(monitor: Monitor): WideStationPlaces {
  const y = wideStationY(monitor);
  const labelX = 676;
  return {
    station: { x: wide.stationX, y, radius: 22, strokeWidth: 8 },
    name: { x: labelX, y: y - 30, fontSize: 22 },
    output: { x: labelX, y: y - 2, fontSize: 12 },
    shownDisc: { x: labelX + 10, y: y + 28, radius: 10 },
    shownNumber: { x: labelX, y: y + 21, width: 20, fontSize: 12 },
    shownName: { x: 702, y: y + 21, fontSize: 14 },
    lockAt: { x: 748, y: y + 18 },
    lockBox: { width: 44, height: 20, cornerRadius: 10 },
    lockText: { x: 0, y: 4, width: 44, fontSize: 12 },
    hit: { x: 618, y: y - 36, width: 180, height: 80 },
  };
}

export function narrowStubPlaces(width: number, pc: number): StubPlaces {
  const x = narrowPcX(width, pc);
  return stubPlaces([x, narrow.pcY], [x, 170], { barHalf: 10, lineWidth: 9, barWidth: 5 });
}

/** The narrow box sits centred at the bottom; its line runs round the left edge and over the top. */
export function narrowFocusPlaces(width: number, focusPc: number): FocusPlaces {
  const x = narrowPcX(width, focusPc);
  const boxWidth = 190;
  return {
    line: { points: [width / 2, 416, 8, 416, 8, 10, x, 10, x, 12], strokeWidth: 2.5, dash: [1, 7] },
    at: { x: width / 2 - boxWidth / 2, y: 396 },
    box: { width: boxWidth, height: 40, cornerRadius: 20, strokeWidth: 2.5 },
    title: { x: 0, y: 6, width: boxWidth, fontSize: 13 },
    caption: { x: 0, y: 22, width: boxWidth, fontSize: 11 },
  };
}

export function narrowPcPlaces(width: number, pc: number): PcPlaces {
  const x = narrowPcX(width, pc);
  const y = narrow.pcY;
  return {
    ring: { x, y, radius: 22, strokeWidth: 2.5 },
    disc: { x, y, radius: 16 },
    number: { x: x - 10, y: y - 8, width: 20, fontSize: 16 },
    name: { x: x - 30, y: 22, width: 60, fontSize: 13 },
    signal: { x: x - 34, y: 38, width: 68, fontSize: 11 },
  };
}

/** A narrow station: its circle, its name, and the PC it shows below. */
export interface NarrowStationPlaces {
  station: CirclePlace;
  name: TextPlace;
  shown: TextPlace;
}

export function narrowStationPlaces(width: number, monitor: Monitor): NarrowStationPlaces {
  const x = narrowStationX(width, monitor);
  return {
    station: { x, y: narrow.stationY, radius: 18, strokeWidth: 7 },
    name: { x: x - 70, y: 346, width: 140, fontSize: 17 },
    shown: { x: x - 70, y: 367, width: 140, fontSize: 13 },
  };
}
