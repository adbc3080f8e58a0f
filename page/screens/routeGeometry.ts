// Where the route map puts things: pure coordinates of both layouts. The wide
// layout is a fixed 820 by 520 drawing; the narrow one is drawn at the
// container's width, 450 high, with the PCs across the top.
import type { Monitor } from "../model/switch";

export const wide = {
  width: 820,
  height: 520,
  pcX: 48,
  stationX: 640,
  /** Where every route's diagonal meets its monitor's row. */
  diagonalEndX: 580,
} as const;

export const narrow = {
  height: 450,
  pcY: 84,
  stationY: 320,
  /** The row above the stations on which every route's diagonal ends. */
  diagonalEndY: 290,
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
