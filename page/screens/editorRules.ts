// The settings editor's edits as pure functions: each takes the shown
// configuration (or one of its parts) and gives the new value to report,
// leaving its input untouched.
import {
  argKind,
  pcList,
  pcLockConflict,
  pcSetOf,
  repairForLocks,
  type Action,
  type BoardConfig,
  type Cond,
  type OutputRule,
  type Slot,
  type Verb,
} from "../model/settings.ts";
import { monitorLock, otherMonitor, type Monitor } from "../model/switch.ts";

/** The PCs, ascending, that the lock rules allow as the argument of `verb`. */
export function allowedPcs(cfg: BoardConfig, verb: string): number[] {
  return pcList.filter((pc) => pcLockConflict(cfg, verb, pc) === undefined);
}

/**
 * The action after choosing verb `verb` in place of `old`: the old argument
 * carries over only when the kinds match and the lock rules still allow it.
 */
export function chooseVerb(cfg: BoardConfig, old: Action, verb: Verb): Action {
  const allowed = allowedPcs(cfg, verb);
  const sameKind = argKind(old.verb) === argKind(verb);
  switch (argKind(verb)) {
    case "pc": {
      const arg = sameKind && allowed.includes(old.arg) ? old.arg : (allowed[0] ?? 0);
      return { verb, arg };
    }
    case "set": {
      const allowedSet = pcSetOf(allowed);
      const kept = sameKind ? old.arg & allowedSet : 0;
      return { verb, arg: kept !== 0 ? kept : allowedSet };
    }
    default:
      return { verb, arg: 0 };
  }
}

/** A PC set with one member added or removed. */
export function withMember(mask: number, pc: number, member: boolean): number {
  const bit = pcSetOf([pc]);
  return member ? mask | bit : mask & ~bit;
}

/** Why monitor `monitor` cannot be locked to `pc`: the other one already is. */
export function lockDenial(cfg: BoardConfig, monitor: Monitor, pc: number): string | undefined {
  const other = otherMonitor(monitor);
  return pc !== 0 && monitorLock(cfg, other) === pc ? `PC${pc}는 이미 모니터 ${other}에 고정` : undefined;
}

/** The configuration with a new lock, its DI actions repaired for the locks. */
export function withLock(cfg: BoardConfig, monitor: Monitor, pc: number): BoardConfig {
  return repairForLocks(monitor === "A" ? { ...cfg, lockA: pc } : { ...cfg, lockB: pc });
}

export function withDiAction(cfg: BoardConfig, row: number, slot: Slot, action: Action): BoardConfig {
  return { ...cfg, di: cfg.di.map((r, i) => (i === row ? { ...r, [slot]: action } : r)) };
}

export function withOutputRule(cfg: BoardConfig, index: number, rule: OutputRule): BoardConfig {
  return { ...cfg, do: cfg.do.map((r, i) => (i === index ? rule : r)) };
}

/**
 * A rule with a new condition: it keeps its PC (1 when it had none), so a PC
 * hidden by a condition without one comes back with the next that takes one.
 */
export function withCondition(rule: OutputRule, cond: Cond): OutputRule {
  return { ...rule, cond, arg: rule.arg === 0 ? 1 : rule.arg };
}
