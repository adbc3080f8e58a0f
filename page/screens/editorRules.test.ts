import { describe, expect, it } from "vitest";
import { defaultConfig, pcSetOf, type Action, type BoardConfig, type Verb } from "../model/settings.ts";
import { chooseVerb, lockDenial, withCondition, withLock, withMember } from "./editorRules.ts";

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

const locked = (lockA: number, lockB = 0): BoardConfig => deepFreeze({ ...defaultConfig(), lockA, lockB });
const act = (verb: Verb, arg: number): Action => ({ verb, arg });

describe("chooseVerb", () => {
  it.each([
    ["pc → set, no locks: all PCs", locked(0), act("sel_a", 3), "cycle_a", act("cycle_a", 15)],
    ["set → pc: first allowed PC", locked(0), act("cycle_b", pcSetOf([2, 3])), "sel_b", act("sel_b", 1)],
    ["set → pc with A on PC1: PC2", locked(1), act("cycle_b", pcSetOf([2, 3])), "sel_b", act("sel_b", 2)],
    ["pc → pc keeps an allowed PC", locked(0), act("sel_a", 3), "sel_b", act("sel_b", 3)],
    ["pc → pc drops a blocked PC", locked(3), act("sel_a", 3), "sel_b", act("sel_b", 1)],
    ["set → set keeps the allowed members", locked(2), act("km_cycle", pcSetOf([1, 2])), "cycle_b", act("cycle_b", 1)],
    [
      "set → set, nothing left: all allowed",
      locked(2),
      act("cycle_a", pcSetOf([2])),
      "cycle_b",
      act("cycle_b", pcSetOf([1, 3, 4])),
    ],
    ["empty set → set: all allowed", locked(0), act("cycle_a", 0), "km_cycle", act("km_cycle", 15)],
    ["none → pc: PC1", locked(0), act("none", 0), "km_pc", act("km_pc", 1)],
    ["pc → none: 0", locked(0), act("km_pc", 4), "km_toggle", act("km_toggle", 0)],
  ])("%s", (_name, cfg, old, verb, expected) => {
    expect(chooseVerb(cfg, deepFreeze(old), verb as Verb)).toEqual(expected);
  });
});

describe("locks", () => {
  it("names the other monitor that holds the PC", () => {
    expect(lockDenial(locked(1), "B", 1)).toBe("PC1는 이미 모니터 A에 고정");
    expect(lockDenial(locked(0, 4), "A", 4)).toBe("PC4는 이미 모니터 B에 고정");
    expect(lockDenial(locked(1), "A", 1)).toBeUndefined();
    expect(lockDenial(locked(1), "B", 0)).toBeUndefined();
  });

  it("repairs the DI actions on a lock change and leaves the input untouched", () => {
    const cfg = locked(0);
    const next = withLock(cfg, "A", 1);
    expect(next.lockA).toBe(1);
    expect(next.di.map((row) => row.mon.verb)).toEqual(["none", "none", "none", "none"]);
    expect(cfg.di[0]!.mon).toEqual(act("sel_a", 1));
  });
});

describe("small edits", () => {
  it("adds and removes set members", () => {
    expect(withMember(pcSetOf([2]), 4, true)).toBe(pcSetOf([2, 4]));
    expect(withMember(pcSetOf([2]), 2, false)).toBe(0);
  });

  it("keeps a rule's PC across conditions, 1 where it had none", () => {
    const rule = deepFreeze({ cond: "pc_km" as const, arg: 3, inv: true });
    expect(withCondition(withCondition(rule, "off"), "pc_on_a")).toEqual({ cond: "pc_on_a", arg: 3, inv: true });
    expect(withCondition({ cond: "off", arg: 0, inv: false }, "pc_shown")).toEqual({
      cond: "pc_shown",
      arg: 1,
      inv: false,
    });
  });
});
