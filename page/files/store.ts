/// <reference lib="dom.asynciterable" />
// Reaching the user's settings files: a chosen folder through File System
// Access where the browser has it, else one file input and a download.
import { parseSettingsFile, settingsFileName, settingsFileText, hasSettingsExtension } from "./settingsFile.ts";
import type { SettingsFile } from "./settingsFile.ts";

export type SettingsFolder = FileSystemDirectoryHandle;
export type SettingsFileHandle = FileSystemFileHandle;

/** One ".kvm" file of the chosen folder. */
export interface SettingsFileEntry {
  name: string;
  handle: SettingsFileHandle;
  /** Last modified, milliseconds since 1970-01-01 UTC. */
  modified: number;
  /** Length in bytes. */
  size: number;
}

/** A file that was chosen and read. `handle` is absent when it came through the file input. */
export interface ChosenSettingsFile {
  name: string;
  file: SettingsFile;
  handle?: SettingsFileHandle;
}

// The parts of File System Access that the DOM typings do not carry yet.
type ReadWrite = { mode: "readwrite" };
interface PickerWindow {
  showDirectoryPicker?: (options: { id: string; mode: "readwrite" }) => Promise<SettingsFolder>;
  showOpenFilePicker?: (options: {
    id: string;
    multiple: boolean;
    excludeAcceptAllOption: boolean;
    types: { description: string; accept: Record<string, string[]> }[];
  }) => Promise<SettingsFileHandle[]>;
}
interface PermissionHandle {
  queryPermission(descriptor: ReadWrite): Promise<PermissionState>;
  requestPermission(descriptor: ReadWrite): Promise<PermissionState>;
}

const pickerId = "kvm-config";
const pickerWindow: PickerWindow | undefined = typeof window === "undefined" ? undefined : (window as PickerWindow);

/** Whether this window can pick a folder; fixed for the life of the page. */
export const folderAccess: boolean = typeof pickerWindow?.showDirectoryPicker === "function";

/** Opens the folder picker and remembers the chosen folder. A cancelled picker fails with the platform's error. */
export async function pickFolder(): Promise<SettingsFolder> {
  const picker = pickerWindow?.showDirectoryPicker;
  if (!picker) throw new Error("이 브라우저는 폴더를 고를 수 없습니다");
  const folder = await picker.call(pickerWindow, { id: pickerId, mode: "readwrite" });
  await rememberFolder(folder);
  return folder;
}

/** True when read-write access to the folder is granted, asking the user only when it is not yet. */
export async function ensureFolderPermission(folder: SettingsFolder): Promise<boolean> {
  const handle = folder as unknown as PermissionHandle;
  const mode: ReadWrite = { mode: "readwrite" };
  if ((await handle.queryPermission(mode)) === "granted") return true;
  return (await handle.requestPermission(mode)) === "granted";
}

/** The folder's own ".kvm" files (any case), sorted by name for the default locale. */
export async function listSettingsFiles(folder: SettingsFolder): Promise<SettingsFileEntry[]> {
  const entries: SettingsFileEntry[] = [];
  for await (const entry of folder.values()) {
    if (entry.kind !== "file" || !hasSettingsExtension(entry.name)) continue;
    const handle = entry as SettingsFileHandle;
    const blob = await handle.getFile();
    entries.push({ name: entry.name, handle, modified: blob.lastModified, size: blob.size });
  }
  const collator = new Intl.Collator();
  return entries.sort((a, b) => collator.compare(a.name, b.name));
}

/** Reads a whole file as a settings file. */
export async function readSettingsFile(handle: SettingsFileHandle): Promise<SettingsFile> {
  const blob = await handle.getFile();
  return parseSettingsFile(await blob.text());
}

/** Lets the user choose one settings file and reads it; nothing when the picker is cancelled. */
export async function pickSettingsFile(): Promise<ChosenSettingsFile | undefined> {
  const picker = pickerWindow?.showOpenFilePicker;
  if (!picker) throw new Error("이 브라우저는 파일을 고를 수 없습니다");
  let handles: SettingsFileHandle[];
  try {
    handles = await picker.call(pickerWindow, {
      id: pickerId,
      multiple: false,
      excludeAcceptAllOption: false,
      types: [{ description: "KVM 설정", accept: { "application/json": [".kvm"] } }],
    });
  } catch (error) {
    if (isNamedError(error, "AbortError")) return undefined;
    throw error;
  }
  const handle = handles[0];
  if (!handle) return undefined;
  return { name: handle.name, file: await readSettingsFile(handle), handle };
}

/** Replaces the file's content with the record's text; the new content counts once the stream is closed. */
export async function writeSettingsFile(handle: SettingsFileHandle, file: SettingsFile): Promise<void> {
  const stream = await handle.createWritable();
  try {
    await stream.write(settingsFileText(file));
  } catch (error) {
    // Drop the half-written copy so the file keeps its old content.
    await stream.abort().catch(() => undefined);
    throw error;
  }
  await stream.close();
}

/** Writes the record into the folder's file of that name (extension added), creating or overwriting it. */
export async function createSettingsFile(
  folder: SettingsFolder,
  name: string,
  file: SettingsFile,
): Promise<SettingsFileHandle> {
  const handle = await folder.getFileHandle(settingsFileName(name), { create: true });
  await writeSettingsFile(handle, file);
  return handle;
}

/**
 * Whether the folder already holds a file of exactly this name, as the file
 * system sees it: on a case-insensitive one "Lab.kvm" finds "lab.kvm".
 */
export async function settingsFileExists(folder: SettingsFolder, fileName: string): Promise<boolean> {
  try {
    await folder.getFileHandle(fileName);
    return true;
  } catch (error) {
    // A folder of that name is no file to overwrite; creating the file then fails on its own.
    if (isNamedError(error, "NotFoundError") || isNamedError(error, "TypeMismatchError")) return false;
    throw error;
  }
}

/** Removes the folder's entry of exactly this name. */
export async function deleteSettingsFile(folder: SettingsFolder, name: string): Promise<void> {
  await folder.removeEntry(name);
}

function isNamedError(error: unknown, name: string): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === name;
}

// The remembered folder: database "kvm-config-demo", store "handles", key "dir".
const databaseName = "kvm-config-demo";
const storeName = "handles";
const folderKey = "dir";

/** Opens a new connection to the remembered-folder database, creating its store on first use. */
export function openHandleStore(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(databaseName, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(storeName)) request.result.createObjectStore(storeName);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB 를 열 수 없습니다"));
  });
}

/** Stores the folder under "dir"; returns once the write is issued. Failures are ignored. */
export async function rememberFolder(folder: SettingsFolder): Promise<void> {
  try {
    const db = await openHandleStore();
    try {
      db.transaction(storeName, "readwrite").objectStore(storeName).put(folder, folderKey);
    } finally {
      // Closing waits for the transaction to finish.
      db.close();
    }
  } catch {
    // Remembering the folder is a convenience; the chosen folder works without it.
  }
}

/** The remembered folder, or nothing when none is stored or it cannot be read. */
export async function recallFolder(): Promise<SettingsFolder | undefined> {
  let db: IDBDatabase;
  try {
    db = await openHandleStore();
  } catch {
    return undefined;
  }
  try {
    return await new Promise<SettingsFolder | undefined>((resolve) => {
      const request = db.transaction(storeName, "readonly").objectStore(storeName).get(folderKey);
      request.onsuccess = () => resolve((request.result as SettingsFolder | undefined) ?? undefined);
      request.onerror = () => resolve(undefined);
    });
  } catch {
    return undefined;
  } finally {
    db.close();
  }
}

/** Offers the record as a download named by `settingsFileName`. */
export function downloadSettingsFile(name: string, file: SettingsFile): void {
  const url = URL.createObjectURL(new Blob([settingsFileText(file)], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = settingsFileName(name);
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// The input whose file dialog is open. A web view (WebKitGTK) may collect a
// detached input while its dialog is open and then never reports the choice,
// so the input stays referenced until it has answered.
let pendingInput: HTMLInputElement | undefined;

/** Lets the user choose one ".kvm" file through a file input and reads it; nothing when cancelled. */
export function uploadSettingsFile(): Promise<ChosenSettingsFile | undefined> {
  return new Promise((resolve, reject) => {
    const input = document.createElement("input");
    pendingInput = input;
    const answered = () => {
      if (pendingInput === input) pendingInput = undefined;
    };
    input.type = "file";
    input.accept = ".kvm";
    input.addEventListener("cancel", () => (answered(), resolve(undefined)), { once: true });
    input.addEventListener(
      "change",
      () => {
        answered();
        const chosen = input.files?.[0];
        if (!chosen) {
          resolve(undefined);
          return;
        }
        chosen
          .text()
          .then((text) => resolve({ name: chosen.name, file: parseSettingsFile(text) }))
          .catch(reject);
      },
      { once: true },
    );
    input.click();
  });
}
