// The settings editor: monitor locks, the DI action table and the DO rule
// table of one board configuration. It holds no state: it shows the
// configuration it is given and reports each edit as a new configuration.
// Choices that the lock rules forbid are disabled with their reason as the
// tooltip; a value already standing that the rules forbid stays shown and
// untouched until the user changes it.
import type { ChangeEvent } from "react";
import {
  argKind,
  condLabels,
  condList,
  condTakesPc,
  pcList,
  pcLockConflict,
  pcSetHas,
  slotVerbs,
  verbLabels,
  verbLockConflict,
  type Action,
  type BoardConfig,
  type Cond,
  type Slot,
  type Verb,
} from "../model/settings.ts";
import { monitorLock, monitors, type Monitor } from "../model/switch.ts";
import {
  chooseVerb,
  lockDenial,
  withCondition,
  withDiAction,
  withLock,
  withMember,
  withOutputRule,
} from "./editorRules.ts";

/** Why a PC cannot be chosen, or undefined when it can. */
export type PcDeny = (pc: number) => string | undefined;

const blockedMark = " (불가)";

/** An option that shows its blocking reason as tooltip and is then disabled. */
function GuardedOption({ value, text, reason }: { value: string | number; text: string; reason: string | undefined }) {
  return (
    <option value={value} disabled={reason !== undefined} title={reason}>
      {reason === undefined ? text : text + blockedMark}
    </option>
  );
}

const numberOf = (event: ChangeEvent<HTMLSelectElement>) => Number(event.target.value);

/** The round badge of PC `pc` in its colour. */
export function PcBadge({ pc }: { pc: number }) {
  return <span className={`badge l${pc}`}>{pc}</span>;
}

export interface PcSelectProps {
  value: number;
  onChange: (pc: number) => void;
  deny?: PcDeny | undefined;
}

export function PcSelect({ value, onChange, deny }: PcSelectProps) {
  return (
    <span className="pcsel">
      <PcBadge pc={value} />
      <select value={value} onChange={(e) => onChange(numberOf(e))}>
        {pcList.map((pc) => (
          <GuardedOption key={pc} value={pc} text={`PC${pc}`} reason={deny?.(pc)} />
        ))}
      </select>
    </span>
  );
}

export interface PcSetBoxesProps {
  mask: number;
  onChange: (mask: number) => void;
  deny?: PcDeny | undefined;
}

export function PcSetBoxes({ mask, onChange, deny }: PcSetBoxesProps) {
  return (
    <span className="setboxes">
      {pcList.map((pc) => {
        const reason = deny?.(pc);
        return (
          <label key={pc} className={reason === undefined ? undefined : "deny"} title={reason}>
            <input
              type="checkbox"
              checked={pcSetHas(mask, pc)}
              disabled={reason !== undefined}
              onChange={(e) => onChange(withMember(mask, pc, e.target.checked))}
            />
            {pc}
          </label>
        );
      })}
    </span>
  );
}

export interface ActionEditorProps {
  action: Action;
  slot: Slot;
  cfg: BoardConfig;
  onChange: (action: Action) => void;
}

export function ActionEditor({ action, slot, cfg, onChange }: ActionEditorProps) {
  const deny: PcDeny = (pc) => pcLockConflict(cfg, action.verb, pc);
  const kind = argKind(action.verb);
  return (
    <span className="action">
      <select value={action.verb} onChange={(e) => onChange(chooseVerb(cfg, action, e.target.value as Verb))}>
        {slotVerbs[slot].map((verb) => (
          <GuardedOption key={verb} value={verb} text={verbLabels[verb]} reason={verbLockConflict(cfg, verb)} />
        ))}
      </select>
      {kind === "pc" && (
        <PcSelect value={action.arg} deny={deny} onChange={(arg) => onChange({ verb: action.verb, arg })} />
      )}
      {kind === "set" && (
        <PcSetBoxes mask={action.arg} deny={deny} onChange={(arg) => onChange({ verb: action.verb, arg })} />
      )}
    </span>
  );
}

export interface SettingsEditorProps {
  cfg: BoardConfig;
  onChange: (cfg: BoardConfig) => void;
}

function LockSelect({ cfg, monitor, onChange }: SettingsEditorProps & { monitor: Monitor }) {
  const lock = monitorLock(cfg, monitor);
  return (
    <label className="row">
      모니터 {monitor}
      <select value={lock} onChange={(e) => onChange(withLock(cfg, monitor, numberOf(e)))}>
        <option value={0}>자유</option>
        {pcList.map((pc) => (
          <GuardedOption key={pc} value={pc} text={`PC${pc} 고정`} reason={lockDenial(cfg, monitor, pc)} />
        ))}
      </select>
    </label>
  );
}

export function SettingsEditor({ cfg, onChange }: SettingsEditorProps) {
  return (
    <div className="panels">
      <section>
        <h3>
          출력 고정<small>고정한 모니터는 그 PC만 보여 줍니다</small>
        </h3>
        {monitors.map((m) => (
          <LockSelect key={m} cfg={cfg} monitor={m} onChange={onChange} />
        ))}
      </section>
      <section>
        <h3>
          DI 동작표<small>DI(또는 앞판 버튼)를 누르면 모니터 → KM 순서로 실행</small>
        </h3>
        <table className="di-table">
          <thead>
            <tr>
              <th>DI</th>
              <th>모니터 선택</th>
              <th>KM 선택</th>
            </tr>
          </thead>
          <tbody>
            {cfg.di.map((row, i) => (
              <tr key={i}>
                <td>DI{i + 1}</td>
                {(["mon", "km"] as const).map((slot) => (
                  <td key={slot}>
                    <ActionEditor
                      action={row[slot]}
                      slot={slot}
                      cfg={cfg}
                      onChange={(action) => onChange(withDiAction(cfg, i, slot, action))}
                    />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </section>
      <section>
        <h3>
          DO 조건표<small>조건이 맞으면 켜짐(단자 0V)</small>
        </h3>
        <table className="do-table">
          <thead>
            <tr>
              <th>DO</th>
              <th>켜짐 조건</th>
              <th>PC</th>
              <th>반전</th>
            </tr>
          </thead>
          <tbody>
            {cfg.do.map((rule, i) => {
              const report = (next: typeof rule) => onChange(withOutputRule(cfg, i, next));
              return (
                <tr key={i}>
                  <td>DO{i + 1}</td>
                  <td>
                    <select value={rule.cond} onChange={(e) => report(withCondition(rule, e.target.value as Cond))}>
                      {condList.map((cond) => (
                        <option key={cond} value={cond}>
                          {condLabels[cond]}
                        </option>
                      ))}
                    </select>
                  </td>
                  <td>
                    {condTakesPc(rule.cond) && (
                      <PcSelect value={rule.arg} onChange={(arg) => report({ ...rule, arg })} />
                    )}
                  </td>
                  <td>
                    <label className="inv">
                      <input
                        type="checkbox"
                        checked={rule.inv}
                        onChange={(e) => report({ ...rule, inv: e.target.checked })}
                      />
                      <span>반전</span>
                    </label>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </section>
    </div>
  );
}
