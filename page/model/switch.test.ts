import { describe, expect, it } from "vitest";
import { argKind, defaultConfig, exampleConfig, parseOutput, verbList, type Action, type BoardConfig, type Verb } from "./settings.ts";
import {
  DeviceError,
  applyAction,
  computeOutputs,
  cyclePc,
  formatSwitchState,
  initialSwitchState,
  kmMonitor,
  kmTargetPc,
  otherMonitor,
  selectPc,
  type KmFocus,
  type Monitor,
  type SwitchState,
} from "./switch.ts";

// "A=3 B=2 KM=A" or "A=3 B=2 KM=PC4" into a state, so cases read like the board's replies.
function state(text: string): SwitchState {
  const m = /^A=(\d) B=(\d) KM=(?:(A|B)|PC(\d))$/.exec(text);
  if (!m) throw new Error(`bad state ${text}`);
  const km = m[3] ? { mode: "follow" as const, mon: m[3] as Monitor } : { mode: "direct" as const, pc: Number(m[4]) };
  return { a: Number(m[1]), b: Number(m[2]), km };
}

const free = defaultConfig();
const locks = (lockA: number, lockB: number): BoardConfig => ({ ...free, lockA, lockB });
const act = (verb: Verb, arg = 0): Action => ({ verb, arg });

describe("state queries", () => {
  it("formats the initial state and a direct focus", () => {
    expect(formatSwitchState(initialSwitchState())).toBe("A=1 B=2 KM=A");
    expect(formatSwitchState(state("A=3 B=2 KM=PC4"))).toBe("A=3 B=2 KM=PC4");
    expect(initialSwitchState()).not.toBe(initialSwitchState());
  });

  it.each([
    ["A=1 B=2 KM=B", 2, "B"],
    ["A=1 B=2 KM=PC4", 4, undefined],
    ["A=3 B=3 KM=PC3", 3, "A"],
    ["A=1 B=3 KM=PC3", 3, "B"],
  ])("%s: focus PC %i on monitor %s", (text, pc, mon) => {
    expect(kmTargetPc(state(text))).toBe(pc);
    expect(kmMonitor(state(text))).toBe(mon);
  });

  it("takes every monitor name but A as A's other", () => {
    expect([otherMonitor("A"), otherMonitor("B"), otherMonitor("x")]).toEqual(["B", "A", "A"]);
  });
});

describe("applyAction", () => {
  it.each<[string, BoardConfig, Action, string, string | undefined]>([
    // selecting
    ["A=1 B=2 KM=A", free, act("sel_a", 3), "A=3 B=2 KM=A", undefined],
    ["A=1 B=2 KM=A", free, act("sel_a", 2), "A=2 B=1 KM=A", undefined],
    ["A=1 B=2 KM=PC1", free, act("sel_b", 1), "A=2 B=1 KM=PC1", undefined],
    ["A=1 B=2 KM=A", locks(0, 2), act("sel_a", 2), "A=1 B=2 KM=A", "locked_out"],
    ["A=1 B=2 KM=A", locks(1, 0), act("sel_a", 1), "A=1 B=2 KM=A", "locked_out"],
    ["A=1 B=2 KM=A", locks(3, 0), act("sel_a", 3), "A=1 B=2 KM=A", "locked_out"],
    ["A=1 B=2 KM=A", locks(0, 2), act("sel_a", 3), "A=3 B=2 KM=A", undefined],
    ["A=1 B=2 KM=B", free, act("sel_km", 4), "A=1 B=4 KM=B", undefined],
    ["A=1 B=2 KM=PC4", free, act("sel_km", 3), "A=3 B=2 KM=PC4", undefined],
    ["A=1 B=2 KM=PC4", free, act("sel_other", 3), "A=1 B=3 KM=PC4", undefined],
    ["A=1 B=2 KM=PC2", free, act("sel_other", 4), "A=4 B=2 KM=PC2", undefined],
    // cycling monitors
    ["A=4 B=1 KM=A", free, act("cycle_a", 15), "A=2 B=1 KM=A", undefined],
    ["A=4 B=1 KM=A", free, act("cycle_a", 0), "A=2 B=1 KM=A", undefined],
    ["A=1 B=3 KM=A", free, act("cycle_b", 14), "A=1 B=4 KM=A", undefined],
    ["A=1 B=4 KM=A", free, act("cycle_b", 14), "A=1 B=2 KM=A", undefined],
    ["A=1 B=2 KM=A", locks(0, 2), act("cycle_b", 15), "A=1 B=2 KM=A", "locked_out"],
    ["A=1 B=2 KM=A", locks(1, 0), act("cycle_b", 15), "A=1 B=3 KM=A", undefined],
    // focus
    ["A=1 B=2 KM=A", free, act("km_b"), "A=1 B=2 KM=B", undefined],
    ["A=1 B=2 KM=PC3", locks(1, 2), act("km_a"), "A=1 B=2 KM=A", undefined],
    ["A=1 B=2 KM=B", free, act("km_toggle"), "A=1 B=2 KM=A", undefined],
    ["A=1 B=2 KM=PC2", free, act("km_toggle"), "A=1 B=2 KM=A", undefined],
    ["A=1 B=2 KM=PC4", free, act("km_toggle"), "A=1 B=2 KM=A", undefined],
    ["A=1 B=2 KM=A", locks(1, 2), act("km_pc", 3), "A=1 B=2 KM=PC3", undefined],
    ["A=2 B=1 KM=A", free, act("km_cycle", 2), "A=2 B=1 KM=PC2", undefined],
    ["A=1 B=2 KM=PC4", free, act("km_cycle", 15), "A=1 B=2 KM=PC1", undefined],
    ["A=1 B=2 KM=B", free, act("km_cycle", 9), "A=1 B=2 KM=PC4", undefined],
    ["A=1 B=2 KM=A", free, act("km_cycle", 0), "A=1 B=2 KM=A", "badarg"],
  ])("case %# from %s", (from, cfg, action, to, err) => {
    const result = applyAction(state(from), cfg, action);
    expect(formatSwitchState(result.st)).toBe(to);
    expect(result.err).toBe(err);
  });

  it.each<[string, BoardConfig, Action]>([
    ["A=1 B=2 KM=A", free, act("none")],
    ["A=1 B=2 KM=A", free, act("sel_a", 1)],
    ["A=1 B=2 KM=A", locks(1, 0), act("sel_b", 1)],
    ["A=1 B=2 KM=A", free, act("cycle_a", 2)],
    ["A=1 B=2 KM=A", free, act("cycle_a", 1)],
    ["A=1 B=2 KM=A", free, act("km_a")],
    ["A=1 B=2 KM=PC3", free, act("km_pc", 3)],
    ["A=1 B=2 KM=PC3", free, act("km_cycle", 4)],
    ["A=1 B=2 KM=A", free, act("km_cycle", 0)],
    ["A=1 B=2 KM=A", free, { verb: "toString" as Verb, arg: 0 }],
  ])("unchanged case %# from %s", (from, cfg, action) => {
    const st = state(from);
    const frozen = Object.freeze({ ...st, km: Object.freeze({ ...st.km }) });
    expect(applyAction(frozen, cfg, action).st).toBe(frozen);
  });

  it("never swaps on a cycle, so the other monitor's lock plays no part", () => {
    const st = state("A=1 B=2 KM=A");
    expect(cyclePc(st, locks(0, 2), "A", 15)).toEqual({ st: state("A=3 B=2 KM=A") });
    expect(selectPc(st, locks(0, 2), "A", 2)).toEqual({ st, err: "locked_out" });
  });

  it("refuses an unknown verb and leaves the state", () => {
    const st = initialSwitchState();
    expect(applyAction(st, free, { verb: "constructor" as Verb, arg: 1 })).toEqual({ st, err: "badcmd" });
  });
});

describe("switching invariants over every state, action and lock", () => {
  const pcs = [1, 2, 3, 4];
  const focuses: KmFocus[] = [{ mode: "follow", mon: "A" }, { mode: "follow", mon: "B" }, ...pcs.map((pc) => ({ mode: "direct" as const, pc }))];
  const states = pcs.flatMap((a) => pcs.filter((b) => b !== a).flatMap((b) => focuses.map((km) => Object.freeze({ a, b, km }))));
  const actions = verbList.flatMap((verb) => (argKind(verb) === "none" ? [act(verb)] : pcs.concat(argKind(verb) === "set" ? [0, 5, 6, 9, 15] : []).map((arg) => act(verb, arg))));
  const lockPairs = pcs.concat(0).flatMap((lockA) => pcs.concat(0).map((lockB) => locks(lockA, lockB)));

  it("keeps the monitors apart, and each kind of verb to its own field", () => {
    const faults: string[] = [];
    for (const st of states) {
      for (const cfg of lockPairs) {
        for (const action of actions) {
          const { st: next, err } = applyAction(st, cfg, action);
          const focusVerb = action.verb.startsWith("km_");
          const broken =
            next.a === next.b ||
            (err !== undefined && next !== st) ||
            (focusVerb ? next.a !== st.a || next.b !== st.b : next.km !== st.km) ||
            (!focusVerb && cfg.lockA !== 0 && next.a !== st.a) ||
            (!focusVerb && cfg.lockB !== 0 && next.b !== st.b);
          if (broken) faults.push(`${formatSwitchState(st)} locks ${cfg.lockA}/${cfg.lockB} ${action.verb}:${action.arg}`);
        }
      }
    }
    expect(faults).toEqual([]);
  });
});

describe("computeOutputs", () => {
  const rules = (...texts: string[]): BoardConfig => ({ ...free, do: texts.map((t) => parseOutput(t)!) });
  const env = { fiveV: [false, true, false, false], fault: false };

  it.each([
    ["A=1 B=2 KM=A", ["pc_shown:3:inv", "pc_shown:2", "pc_on_a:2", "pc_on_b:2"], [true, true, false, true]],
    ["A=1 B=2 KM=PC4", ["km_a", "km_b", "km_a:inv", "pc_km:4"], [false, false, true, true]],
    ["A=1 B=2 KM=B", ["pc_km:2", "km_b", "pc_5v:2", "pc_5v:1"], [true, true, true, false]],
    ["A=1 B=2 KM=A", ["off", "off:inv", "fault", "ready"], [false, true, false, true]],
  ])("%s with %j", (from, texts, lamps) => {
    expect(computeOutputs(state(from), rules(...texts), env)).toEqual(lamps);
  });

  it("follows the fault flag", () => {
    expect(computeOutputs(initialSwitchState(), rules("fault", "ready", "fault:inv", "ready:inv"), { ...env, fault: true })).toEqual([
      true, false, false, true,
    ]);
  });

  it("shows the example's focus lamps", () => {
    expect(computeOutputs(initialSwitchState(), exampleConfig(), env)).toEqual([true, false, false, false]);
  });
});

describe("DeviceError", () => {
  it.each([
    ["badarg", "5", "ERR badarg 5"],
    ["badarg", "", "ERR badarg"],
    ["locked_out", undefined, "ERR locked_out"],
  ])("%s with %j reads %s", (code, text, message) => {
    const error = new DeviceError(code, text);
    expect(error).toBeInstanceOf(Error);
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
  });
});
