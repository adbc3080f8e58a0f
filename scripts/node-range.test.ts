import { describe, expect, it } from "vitest";
import { satisfies } from "./node-range.mjs";
import manifest from "../package.json" with { type: "json" };

describe("satisfies", () => {
  const range = "^20.19.0 || ^22.12.0 || >=24.0.0";
  it.each([
    ["18.20.4", false], // Debian 12's Node
    ["20.18.3", false],
    ["20.19.0", true],
    ["v20.20.2", true],
    ["21.7.3", false],
    ["22.11.0", false],
    ["22.12.0", true],
    ["23.11.1", false],
    ["24.0.0", true],
    ["26.1.0", true],
  ])("Node %s in %s: %s", (version, expected) => {
    expect(satisfies(version, range)).toBe(expected);
  });

  it.each([
    ["22.5.1", ">=22 <23", true],
    ["23.0.0", ">=22 <23", false],
    ["22.12.0", "22.12.0", true],
    ["22.12.1", "=22.12.0", false],
    ["22.12.1", ">22.12.0", true],
    ["22.12.0", "<=22.12.0", true],
  ])("Node %s in %s: %s", (version, range, expected) => {
    expect(satisfies(version, range)).toBe(expected);
  });

  it("refuses a range it cannot read", () => {
    expect(() => satisfies("24.0.0", "~24.0")).toThrow("not a version comparator: ~24.0");
  });

  it("reads the project's own range", () => {
    expect(satisfies("18.20.4", manifest.engines.node)).toBe(false);
    expect(satisfies("24.24.0", manifest.engines.node)).toBe(true);
  });
});
