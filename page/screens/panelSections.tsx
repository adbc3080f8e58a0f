// The parts of the files-and-device panel: the device section, the settings
// files section with its file list, the comparison of the open file with the
// device, the commands a write sends, and the write button and the messages
// that the panel shows in the header.
import type { ReactNode } from "react";
import { configToCommands, type BoardConfig } from "../model/settings.ts";
import { folderAccess, type SettingsFileEntry, type SettingsFolder } from "../files/store.ts";
import type { PanelMessage } from "./panelLogic.ts";
import type { PanelOperations, PanelState } from "./usePanelOperations.ts";

const readButtonLabel = "장치에서 읽기";

interface SectionProps {
  hidden: boolean;
  state: PanelState;
  ops: PanelOperations;
}

interface DeviceSectionProps extends SectionProps {
  /** The demo device's power cycle; none on a connected board. */
  powerCycle: (() => void) | undefined;
}

export function DeviceSection({ hidden, state, ops, powerCycle }: DeviceSectionProps) {
  const { busy, deviceText, deviceMap } = state;
  return (
    <section className="device" hidden={hidden}>
      <h3>
        장치 <small>{deviceText === "" ? "아직 읽지 않음" : deviceText}</small>
      </h3>
      <div className="row">
        <button type="button" className="btn" disabled={busy} onClick={ops.readDevice}>
          {readButtonLabel}
        </button>
        <button type="button" className="btn" disabled={busy || !deviceMap} onClick={ops.takeDeviceSettings}>
          읽은 설정을 화면으로
        </button>
        {powerCycle && (
          <button type="button" className="btn ghost" disabled={busy} onClick={powerCycle}>
            장치 전원 재인가 (시뮬레이션)
          </button>
        )}
      </div>
    </section>
  );
}

export function FilesSection({ hidden, state, ops }: SectionProps) {
  const { busy, folder, open, changed } = state;
  return (
    <section hidden={hidden}>
      <h3>
        설정 파일 <small>*.kvm · {folderHint(folder)}</small>
      </h3>
      <div className="row">
        <button type="button" className="btn" disabled={busy} onClick={ops.openChosen}>
          파일 불러오기
        </button>
        {folderAccess && (
          <button type="button" className="btn" disabled={busy} onClick={ops.chooseFolder}>
            폴더 선택
          </button>
        )}
        <input
          type="text"
          placeholder="새 파일 이름"
          value={state.newName}
          onChange={(event) => ops.setNewName(event.target.value)}
        />
        <button type="button" className="btn" disabled={busy} onClick={ops.create}>
          만들기 (화면 설정으로)
        </button>
        <button type="button" className="btn" disabled={busy || !open || !changed} onClick={ops.save}>
          저장
        </button>
      </div>
      {open && (
        <div className="cur">
          열린 파일: <b>{open.name}</b>{" "}
          {changed ? <span className="dirty">수정됨 (저장 전)</span> : <span className="clean">파일과 같음</span>}
        </div>
      )}
      {folder && <FileTable state={state} ops={ops} />}
    </section>
  );
}

/** The chosen folder's settings files, each with its open and delete buttons. */
function FileTable({ state, ops }: Omit<SectionProps, "hidden">) {
  const { busy, files, open } = state;
  return (
    <table className="files">
      <tbody>
        {files.length === 0 ? (
          <tr>
            <td colSpan={3} className="muted">
              .kvm 파일이 없습니다
            </td>
          </tr>
        ) : (
          files.map((entry: SettingsFileEntry) => (
            <tr key={entry.name} className={entry.name === open?.name ? "sel" : undefined}>
              <td>
                <button type="button" className="btn-link" disabled={busy} onClick={ops.openEntry(entry)}>
                  {entry.name}
                </button>
              </td>
              <td className="muted">
                {new Date(entry.modified).toLocaleString()} · {entry.size} B
              </td>
              <td>
                <button type="button" className="btn ghost" disabled={busy} onClick={ops.remove(entry)}>
                  삭제
                </button>
              </td>
            </tr>
          ))
        )}
      </tbody>
    </table>
  );
}

/** The open file's saved content against the device's settings as last read. */
export function ComparisonSection({ hidden, state }: Omit<SectionProps, "ops">) {
  const { open, comparison, changed } = state;
  return (
    <section hidden={hidden}>
      <h3>
        대조 <small>선택한 파일(저장된 내용) vs 장치</small>
      </h3>
      {!open ? (
        <p className="muted">파일을 열면 대조합니다</p>
      ) : !comparison ? (
        <p className="muted">"{readButtonLabel}"를 누르면 대조합니다</p>
      ) : (
        <>
          <p className={comparison.differ === 0 ? "verdict ok" : "verdict err"}>
            {comparison.differ === 0
              ? `일치 (${comparison.same}개 항목)`
              : `${comparison.differ}개 다름 / ${comparison.same}개 같음`}
            {changed && <span className="muted"> · 화면은 파일과 다릅니다. 화면 기준으로 보려면 먼저 저장하세요</span>}
          </p>
          <table className="cmp">
            <thead>
              <tr>
                <th>항목</th>
                <th>파일</th>
                <th>장치</th>
                <th></th>
              </tr>
            </thead>
            <tbody>
              {comparison.diffs.map((row) => (
                <tr key={row.key} className={row.same ? undefined : "diff"}>
                  <td>
                    <code>{row.key}</code>
                  </td>
                  <td>{sideText(row.file, "파일에 없음")}</td>
                  <td>{sideText(row.device, "장치에 없음")}</td>
                  <td>{row.same ? "같음" : "다름"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </section>
  );
}

/** The commands that "장치로 쓰기" sends for the editor configuration. */
export function CommandsPreview({ hidden, cfg }: { hidden: boolean; cfg: BoardConfig }) {
  return (
    <details className="more" hidden={hidden}>
      <summary>장치로 보낼 명령 보기</summary>
      <textarea readOnly rows={10} value={[...configToCommands(cfg), "save"].join("\n")} />
    </details>
  );
}

export function WriteButton({ busy, conflicts, onWrite }: { busy: boolean; conflicts: string[]; onWrite: () => void }) {
  return (
    <button
      type="button"
      className="btn primary"
      disabled={busy || conflicts.length > 0}
      title={conflicts.length > 0 ? "모순을 먼저 고치세요" : ""}
      onClick={onWrite}
    >
      장치로 쓰기
    </button>
  );
}

/** The editor configuration's conflicts, and the last operation's message. */
export function PanelMessages({ conflicts, message }: { conflicts: string[]; message: PanelMessage | undefined }) {
  return (
    <>
      {conflicts.length > 0 && (
        <div className="problems">
          {`설정에 모순 ${conflicts.length}건이 있어 장치에 쓸 수 없습니다`}
          <ul>
            {conflicts.map((text, index) => (
              <li key={index}>{text}</li>
            ))}
          </ul>
        </div>
      )}
      {message && <div className={`msg ${message.kind}`}>{message.text}</div>}
    </>
  );
}

function folderHint(folder: SettingsFolder | undefined): string {
  if (!folderAccess) return "이 브라우저는 내려받기·올리기만 됩니다";
  return folder ? `폴더: ${folder.name}` : "폴더를 선택하면 목록·삭제가 됩니다";
}

function sideText(text: string | undefined, missing: string): ReactNode {
  return text === undefined ? <i className="muted">{missing}</i> : text;
}
