// The board's settings as records (BoardConfig) and as the text map that goes
// over the wire, into files and into comparisons (SettingsMap), with the
// conversions between them and the rules that tie the monitor locks to the
// DI actions. Constant tables and pure functions only: nothing here keeps
// state, and no function changes its arguments.

/** The PCs, in the ascending order every walk over them uses. */
export const pcList: readonly number[] = Object.freeze([1, 2, 3, 4]);

/** The bit set of all four PCs (bit n-1 stands for PC n). */
export const allPcs = 15;

export const verbList = Object.freeze([
  "none",
  "sel_a",
  "sel_b",
  "sel_km",
  "sel_other",
  "cycle_a",
  "cycle_b",
  "km_a",
  "km_b",
  "km_toggle",
  "km_pc",
  "km_cycle",
] as const);

export type Verb = (typeof verbList)[number];
export type ArgKind = "pc" | "set" | "none";
export type Slot = "mon" | "km";

export const condList = Object.freeze([
  "off",
  "pc_shown",
  "pc_on_a",
  "pc_on_b",
  "pc_km",
  "km_a",
  "km_b",
  "pc_5v",
  "fault",
  "ready",
] as const);

export type Cond = (typeof condList)[number];

/** `arg`: 0 for kind none, the PC 1-4 for kind pc, the PC bit set for kind set. */
export interface Action {
  readonly verb: Verb;
  readonly arg: number;
}

/** `arg` is the PC for a condition that takes one; otherwise it is ignored. */
export interface OutputRule {
  readonly cond: Cond;
  readonly arg: number;
  readonly inv: boolean;
}

/** One DI row: its monitor action runs first, then its keyboard-mouse action. */
export interface DiRow {
  readonly mon: Action;
  readonly km: Action;
}

/** Four DI rows, four output rules, and the PC each monitor is locked to (0 = free). */
export interface BoardConfig {
  readonly di: readonly DiRow[];
  readonly do: readonly OutputRule[];
  readonly lockA: number;
  readonly lockB: number;
}

/** Setting key to value text, in insertion order. */
export type SettingsMap = Map<string, string>;

export interface ParsedConfigMap {
  cfg: BoardConfig;
  /** "key=value" for each value that did not parse, value as it came. */
  errors: string[];
  /** Keys that are none of the fourteen settings. */
  unknown: string[];
}

export interface MapDiffRow {
  key: string;
  /** Absent when the file map lacks the key. */
  file?: string;
  /** Absent when the device map lacks the key. */
  device?: string;
  same: boolean;
}

export interface MapComparison {
  diffs: MapDiffRow[];
  same: number;
  differ: number;
}

// Lookup tables are null-prototype objects so that texts such as
// "constructor" or "__proto__" find nothing in them.
function ownTable<K extends string, V>(entries: readonly (readonly [K, V])[]): Readonly<Record<K, V>> {
  const table = Object.create(null) as Record<K, V>;
  for (const [key, value] of entries) table[key] = value;
  return Object.freeze(table);
}

const verbTable: readonly (readonly [Verb, string, ArgKind])[] = [
  ["none", "없음", "none"],
  ["sel_a", "PC → 모니터 A", "pc"],
  ["sel_b", "PC → 모니터 B", "pc"],
  ["sel_km", "PC → KM 있는 모니터", "pc"],
  ["sel_other", "PC → KM 없는 모니터", "pc"],
  ["cycle_a", "모니터 A 순환", "set"],
  ["cycle_b", "모니터 B 순환", "set"],
  ["km_a", "KM → 모니터 A", "none"],
  ["km_b", "KM → 모니터 B", "none"],
  ["km_toggle", "KM A↔B", "none"],
  ["km_pc", "KM → PC 직접", "pc"],
  ["km_cycle", "KM PC 순환", "set"],
];

export const verbLabels: Readonly<Record<Verb, string>> = ownTable(
  verbTable.map(([verb, label]) => [verb, label] as const),
);

const verbKinds: ReadonlyMap<string, ArgKind> = new Map(verbTable.map(([verb, , kind]) => [verb, kind]));

export const slotVerbs: Readonly<Record<Slot, readonly Verb[]>> = ownTable<Slot, readonly Verb[]>([
  ["mon", Object.freeze(["none", "sel_a", "sel_b", "sel_km", "sel_other", "cycle_a", "cycle_b"] as Verb[])],
  ["km", Object.freeze(["none", "km_a", "km_b", "km_toggle", "km_pc", "km_cycle"] as Verb[])],
]);

export const condLabels: Readonly<Record<Cond, string>> = ownTable<Cond, string>([
  ["off", "항상 꺼짐"],
  ["pc_shown", "PC가 A 또는 B에 표시"],
  ["pc_on_a", "PC가 A에 표시"],
  ["pc_on_b", "PC가 B에 표시"],
  ["pc_km", "PC가 KM 대상"],
  ["km_a", "KM 포커스 = A"],
  ["km_b", "KM 포커스 = B"],
  ["pc_5v", "PC HDMI +5V 감지"],
  ["fault", "장치 오류"],
  ["ready", "정상 동작"],
]);

const pcConds: ReadonlySet<string> = new Set(["pc_shown", "pc_on_a", "pc_on_b", "pc_km", "pc_5v"]);
const verbSet: ReadonlySet<string> = new Set(verbList);
const condSet: ReadonlySet<string> = new Set(condList);

function isVerb(text: string): text is Verb {
  return verbSet.has(text);
}

function isCond(text: string): text is Cond {
  return condSet.has(text);
}

/** "pc", "set", or "none" for a verb without argument and for any other text. */
export function argKind(verb: string): ArgKind {
  return verbKinds.get(verb) ?? "none";
}

export function condTakesPc(cond: string): boolean {
  return pcConds.has(cond);
}

export function pcSetOf(pcs: Iterable<number>): number {
  let set = 0;
  for (const pc of pcs) set |= 1 << (pc - 1);
  return set;
}

export function pcSetHas(set: number, pc: number): boolean {
  return ((set >> (pc - 1)) & 1) === 1;
}

/** Member digits ascending, PCs 1-4 only: "234" for PCs 2, 3 and 4. */
export function pcSetDigits(set: number): string {
  return pcList.filter((pc) => pcSetHas(set, pc)).join("");
}

const emptyAction: Action = Object.freeze({ verb: "none", arg: 0 });

export function describeAction(action: Action): string {
  const label = verbLabels[action.verb] ?? action.verb;
  switch (argKind(action.verb)) {
    case "pc":
      return `${label} · PC${action.arg}`;
    case "set":
      return `${label} ${[...pcSetDigits(action.arg)].join("·")}`;
    default:
      return label;
  }
}

export function formatAction(action: Action): string {
  switch (argKind(action.verb)) {
    case "pc":
      return `${action.verb}:${action.arg}`;
    case "set":
      return `${action.verb}:${pcSetDigits(action.arg)}`;
    default:
      return action.verb;
  }
}

export function formatOutput(rule: OutputRule): string {
  let text: string = rule.cond;
  if (condTakesPc(rule.cond)) text += `:${rule.arg}`;
  if (rule.inv) text += ":inv";
  return text;
}

export function configToMap(cfg: BoardConfig): SettingsMap {
  const map: SettingsMap = new Map();
  cfg.di.forEach((row, i) => {
    map.set(`di${i + 1}.mon`, formatAction(row.mon));
    map.set(`di${i + 1}.km`, formatAction(row.km));
  });
  cfg.do.forEach((rule, i) => map.set(`do${i + 1}`, formatOutput(rule)));
  map.set("video.lock_a", String(cfg.lockA));
  map.set("video.lock_b", String(cfg.lockB));
  return map;
}

export function configToCommands(cfg: BoardConfig): string[] {
  return [...configToMap(cfg)].map(([key, value]) => `set ${key} ${value}`);
}

const pcDigits: ReadonlyMap<string, number> = new Map([
  ["1", 1],
  ["2", 2],
  ["3", 3],
  ["4", 4],
]);

/** Exactly one character "1" to "4". */
export function parsePc(text: string): number | undefined {
  return pcDigits.get(text);
}

/** One to four digits "1" to "4", in any order, repeats collapsing. */
export function parsePcSet(text: string): number | undefined {
  if (text.length < 1 || text.length > 4) return undefined;
  let set = 0;
  for (const ch of text) {
    const pc = parsePc(ch);
    if (pc === undefined) return undefined;
    set |= 1 << (pc - 1);
  }
  return set;
}

const whiteSpace = /^\p{White_Space}$/u;

// Unicode white space at both ends (String.prototype.trim misses U+0085 and
// takes U+FEFF); a loop, so a long run of inner spaces costs linear time.
function trimWhiteSpace(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && whiteSpace.test(text.charAt(start))) start++;
  while (end > start && whiteSpace.test(text.charAt(end - 1))) end--;
  return text.slice(start, end);
}

export function parseAction(text: string): Action | undefined {
  const parts = trimWhiteSpace(text).split(":");
  const [verb, argText] = parts;
  if (parts.length > 2 || verb === undefined || !isVerb(verb)) return undefined;
  switch (argKind(verb)) {
    case "none":
      return argText === undefined ? { verb, arg: 0 } : undefined;
    case "pc": {
      const pc = argText === undefined ? undefined : parsePc(argText);
      return pc === undefined ? undefined : { verb, arg: pc };
    }
    case "set": {
      const set = argText === undefined ? undefined : parsePcSet(argText);
      return set === undefined ? undefined : { verb, arg: set };
    }
  }
}

export function parseOutput(text: string): OutputRule | undefined {
  const parts = trimWhiteSpace(text).split(":");
  const inv = parts[parts.length - 1] === "inv";
  if (inv) parts.pop();
  const [cond, argText] = parts;
  if (parts.length > 2 || cond === undefined || !isCond(cond)) return undefined;
  if (!condTakesPc(cond)) return argText === undefined ? { cond, arg: 0, inv } : undefined;
  const pc = argText === undefined ? undefined : parsePc(argText);
  return pc === undefined ? undefined : { cond, arg: pc, inv };
}

function parseLock(text: string): number | undefined {
  const digit = trimWhiteSpace(text);
  return digit === "0" ? 0 : parsePc(digit);
}

// Where each of the fourteen keys lives in a BoardConfig.
type KeyPlace =
  | { kind: "action"; row: number; slot: Slot }
  | { kind: "output"; index: number }
  | { kind: "lock"; field: "lockA" | "lockB" };

const keyPlaces: ReadonlyMap<string, KeyPlace> = new Map<string, KeyPlace>([
  ...pcList.flatMap((n): [string, KeyPlace][] => [
    [`di${n}.mon`, { kind: "action", row: n - 1, slot: "mon" }],
    [`di${n}.km`, { kind: "action", row: n - 1, slot: "km" }],
  ]),
  ...pcList.map((n): [string, KeyPlace] => [`do${n}`, { kind: "output", index: n - 1 }]),
  ["video.lock_a", { kind: "lock", field: "lockA" }],
  ["video.lock_b", { kind: "lock", field: "lockB" }],
]);

export function parseConfigMap(map: ReadonlyMap<string, string>): ParsedConfigMap {
  const base = defaultConfig();
  const di = base.di.map((row) => ({ ...row }));
  const outputs = [...base.do];
  const locks = { lockA: base.lockA, lockB: base.lockB };
  const errors: string[] = [];
  const unknown: string[] = [];

  for (const [key, value] of map) {
    const place = keyPlaces.get(key);
    if (place === undefined) {
      unknown.push(key);
      continue;
    }
    // Values are texts by contract; anything else is a bad value, not a crash.
    const text = typeof value === "string" ? value : undefined;
    let ok = false;
    if (text !== undefined) {
      switch (place.kind) {
        case "action": {
          const action = parseAction(text);
          const row = di[place.row];
          if (action && row && slotVerbs[place.slot].includes(action.verb)) {
            row[place.slot] = action;
            ok = true;
          }
          break;
        }
        case "output": {
          const rule = parseOutput(text);
          if (rule) {
            outputs[place.index] = rule;
            ok = true;
          }
          break;
        }
        case "lock": {
          const pc = parseLock(text);
          if (pc !== undefined) {
            locks[place.field] = pc;
            ok = true;
          }
          break;
        }
      }
    }
    if (!ok) errors.push(`${key}=${String(value)}`);
  }

  return { cfg: { di, do: outputs, ...locks }, errors, unknown };
}

function sameEntries(a: ReadonlyMap<string, string>, b: ReadonlyMap<string, string>): boolean {
  if (a.size !== b.size) return false;
  const bEntries = b.entries();
  for (const [key, value] of a) {
    const next = bEntries.next();
    if (next.done || next.value[0] !== key || next.value[1] !== value) return false;
  }
  return true;
}

/**
 * Valid values rewritten canonically, bad values and unknown keys kept as
 * they came; known keys in canonical order, unknown ones after them.
 * A map already in canonical form is given back as it is.
 */
export function normalizeMap(map: SettingsMap): SettingsMap {
  const { cfg, errors, unknown } = parseConfigMap(map);
  const canonical = configToMap(cfg);
  for (const key of [...canonical.keys()]) {
    if (!map.has(key)) canonical.delete(key);
  }
  for (const error of errors) {
    const key = error.slice(0, error.indexOf("="));
    canonical.set(key, map.get(key) as string);
  }
  for (const key of unknown) canonical.set(key, map.get(key) as string);
  return sameEntries(canonical, map) ? map : canonical;
}

export function compareMaps(file: SettingsMap, device: SettingsMap): MapComparison {
  const fileMap = normalizeMap(file);
  const deviceMap = normalizeMap(device);
  const keys = new Set<string>();
  for (const key of [...settingKeys, ...fileMap.keys(), ...deviceMap.keys()]) {
    if (fileMap.has(key) || deviceMap.has(key)) keys.add(key);
  }
  const diffs: MapDiffRow[] = [];
  let same = 0;
  for (const key of keys) {
    const fileValue = fileMap.get(key);
    const deviceValue = deviceMap.get(key);
    const row: MapDiffRow = { key, same: fileValue !== undefined && fileValue === deviceValue };
    if (fileValue !== undefined) row.file = fileValue;
    if (deviceValue !== undefined) row.device = deviceValue;
    diffs.push(row);
    if (row.same) same++;
  }
  return { diffs, same, differ: diffs.length - same };
}

/** Why a verb cannot be used at all under the current locks, if it cannot. */
export function verbLockConflict(cfg: BoardConfig, verb: string): string | undefined {
  if ((verb === "sel_a" || verb === "cycle_a") && cfg.lockA !== 0) return `모니터 A가 PC${cfg.lockA}에 고정`;
  if ((verb === "sel_b" || verb === "cycle_b") && cfg.lockB !== 0) return `모니터 B가 PC${cfg.lockB}에 고정`;
  if ((verb === "sel_km" || verb === "sel_other") && (cfg.lockA !== 0 || cfg.lockB !== 0)) {
    return "고정된 모니터가 있어 KM 기준 선택은 결과를 보장할 수 없음";
  }
  return undefined;
}

/** Why PC n cannot be the argument, or a set member, of a verb, if it cannot. */
export function pcLockConflict(cfg: BoardConfig, verb: string, pc: number): string | undefined {
  if ((verb === "sel_b" || verb === "cycle_b") && cfg.lockA === pc) return `PC${pc}는 모니터 A에 고정`;
  if ((verb === "sel_a" || verb === "cycle_a") && cfg.lockB === pc) return `PC${pc}는 모니터 B에 고정`;
  return undefined;
}

const slots: readonly Slot[] = ["mon", "km"];

export function findConflicts(cfg: BoardConfig): string[] {
  const found: string[] = [];
  if (cfg.lockA !== 0 && cfg.lockA === cfg.lockB) found.push(`PC${cfg.lockA}를 두 모니터에 동시에 고정`);
  cfg.di.forEach((row, i) => {
    for (const slot of slots) {
      const action = row[slot];
      const prefix = `di${i + 1}.${slot}=${formatAction(action)}: `;
      const verbReason = verbLockConflict(cfg, action.verb);
      if (verbReason !== undefined) {
        found.push(prefix + verbReason);
        continue;
      }
      const kind = argKind(action.verb);
      const pcs = kind === "pc" ? [action.arg] : kind === "set" ? pcList.filter((pc) => pcSetHas(action.arg, pc)) : [];
      for (const pc of pcs) {
        const reason = pcLockConflict(cfg, action.verb, pc);
        if (reason !== undefined) found.push(prefix + reason);
      }
    }
  });
  return found;
}

function repairAction(cfg: BoardConfig, action: Action): Action {
  if (verbLockConflict(cfg, action.verb) !== undefined) return emptyAction;
  const blocked = (pc: number) => pcLockConflict(cfg, action.verb, pc) !== undefined;
  switch (argKind(action.verb)) {
    case "pc": {
      if (!blocked(action.arg)) return action;
      const free = pcList.find((pc) => !blocked(pc));
      return free === undefined ? emptyAction : { verb: action.verb, arg: free };
    }
    case "set": {
      const kept = action.arg & ~pcSetOf(pcList.filter(blocked));
      if (kept === 0) return emptyAction;
      return kept === action.arg ? action : { verb: action.verb, arg: kept };
    }
    default:
      return action;
  }
}

/** The DI actions made fit for the locks; locks and outputs stay as they are. */
export function repairForLocks(cfg: BoardConfig): BoardConfig {
  let changed = false;
  const di = cfg.di.map((row) => {
    const mon = repairAction(cfg, row.mon);
    const km = repairAction(cfg, row.km);
    if (mon === row.mon && km === row.km) return row;
    changed = true;
    return { mon, km };
  });
  return changed ? { ...cfg, di } : cfg;
}

export function defaultConfig(): BoardConfig {
  return {
    di: pcList.map((n) => ({ mon: { verb: "sel_a", arg: n }, km: { verb: "none", arg: 0 } })),
    do: pcList.map((n) => ({ cond: "pc_shown", arg: n, inv: false })),
    lockA: 0,
    lockB: 0,
  };
}

export function exampleConfig(): BoardConfig {
  const none = (): Action => ({ verb: "none", arg: 0 });
  return {
    di: [
      { mon: { verb: "cycle_b", arg: pcSetOf([2, 3, 4]) }, km: none() },
      { mon: none(), km: { verb: "km_pc", arg: 1 } },
      { mon: none(), km: { verb: "km_cycle", arg: pcSetOf([2, 3]) } },
      { mon: none(), km: { verb: "km_pc", arg: 4 } },
    ],
    do: pcList.map((n) => ({ cond: "pc_km", arg: n, inv: false })),
    lockA: 1,
    lockB: 0,
  };
}

/** The fourteen keys in canonical order, as the map of the defaults has them. */
export const settingKeys: readonly string[] = Object.freeze([...configToMap(defaultConfig()).keys()]);
