// How the board moves its two monitors and its keyboard-mouse focus when it
// runs one action under the monitor locks, which outputs are on in a state,
// and the device shape that the screens talk to. The switch functions are
// pure: a state that changes is a new record, one that does not is given back.
//
// Short names that the whole page shares: `st` is a switch state (`a` and `b`
// the PCs that monitors A and B show, `km` the keyboard-mouse focus), and a
// device's `ram` is its working settings, the ones it runs on now, as opposed
// to those it has stored and starts with.

import { allPcs, pcSetHas, type Action, type BoardConfig, type SettingsMap } from "./settings.ts";

export type Monitor = "A" | "B";

/** Both monitors, in the order the screens list them. */
export const monitors: readonly Monitor[] = Object.freeze(["A", "B"] as const);

/** The focus follows a monitor, or is bound to one PC whatever the monitors show. */
export type KmFocus =
  { readonly mode: "follow"; readonly mon: Monitor } | { readonly mode: "direct"; readonly pc: number };

export interface SwitchState {
  readonly a: number;
  readonly b: number;
  readonly km: KmFocus;
}

export interface SwitchResult {
  st: SwitchState;
  /** The refusal's code ("locked_out", "badarg"); absent on success. */
  err?: string;
}

export interface OutputEnv {
  /** +5 V seen on the HDMI input, PC1 to PC4 in order. */
  fiveV: readonly boolean[];
  fault: boolean;
}

/** An error that carries the device's error code. */
export class DeviceError extends Error {
  readonly code: string;

  constructor(code: string, text?: string) {
    super(text ? `ERR ${code} ${text}` : `ERR ${code}`);
    this.name = "DeviceError";
    this.code = code;
  }
}

/** The device as the screens see it: the demo device or a connected board. */
export interface BoardDevice {
  /** Replaced on every change, never changed in place. */
  readonly st: SwitchState;
  /** The device's settings as last known. */
  readonly ram: BoardConfig;
  onChange: () => void;
  log: (text: string) => void;
  version(): Promise<string>;
  readConfig(): Promise<SettingsMap>;
  set(key: string, value: string): Promise<void>;
  save(): Promise<void>;
  defaults(): Promise<void>;
  status(): Promise<{ st: SwitchState }>;
  /** Runs one action; never fails: a refusal comes back as `err`. */
  request(label: string, action: Action): Promise<{ err?: string }>;
}

export function initialSwitchState(): SwitchState {
  return { a: 1, b: 2, km: { mode: "follow", mon: "A" } };
}

export function otherMonitor(m: string): Monitor {
  return m === "A" ? "B" : "A";
}

export function pcOnMonitor(st: SwitchState, m: string): number {
  return m === "A" ? st.a : st.b;
}

export function kmTargetPc(st: SwitchState): number {
  return st.km.mode === "follow" ? pcOnMonitor(st, st.km.mon) : st.km.pc;
}

/** The monitor that has the focus; none when a direct focus's PC is on neither. */
export function kmMonitor(st: SwitchState): Monitor | undefined {
  if (st.km.mode === "follow") return st.km.mon;
  if (st.a === st.km.pc) return "A";
  if (st.b === st.km.pc) return "B";
  return undefined;
}

/** The focus's caption while it follows monitor `monitor`. */
export function followCaption(monitor: Monitor): string {
  return `모니터 ${monitor} 따라감`;
}

export function formatSwitchState(st: SwitchState): string {
  const km = st.km.mode === "follow" ? st.km.mon : `PC${st.km.pc}`;
  return `A=${st.a} B=${st.b} KM=${km}`;
}

export function monitorLock(cfg: BoardConfig, m: string): number {
  return m === "A" ? cfg.lockA : cfg.lockB;
}

const lockedOut = (st: SwitchState): SwitchResult => ({ st, err: "locked_out" });

function withMonitors(st: SwitchState, a: number, b: number): SwitchState {
  return a === st.a && b === st.b ? st : { a, b, km: st.km };
}

function withFocus(st: SwitchState, km: KmFocus): SwitchState {
  const now = st.km;
  const same =
    km.mode === "follow" ? now.mode === "follow" && now.mon === km.mon : now.mode === "direct" && now.pc === km.pc;
  return same ? st : { a: st.a, b: st.b, km };
}

export function selectPc(st: SwitchState, cfg: BoardConfig, m: string, n: number): SwitchResult {
  if (monitorLock(cfg, m) !== 0) return lockedOut(st);
  const shown = pcOnMonitor(st, m);
  if (shown === n) return { st };
  const other = otherMonitor(m);
  // Taking the other monitor's PC swaps the two, which a lock on it forbids.
  let otherPc = pcOnMonitor(st, other);
  if (otherPc === n) {
    if (monitorLock(cfg, other) !== 0) return lockedOut(st);
    otherPc = shown;
  }
  return { st: m === "A" ? withMonitors(st, n, otherPc) : withMonitors(st, otherPc, n) };
}

/** The next PC after `from` (wrapping 4 to 1), ending with `from` itself, that passes `fits`. */
function nextPc(from: number, fits: (pc: number) => boolean): number | undefined {
  for (let k = 1; k <= 4; k++) {
    const pc = ((from - 1 + k) % 4) + 1;
    if (fits(pc)) return pc;
  }
  return undefined;
}

export function cyclePc(st: SwitchState, cfg: BoardConfig, m: string, set: number): SwitchResult {
  if (monitorLock(cfg, m) !== 0) return lockedOut(st);
  const otherPc = pcOnMonitor(st, otherMonitor(m));
  const pc = nextPc(pcOnMonitor(st, m), (p) => pcSetHas(set, p) && p !== otherPc);
  return pc === undefined ? { st } : selectPc(st, cfg, m, pc);
}

export function cycleKm(st: SwitchState, set: number): SwitchResult {
  const pc = nextPc(kmTargetPc(st), (p) => pcSetHas(set, p));
  return pc === undefined ? { st } : { st: withFocus(st, { mode: "direct", pc }) };
}

export function applyAction(st: SwitchState, cfg: BoardConfig, action: Action): SwitchResult {
  const { arg } = action;
  switch (action.verb) {
    case "none":
      return { st };
    case "sel_a":
      return selectPc(st, cfg, "A", arg);
    case "sel_b":
      return selectPc(st, cfg, "B", arg);
    case "sel_km":
      return selectPc(st, cfg, kmMonitor(st) ?? "A", arg);
    case "sel_other": {
      const focus = kmMonitor(st);
      return selectPc(st, cfg, focus === undefined ? "B" : otherMonitor(focus), arg);
    }
    case "cycle_a":
      return cyclePc(st, cfg, "A", arg === 0 ? allPcs : arg);
    case "cycle_b":
      return cyclePc(st, cfg, "B", arg === 0 ? allPcs : arg);
    case "km_a":
      return { st: withFocus(st, { mode: "follow", mon: "A" }) };
    case "km_b":
      return { st: withFocus(st, { mode: "follow", mon: "B" }) };
    case "km_toggle": {
      const focus = kmMonitor(st);
      return { st: withFocus(st, { mode: "follow", mon: focus === "A" ? "B" : "A" }) };
    }
    case "km_pc":
      return { st: withFocus(st, { mode: "direct", pc: arg }) };
    case "km_cycle":
      return arg === 0 ? { st, err: "badarg" } : cycleKm(st, arg);
    default:
      // No verb of the settings model lands here; an unknown one is refused as the board would.
      return { st, err: "badcmd" };
  }
}

function conditionHolds(st: SwitchState, cond: string, arg: number, env: OutputEnv): boolean {
  switch (cond) {
    case "pc_shown":
      return st.a === arg || st.b === arg;
    case "pc_on_a":
      return st.a === arg;
    case "pc_on_b":
      return st.b === arg;
    case "pc_km":
      return kmTargetPc(st) === arg;
    case "km_a":
      return kmMonitor(st) === "A";
    case "km_b":
      return kmMonitor(st) === "B";
    case "pc_5v":
      return env.fiveV[arg - 1] === true;
    case "fault":
      return env.fault;
    case "ready":
      return !env.fault;
    default:
      return false;
  }
}

/** Which of DO1-DO4 are on (an output that is on holds its terminal at 0 V). */
export function computeOutputs(st: SwitchState, cfg: BoardConfig, env: OutputEnv): boolean[] {
  return cfg.do.map((rule) => conditionHolds(st, rule.cond, rule.arg, env) !== rule.inv);
}
