// The files-and-device panel's state and its operations on settings files and
// on the device. An operation that reads or writes a file or the device runs
// guarded: one at a time, every such button disabled meanwhile, and its
// failure shown as the panel's message.
import { useEffect, useRef, useState } from "react";
import {
  compareMaps,
  configToMap,
  findConflicts,
  parseConfigMap,
  type BoardConfig,
  type MapComparison,
  type SettingsMap,
} from "../model/settings.ts";
import type { BoardDevice } from "../model/switch.ts";
import { failureText, writeConfigToDevice } from "../device/protocol.ts";
import {
  buildSettingsFile,
  withoutSettingsExtension,
  settingsFileName,
  type SettingsFile,
} from "../files/settingsFile.ts";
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
} from "../files/store.ts";
import { contentToSave, deviceMember, isChanged, openMessage, writeMessage, type PanelMessage } from "./panelLogic.ts";

export interface OpenFile {
  /** File name, with its extension. */
  name: string;
  /** The content as last read or saved; may hold keys beyond the fourteen. */
  saved: SettingsMap;
  handle?: SettingsFileHandle | undefined;
}

/** What the panel shows. */
export interface PanelState {
  folder: SettingsFolder | undefined;
  files: SettingsFileEntry[];
  open: OpenFile | undefined;
  newName: string;
  /** The device's version text as last read; "" before the first read. */
  deviceText: string;
  deviceMap: SettingsMap | undefined;
  message: PanelMessage | undefined;
  /** A guarded operation is running. */
  busy: boolean;
  /** The editor configuration's conflicts; while there are any, nothing is written to the device. */
  conflicts: string[];
  /** Whether a save would change the open file. */
  changed: boolean;
  /** The open file's saved content against the device's settings as last read. */
  comparison: MapComparison | undefined;
}

/** What the panel's controls do. */
export interface PanelOperations {
  setNewName(name: string): void;
  chooseFolder(): void;
  openChosen(): void;
  openEntry(entry: SettingsFileEntry): () => void;
  create(): void;
  save(): void;
  remove(entry: SettingsFileEntry): () => void;
  readDevice(): void;
  takeDeviceSettings(): void;
  writeToDevice(): void;
}

export interface PanelInputs {
  cfg: BoardConfig;
  setCfg: (cfg: BoardConfig) => void;
  device: BoardDevice;
}

/** Runs operations one at a time; `busy` is true while one runs. */
function useGuard(onFailure: (failure: unknown) => void): {
  busy: boolean;
  guarded: (operation: () => Promise<void>) => () => void;
} {
  const [busy, setBusy] = useState(false);
  // The state flag disables the buttons; the ref also stops a second click
  // that lands before the re-render.
  const busyRef = useRef(false);
  const guarded = (operation: () => Promise<void>) => () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    operation()
      .catch(onFailure)
      .finally(() => {
        busyRef.current = false;
        setBusy(false);
      });
  };
  return { busy, guarded };
}

export function usePanelOperations({ cfg, setCfg, device }: PanelInputs): { state: PanelState; ops: PanelOperations } {
  const [folder, setFolder] = useState<SettingsFolder>();
  const [files, setFiles] = useState<SettingsFileEntry[]>([]);
  const [open, setOpen] = useState<OpenFile>();
  const [newName, setNewName] = useState("");
  const [deviceText, setDeviceText] = useState("");
  const [deviceMap, setDeviceMap] = useState<SettingsMap>();
  const [message, setMessage] = useState<PanelMessage>();
  const mounted = useRef(false);
  const currentFolder = useRef<SettingsFolder>(undefined);

  const ok = (text: string) => setMessage({ kind: "ok", text });
  const err = (text: string) => setMessage({ kind: "err", text });
  const { busy, guarded } = useGuard((failure) => err(failureText(failure)));

  const screenMap = configToMap(cfg);
  const conflicts = findConflicts(cfg);
  const content = open ? contentToSave(screenMap, open.saved) : undefined;
  const changed = open !== undefined && content !== undefined && isChanged(open.saved, content);
  const comparison = open && deviceMap ? compareMaps(open.saved, deviceMap) : undefined;

  useEffect(() => {
    if (mounted.current) return;
    mounted.current = true;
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

  async function refreshList(target: SettingsFolder): Promise<void> {
    if (!(await ensureFolderPermission(target))) {
      err("폴더 권한이 없습니다. 폴더를 다시 선택하세요");
      return;
    }
    const listed = await listSettingsFiles(target);
    // A slower listing of a folder that is no longer chosen must not replace the list.
    if (currentFolder.current === target) setFiles(listed);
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

  return {
    state: { folder, files, open, newName, deviceText, deviceMap, message, busy, conflicts, changed, comparison },
    ops: {
      setNewName,
      chooseFolder,
      openChosen,
      openEntry,
      create,
      save,
      remove,
      readDevice,
      takeDeviceSettings,
      writeToDevice,
    },
  };
}
