// The "설정 파일" and "장치" tabs: settings files, the device's settings, their
// comparison, and the one action that writes settings to the device.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import {
  compareMaps,
  configToCommands,
  configToMap,
  findConflicts,
  parseConfigMap,
  type BoardConfig,
  type SettingsMap,
} from "../model/settings";
import type { BoardDevice } from "../model/switch";
import type { FakeDevice } from "../model/demo";
import { failureText, writeConfigToDevice } from "../device/protocol";
import { buildSettingsFile, withoutSettingsExtension, settingsFileName, type SettingsFile } from "../files/settingsFile";
import {
  createSettingsFile,
  deleteSettingsFile,
  downloadSettingsFile,
  ensureFolderPermission,
  folderAccess,
  listSettingsFiles,
  pickFolder,
  pickSettingsFile,
  readSettingsFile,
  recallFolder,
  settingsFileExists,
  uploadSettingsFile,
  writeSettingsFile,
  type SettingsFileEntry,
  type SettingsFileHandle,
  type SettingsFolder,
} from "../files/store";
import { contentToSave, deviceMember, isChanged, openMessage, writeMessage, type PanelMessage } from "./panelLogic";

export interface FilesAndDevicePanelProps {
  /** The selected tab of the right column: "set", "file" or "dev". */
  tab: string;
  cfg: BoardConfig;
  setCfg: (cfg: BoardConfig) => void;
  device: BoardDevice;
  fake?: Pick<FakeDevice, "powerCycle"> | undefined;
}

interface OpenFile {
  /** File name, with its extension. */
  name: string;
  /** The content as last read or saved; may hold keys beyond the fourteen. */
  saved: SettingsMap;
  handle?: SettingsFileHandle | undefined;
}

const readButtonLabel = "장치에서 읽기";

export function FilesAndDevicePanel({ tab, cfg, setCfg, device, fake }: FilesAndDevicePanelProps) {
  const [folder, setFolder] = useState<SettingsFolder>();
  const [files, setFiles] = useState<SettingsFileEntry[]>([]);
  const [open, setOpen] = useState<OpenFile>();
  const [newName, setNewName] = useState("");
  const [deviceText, setDeviceText] = useState("");
  const [deviceMap, setDeviceMap] = useState<SettingsMap>();
  const [message, setMessage] = useState<PanelMessage>();
  const [busy, setBusy] = useState(false);
  const [slots, setSlots] = useState<{ write: HTMLElement | null; msg: HTMLElement | null }>();
  // The state flag disables the buttons; the ref also stops a second click
  // that lands before the re-render.
  const busyRef = useRef(false);
  const mounted = useRef(false);
  const currentFolder = useRef<SettingsFolder>(undefined);

  const screenMap = configToMap(cfg);
  const conflicts = findConflicts(cfg);
  const content = open ? contentToSave(screenMap, open.saved) : undefined;
  const changed = open !== undefined && content !== undefined && isChanged(open.saved, content);
  const comparison = open && deviceMap ? compareMaps(open.saved, deviceMap) : undefined;

  useEffect(() => {
    if (mounted.current) return;
    mounted.current = true;
    setSlots({ write: document.getElementById("top-write"), msg: document.getElementById("top-msg") });
    if (folderAccess) {
      void recallFolder().then((recalled) => {
        if (recalled && currentFolder.current === undefined) setFolder(recalled);
      });
    }
  }, []);

  // A folder change lists the new folder. Outside the busy guard, and silent
  // on failure: at start the platform may refuse to ask without a user gesture.
  useEffect(() => {
    currentFolder.current = folder;
    if (folder) refreshList(folder).catch(() => undefined);
  }, [folder]);

  const ok = (text: string) => setMessage({ kind: "ok", text });
  const err = (text: string) => setMessage({ kind: "err", text });

  async function refreshList(target: SettingsFolder): Promise<void> {
    if (!(await ensureFolderPermission(target))) {
      err("폴더 권한이 없습니다. 폴더를 다시 선택하세요");
      return;
    }
    const listed = await listSettingsFiles(target);
    // A slower listing of a folder that is no longer chosen must not replace the list.
    if (currentFolder.current === target) setFiles(listed);
  }

  function guarded(operation: () => Promise<void>): () => void {
    return () => {
      if (busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      operation()
        .catch((failure: unknown) => err(failureText(failure)))
        .finally(() => {
          busyRef.current = false;
          setBusy(false);
        });
    };
  }

  function openStep(name: string, file: SettingsFile, handle: SettingsFileHandle | undefined): void {
    const parsed = parseConfigMap(file.config);
    setOpen({ name, saved: file.config, handle });
    setCfg(parsed.cfg);
    setMessage(openMessage(name, parsed));
  }

  const chooseFolder = guarded(async () => {
    const picked = await pickFolder();
    setFolder(picked);
    ok(`폴더: ${picked.name}`);
  });

  const openEntry = (entry: SettingsFileEntry) =>
    guarded(async () => {
      openStep(entry.name, await readSettingsFile(entry.handle), entry.handle);
    });

  const openChosen = guarded(async () => {
    const chosen = folderAccess ? await pickSettingsFile() : await uploadSettingsFile();
    if (chosen) openStep(chosen.name, chosen.file, chosen.handle);
  });

  const create = guarded(async () => {
    const trimmed = newName.trim();
    if (trimmed === "") {
      err("파일 이름을 입력하세요");
      return;
    }
    const fileName = settingsFileName(trimmed);
    const file = buildSettingsFile(trimmed, screenMap, deviceMember(deviceText));
    if (folder) {
      // Ask before replacing a file the list shows, and also one the list
      // missed: added since the last refresh, or the same file under another
      // case on a case-insensitive file system.
      const exists = files.some((entry) => entry.name === fileName) || (await settingsFileExists(folder, fileName));
      if (exists && !window.confirm(`${fileName} 이 이미 있습니다. 덮어쓸까요?`)) return;
      const handle = await createSettingsFile(folder, fileName, file);
      await refreshList(folder);
      setOpen({ name: fileName, saved: screenMap, handle });
    } else {
      downloadSettingsFile(fileName, file);
      setOpen({ name: fileName, saved: screenMap });
    }
    setNewName("");
    ok(`${fileName} 만들었음`);
  });

  const save = guarded(async () => {
    if (!open || !content) return;
    const file = buildSettingsFile(withoutSettingsExtension(open.name), content, deviceMember(deviceText));
    if (open.handle) {
      await writeSettingsFile(open.handle, file);
      if (folder) await refreshList(folder);
    } else if (folder) {
      await createSettingsFile(folder, open.name, file);
      await refreshList(folder);
    } else {
      downloadSettingsFile(open.name, file);
    }
    setOpen({ ...open, saved: content });
    ok(`${open.name} 저장했음`);
  });

  const remove = (entry: SettingsFileEntry) =>
    guarded(async () => {
      if (!folder || !window.confirm(`${entry.name} 을(를) 지울까요? 되돌릴 수 없습니다.`)) return;
      await deleteSettingsFile(folder, entry.name);
      await refreshList(folder);
      setOpen((current) => (current?.name === entry.name ? undefined : current));
      ok(`${entry.name} 지웠음`);
    });

  const readDevice = guarded(async () => {
    setDeviceText(await device.version());
    setDeviceMap(await device.readConfig());
    ok("장치에서 읽었음");
  });

  const takeDeviceSettings = () => {
    if (!deviceMap) return;
    setCfg(parseConfigMap(deviceMap).cfg);
    ok("장치 설정을 화면으로 가져왔음 (파일에는 아직 저장 안 됨)");
  };

  const writeToDevice = guarded(async () => {
    if (conflicts.length > 0) {
      err(`모순 ${conflicts.length}건을 먼저 고치세요`);
      return;
    }
    const result = await writeConfigToDevice(device, screenMap);
    try {
      setDeviceMap(await device.readConfig());
    } catch (failure) {
      // The read after a failed write fails the same way when the link has
      // gone (a hang-up during a set or the save): the write's failure is the
      // one that tells what happened, so it stays.
      if (!result.failed) throw failure;
    }
    setMessage(writeMessage(result));
  });

  const writeButton = (
    <button
      type="button"
      className="btn primary"
      disabled={busy || conflicts.length > 0}
      title={conflicts.length > 0 ? "모순을 먼저 고치세요" : ""}
      onClick={writeToDevice}
    >
      장치로 쓰기
    </button>
  );

  const messages = (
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

  return (
    <>
      <div className="ws">
        <section className="device" hidden={tab !== "dev"}>
          <h3>
            장치 <small>{deviceText === "" ? "아직 읽지 않음" : deviceText}</small>
          </h3>
          <div className="row">
            <button type="button" className="btn" disabled={busy} onClick={readDevice}>
              {readButtonLabel}
            </button>
            <button type="button" className="btn" disabled={busy || !deviceMap} onClick={takeDeviceSettings}>
              읽은 설정을 화면으로
            </button>
            {fake && (
              <button type="button" className="btn ghost" disabled={busy} onClick={() => fake.powerCycle()}>
                장치 전원 재인가 (시뮬레이션)
              </button>
            )}
          </div>
        </section>

        <section hidden={tab !== "file"}>
          <h3>
            설정 파일 <small>*.kvm · {folderHint(folder)}</small>
          </h3>
          <div className="row">
            <button type="button" className="btn" disabled={busy} onClick={openChosen}>
              파일 불러오기
            </button>
            {folderAccess && (
              <button type="button" className="btn" disabled={busy} onClick={chooseFolder}>
                폴더 선택
              </button>
            )}
            <input
              type="text"
              placeholder="새 파일 이름"
              value={newName}
              onChange={(event) => setNewName(event.target.value)}
            />
            <button type="button" className="btn" disabled={busy} onClick={create}>
              만들기 (화면 설정으로)
            </button>
            <button type="button" className="btn" disabled={busy || !open || !changed} onClick={save}>
              저장
            </button>
          </div>
          {open && (
            <div className="cur">
              열린 파일: <b>{open.name}</b>{" "}
              {changed ? <span className="dirty">수정됨 (저장 전)</span> : <span className="clean">파일과 같음</span>}
            </div>
          )}
          {folder && (
            <table className="files">
              <tbody>
                {files.length === 0 ? (
                  <tr>
                    <td colSpan={3} className="muted">
                      .kvm 파일이 없습니다
                    </td>
                  </tr>
                ) : (
                  files.map((entry) => (
                    <tr key={entry.name} className={entry.name === open?.name ? "sel" : undefined}>
                      <td>
                        <button type="button" className="btn-link" disabled={busy} onClick={openEntry(entry)}>
                          {entry.name}
                        </button>
                      </td>
                      <td className="muted">
                        {new Date(entry.modified).toLocaleString()} · {entry.size} B
                      </td>
                      <td>
                        <button type="button" className="btn ghost" disabled={busy} onClick={remove(entry)}>
                          삭제
                        </button>
                      </td>
                    </tr>
                  ))
                )}
              </tbody>
            </table>
          )}
        </section>

        <section hidden={tab !== "file"}>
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
      </div>

      <details className="more" hidden={tab !== "dev"}>
        <summary>장치로 보낼 명령 보기</summary>
        <textarea readOnly rows={10} value={[...configToCommands(cfg), "save"].join("\n")} />
      </details>

      {slots?.write && createPortal(writeButton, slots.write)}
      {slots?.msg && createPortal(messages, slots.msg)}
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
