import { describe, expect, it } from "vitest";
import {
  argKind,
  compareMaps,
  condLabels,
  condTakesPc,
  configToCommands,
  configToMap,
  defaultConfig,
  describeAction,
  exampleConfig,
  findConflicts,
  formatAction,
  formatOutput,
  normalizeMap,
  parseAction,
  parseConfigMap,
  parseOutput,
  parsePc,
  parsePcSet,
  pcLockConflict,
  pcSetDigits,
  pcSetHas,
  pcSetOf,
  repairForLocks,
  settingKeys,
  slotVerbs,
  verbLabels,
  verbLockConflict,
  type Action,
  type BoardConfig,
} from "./settings.ts";

const withLocks = (cfg: BoardConfig, lockA: number, lockB: number): BoardConfig => ({ ...cfg, lockA, lockB });

function withDi(cfg: BoardConfig, row: number, slot: "mon" | "km", action: Action): BoardConfig {
  return { ...cfg, di: cfg.di.map((r, i) => (i === row ? { ...r, [slot]: action } : r)) };
}

describe("tables", () => {
  it.each(["constructor", "toString", "__proto__", "hasOwnProperty"])("finds nothing for %s", (text) => {
    expect(argKind(text)).toBe("none");
    expect(condTakesPc(text)).toBe(false);
    expect((verbLabels as Record<string, string>)[text]).toBeUndefined();
    expect((condLabels as Record<string, string>)[text]).toBeUndefined();
    expect((slotVerbs as Record<string, unknown>)[text]).toBeUndefined();
    expect(parseAction(text)).toBeUndefined();
    expect(parseOutput(text)).toBeUndefined();
  });

  it("lists the fourteen keys in canonical order", () => {
    expect(settingKeys).toEqual([
      "di1.mon", "di1.km", "di2.mon", "di2.km", "di3.mon", "di3.km", "di4.mon", "di4.km",
      "do1", "do2", "do3", "do4", "video.lock_a", "video.lock_b",
    ]);
  });
});

describe("PC sets", () => {
  it.each([
    [[2, 3, 4], 14, "234"],
    [[4, 3, 2, 2], 14, "234"],
    [[], 0, ""],
    [[1, 2, 3, 4], 15, "1234"],
  ])("%j is %i and prints %s", (pcs, set, digits) => {
    expect(pcSetOf(pcs)).toBe(set);
    expect(pcSetDigits(set)).toBe(digits);
  });

  it("ignores bits above PC4 and answers membership by bit", () => {
    expect(pcSetDigits(0b110010)).toBe("2");
    expect([1, 2, 3, 4].map((pc) => pcSetHas(6, pc))).toEqual([false, true, true, false]);
  });
});

describe("parsePc and parsePcSet", () => {
  it.each([
    ["1", 1], ["4", 4],
    ["0", undefined], ["5", undefined], ["", undefined], [" 1", undefined], ["1 ", undefined],
    ["+1", undefined], ["01", undefined], ["12", undefined], ["１", undefined],
  ])("parsePc(%j) = %j", (text, pc) => {
    expect(parsePc(text)).toBe(pc);
  });

  it.each([
    ["22", 2], ["4321", 15], ["1234", 15], ["1123", 7], ["3", 4],
    ["12341", undefined], ["", undefined], ["0", undefined], ["1 2", undefined], ["15", undefined],
  ])("parsePcSet(%j) = %j", (text, set) => {
    expect(parsePcSet(text)).toBe(set);
  });
});

describe("actions", () => {
  it.each([
    [" cycle_b:432 ", { verb: "cycle_b", arg: 14 }],
    ["cycle_a:1123", { verb: "cycle_a", arg: 7 }],
    ["none", { verb: "none", arg: 0 }],
    ["\tsel_b:3\n", { verb: "sel_b", arg: 3 }],
    ["\u00a0km_toggle\u3000", { verb: "km_toggle", arg: 0 }],
    ["km_a\u0085\u2028", { verb: "km_a", arg: 0 }],
    ["km_pc:4", { verb: "km_pc", arg: 4 }],
    ["cycle_a:12341", undefined],
    ["cycle_a:", undefined],
    ["cycle_a:0", undefined],
    ["cycle_a", undefined],
    ["none:", undefined],
    ["km_toggle:1", undefined],
    ["sel_a", undefined],
    ["sel_a: 1", undefined],
    ["sel_a :1", undefined],
    ["SEL_A:1", undefined],
    ["sel_a:0", undefined],
    ["sel_a:5", undefined],
    ["sel_a:1:2", undefined],
    ["", undefined],
  ])("parseAction(%j) = %j", (text, action) => {
    expect(parseAction(text)).toEqual(action);
  });

  it.each<[Action, string, string]>([
    [{ verb: "cycle_b", arg: 14 }, "cycle_b:234", "모니터 B 순환 2·3·4"],
    [{ verb: "cycle_a", arg: 0 }, "cycle_a:", "모니터 A 순환 "],
    [{ verb: "sel_a", arg: 1 }, "sel_a:1", "PC → 모니터 A · PC1"],
    [{ verb: "km_toggle", arg: 0 }, "km_toggle", "KM A↔B"],
    [{ verb: "none", arg: 0 }, "none", "없음"],
    [{ verb: "km_cycle", arg: 6 }, "km_cycle:23", "KM PC 순환 2·3"],
  ])("%j prints as %s and reads %s", (action, wire, display) => {
    expect(formatAction(action)).toBe(wire);
    expect(describeAction(action)).toBe(display);
  });

  it("refuses the printed form of an empty set", () => {
    expect(parseAction(formatAction({ verb: "cycle_a", arg: 0 }))).toBeUndefined();
  });
});

describe("output rules", () => {
  it.each([
    ["pc_shown:2", { cond: "pc_shown", arg: 2, inv: false }],
    ["pc_shown:2:inv", { cond: "pc_shown", arg: 2, inv: true }],
    ["off:inv", { cond: "off", arg: 0, inv: true }],
    [" fault ", { cond: "fault", arg: 0, inv: false }],
    ["inv", undefined],
    ["pc_shown:inv", undefined],
    ["pc_shown", undefined],
    ["off:2", undefined],
    ["pc_shown:inv:2", undefined],
    ["pc_shown:2:inv:inv", undefined],
    ["pc_shown:2:INV", undefined],
    ["Ready", undefined],
  ])("parseOutput(%j) = %j", (text, rule) => {
    expect(parseOutput(text)).toEqual(rule);
  });

  it.each([
    [{ cond: "off", arg: 3, inv: false }, "off"],
    [{ cond: "off", arg: 3, inv: true }, "off:inv"],
    [{ cond: "pc_5v", arg: 4, inv: true }, "pc_5v:4:inv"],
    [{ cond: "ready", arg: 0, inv: false }, "ready"],
  ] as const)("%j prints as %s", (rule, wire) => {
    expect(formatOutput(rule)).toBe(wire);
  });
});

describe("presets and their text form", () => {
  it("gives the default and example columns", () => {
    expect(Object.fromEntries(configToMap(defaultConfig()))).toEqual({
      "di1.mon": "sel_a:1", "di1.km": "none", "di2.mon": "sel_a:2", "di2.km": "none",
      "di3.mon": "sel_a:3", "di3.km": "none", "di4.mon": "sel_a:4", "di4.km": "none",
      do1: "pc_shown:1", do2: "pc_shown:2", do3: "pc_shown:3", do4: "pc_shown:4",
      "video.lock_a": "0", "video.lock_b": "0",
    });
    expect(configToCommands(exampleConfig())).toEqual([
      "set di1.mon cycle_b:234", "set di1.km none", "set di2.mon none", "set di2.km km_pc:1",
      "set di3.mon none", "set di3.km km_cycle:23", "set di4.mon none", "set di4.km km_pc:4",
      "set do1 pc_km:1", "set do2 pc_km:2", "set do3 pc_km:3", "set do4 pc_km:4",
      "set video.lock_a 1", "set video.lock_b 0",
    ]);
  });

  it("builds new records on every call", () => {
    const a = exampleConfig();
    const b = exampleConfig();
    expect(a).toEqual(b);
    expect(a.di).not.toBe(b.di);
    expect(a.di[0]).not.toBe(b.di[0]);
  });

  it("reads back its own text form", () => {
    for (const cfg of [defaultConfig(), exampleConfig()]) {
      expect(parseConfigMap(configToMap(cfg))).toEqual({ cfg, errors: [], unknown: [] });
    }
  });
});

describe("parseConfigMap", () => {
  it("gives the defaults for an empty map", () => {
    expect(parseConfigMap(new Map())).toEqual({ cfg: defaultConfig(), errors: [], unknown: [] });
  });

  it("refuses a monitor verb in the keyboard-mouse slot and keeps the default", () => {
    const { cfg, errors } = parseConfigMap(new Map([["di1.km", "sel_a:1"]]));
    expect(errors).toEqual(["di1.km=sel_a:1"]);
    expect(cfg.di[0]?.km).toEqual({ verb: "none", arg: 0 });
  });

  it.each([
    [" 2 ", 2, []],
    ["4", 4, []],
    ["0", 0, []],
    ["02", 0, ["video.lock_a=02"]],
    ["5", 0, ["video.lock_a=5"]],
    ["", 0, ["video.lock_a="]],
    ["-1", 0, ["video.lock_a=-1"]],
  ])("lock value %j gives %i", (value, lock, errors) => {
    const parsed = parseConfigMap(new Map([["video.lock_a", value]]));
    expect(parsed.cfg.lockA).toBe(lock);
    expect(parsed.errors).toEqual(errors);
  });

  it("reports bad values untrimmed and unknown keys, both in the map's order", () => {
    const parsed = parseConfigMap(
      new Map([
        ["DI1.MON", "none"],
        ["do2", " bad "],
        [" di1.mon", "none"],
        ["__proto__", "x"],
        ["di5.mon", "none"],
        ["di1.mon", "SEL_A:1"],
        ["do3", "pc_on_b:3:inv"],
      ]),
    );
    expect(parsed.errors).toEqual(["do2= bad ", "di1.mon=SEL_A:1"]);
    expect(parsed.unknown).toEqual(["DI1.MON", " di1.mon", "__proto__", "di5.mon"]);
    expect(parsed.cfg.do[2]).toEqual({ cond: "pc_on_b", arg: 3, inv: true });
    expect(parsed.cfg.di[0]?.mon).toEqual({ verb: "sel_a", arg: 1 });
  });

  it("takes a non-text value as a bad value instead of failing", () => {
    const map = new Map([["do1", 7 as unknown as string]]);
    expect(parseConfigMap(map).errors).toEqual(["do1=7"]);
  });
});

describe("normalizeMap", () => {
  it("rewrites valid values, keeps bad ones and unknown keys as they came", () => {
    const input = new Map([
      ["video.lock_a", " 2"],
      ["foo", "x"],
      ["do1", "bad"],
      ["di1.mon", " cycle_a:21"],
    ]);
    const copy = new Map(input);
    expect([...normalizeMap(input)]).toEqual([
      ["di1.mon", "cycle_a:12"],
      ["do1", "bad"],
      ["video.lock_a", "2"],
      ["foo", "x"],
    ]);
    expect(input).toEqual(copy);
  });

  it("gives back a map that is already canonical", () => {
    const map = configToMap(exampleConfig());
    map.set("extra", " kept ");
    expect(normalizeMap(map)).toBe(map);
  });

  it("keeps an upper-case verb as a bad value", () => {
    expect([...normalizeMap(new Map([["di2.km", " KM_A "]]))]).toEqual([["di2.km", " KM_A "]]);
  });
});

describe("compareMaps", () => {
  it("finds a reversed, padded copy the same in every row", () => {
    const file = configToMap(exampleConfig());
    const device = new Map([...file].reverse().map(([k, v]) => [k, ` ${v} `]));
    const result = compareMaps(file, device);
    expect(result.same).toBe(14);
    expect(result.differ).toBe(0);
    expect(result.diffs.map((row) => row.key)).toEqual(settingKeys);
  });

  it("lists missing and extra keys as differing, file extras before device extras", () => {
    const file = configToMap(defaultConfig()).set("zeta", "1").set("alpha", "2");
    const device = configToMap(defaultConfig()).set("beta", "3").set("zeta", "1");
    device.delete("do4");
    const { diffs, same, differ } = compareMaps(file, device);
    expect(diffs.slice(11).map((row) => row.key)).toEqual(["do4", "video.lock_a", "video.lock_b", "zeta", "alpha", "beta"]);
    expect(diffs.find((row) => row.key === "do4")).toEqual({ key: "do4", file: "pc_shown:4", same: false });
    expect(diffs.find((row) => row.key === "zeta")).toEqual({ key: "zeta", file: "1", device: "1", same: true });
    expect(diffs.find((row) => row.key === "beta")).toEqual({ key: "beta", device: "3", same: false });
    expect([same, differ]).toEqual([14, 3]);
  });

  it("leaves out keys that neither side has", () => {
    const { diffs } = compareMaps(new Map([["do1", "off"]]), new Map([["do1", " off"]]));
    expect(diffs).toEqual([{ key: "do1", file: "off", device: "off", same: true }]);
  });
});

describe("lock rules", () => {
  const cfg = withLocks(defaultConfig(), 2, 3);
  const blockedB = withLocks(defaultConfig(), 0, 3);

  it.each([
    [cfg, "sel_a", "모니터 A가 PC2에 고정"],
    [cfg, "cycle_a", "모니터 A가 PC2에 고정"],
    [cfg, "cycle_b", "모니터 B가 PC3에 고정"],
    [blockedB, "sel_km", "고정된 모니터가 있어 KM 기준 선택은 결과를 보장할 수 없음"],
    [blockedB, "sel_other", "고정된 모니터가 있어 KM 기준 선택은 결과를 보장할 수 없음"],
    [blockedB, "sel_a", undefined],
    [cfg, "km_pc", undefined],
    [cfg, "none", undefined],
    [defaultConfig(), "sel_km", undefined],
  ])("verbLockConflict(%#, %s)", (config, verb, reason) => {
    expect(verbLockConflict(config, verb)).toBe(reason);
  });

  it.each([
    ["sel_b", 2, "PC2는 모니터 A에 고정"],
    ["cycle_b", 2, "PC2는 모니터 A에 고정"],
    ["sel_a", 3, "PC3는 모니터 B에 고정"],
    ["cycle_a", 3, "PC3는 모니터 B에 고정"],
    ["sel_a", 2, undefined],
    ["km_pc", 2, undefined],
    ["km_cycle", 3, undefined],
  ])("pcLockConflict(%s, PC%i)", (verb, pc, reason) => {
    expect(pcLockConflict(cfg, verb, pc)).toBe(reason);
  });

  it.each([
    [withLocks(exampleConfig(), 1, 0), []],
    [withLocks(exampleConfig(), 3, 3), ["PC3를 두 모니터에 동시에 고정", "di1.mon=cycle_b:234: 모니터 B가 PC3에 고정"]],
    [withLocks(exampleConfig(), 2, 0), ["di1.mon=cycle_b:234: PC2는 모니터 A에 고정"]],
    [
      withDi(withDi(withLocks(defaultConfig(), 0, 4), 0, "km", { verb: "km_pc", arg: 4 }), 1, "mon", { verb: "cycle_a", arg: 12 }),
      ["di2.mon=cycle_a:34: PC4는 모니터 B에 고정", "di4.mon=sel_a:4: PC4는 모니터 B에 고정"],
    ],
  ])("findConflicts %#", (config, conflicts) => {
    expect(findConflicts(config)).toEqual(conflicts);
  });
});

describe("repairForLocks", () => {
  it("empties every monitor-A action of the defaults when A is locked", () => {
    const repaired = repairForLocks(withLocks(defaultConfig(), 1, 0));
    expect(repaired.di.map((row) => formatAction(row.mon))).toEqual(["none", "none", "none", "none"]);
    expect(repaired.lockA).toBe(1);
  });

  it.each([
    ["sel_b:1", "sel_b:2"],
    ["cycle_b:13", "cycle_b:3"],
    ["cycle_b:1", "none"],
    ["sel_km:3", "none"],
    ["sel_other:2", "none"],
    ["cycle_b:34", "cycle_b:34"],
  ])("with A locked to PC1 turns %s into %s", (before, after) => {
    const action = parseAction(before)!;
    const repaired = repairForLocks(withDi(withLocks(defaultConfig(), 1, 0), 0, "mon", action));
    expect(formatAction(repaired.di[0]!.mon)).toBe(after);
  });

  it.each([
    ["km_pc:1", "km_pc:1"],
    ["km_cycle:1", "km_cycle:1"],
  ])("with A locked to PC1 keeps %s", (before, after) => {
    const repaired = repairForLocks(withDi(withLocks(defaultConfig(), 1, 0), 0, "km", parseAction(before)!));
    expect(formatAction(repaired.di[0]!.km)).toBe(after);
  });

  it("moves a blocked first PC to PC2 and empties an empty set", () => {
    let cfg = withLocks(defaultConfig(), 0, 1);
    cfg = withDi(cfg, 1, "mon", { verb: "cycle_a", arg: 0 });
    const repaired = repairForLocks(cfg);
    expect(repaired.di.map((row) => formatAction(row.mon))).toEqual(["sel_a:2", "none", "sel_a:3", "sel_a:4"]);
  });

  it("gives back the configuration when nothing needs repair, and never changes its input", () => {
    const fine = exampleConfig();
    expect(repairForLocks(fine)).toBe(fine);
    const locked = withLocks(defaultConfig(), 1, 1);
    const before = structuredClone(locked);
    const repaired = repairForLocks(locked);
    expect(locked).toEqual(before);
    expect(repaired.do).toBe(locked.do);
    expect([repaired.lockA, repaired.lockB]).toEqual([1, 1]);
    expect(findConflicts(repaired)).toEqual(["PC1를 두 모니터에 동시에 고정"]);
  });
});
