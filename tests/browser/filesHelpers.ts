// Fake folder and file pickers for the browser tests, backed by the browser's
// private file system (OPFS), and steps that prepare and read its files.
import type { Page } from "playwright-core";

export interface PickerState {
  /** Name of the OPFS folder that the folder picker gives. */
  folderName: string;
  /** File of that folder that the file picker gives; null cancels the picker. */
  fileName: string | null;
  /** The folder picker fails as a cancelled one. */
  abortFolder: boolean;
  /** Answer of the folder's permission request; "granted" skips the wrapper. */
  permission: PermissionState;
  /** The folder behaves like one on a case-insensitive file system. */
  caseInsensitive: boolean;
  folderOptions?: unknown;
  fileOptions?: unknown;
}

declare global {
  interface Window {
    __pickers: PickerState;
  }
}

/** Init script: replaces the platform's pickers before the page's script runs. */
export function installFakePickers(): void {
  const state: PickerState = {
    folderName: "picked",
    fileName: null,
    abortFolder: false,
    permission: "granted",
    caseInsensitive: false,
  };
  window.__pickers = state;
  const aborted = () => new DOMException("The user aborted a request.", "AbortError");
  const folder = async () =>
    (await navigator.storage.getDirectory()).getDirectoryHandle(state.folderName, { create: true });

  // A stand-in folder that answers permission questions and name lookups as
  // the state says and passes everything else to the OPFS folder.
  function wrap(dir: FileSystemDirectoryHandle): FileSystemDirectoryHandle {
    const byName = async (name: string) => {
      for await (const entry of (dir as unknown as { values(): AsyncIterable<FileSystemHandle> }).values()) {
        if (entry.kind === "file" && entry.name.toLowerCase() === name.toLowerCase()) {
          return entry as FileSystemFileHandle;
        }
      }
      return undefined;
    };
    return {
      kind: "directory",
      name: dir.name,
      values: () => (dir as unknown as { values(): AsyncIterable<FileSystemHandle> }).values(),
      async getFileHandle(name: string, options?: FileSystemGetFileOptions) {
        if (state.caseInsensitive) {
          const found = await byName(name);
          if (found) return found;
        }
        return dir.getFileHandle(name, options);
      },
      removeEntry: (name: string) => dir.removeEntry(name),
      queryPermission: async () => (state.permission === "granted" ? "granted" : "prompt"),
      requestPermission: async () => state.permission,
    } as unknown as FileSystemDirectoryHandle;
  }

  const pickerWindow = window as unknown as Record<string, unknown>;
  pickerWindow.showDirectoryPicker = async (options: unknown) => {
    state.folderOptions = options;
    if (state.abortFolder) throw aborted();
    const dir = await folder();
    return state.permission === "granted" && !state.caseInsensitive ? dir : wrap(dir);
  };
  pickerWindow.showOpenFilePicker = async (options: unknown) => {
    state.fileOptions = options;
    if (state.fileName === null) throw aborted();
    return [await (await folder()).getFileHandle(state.fileName)];
  };
}

/** Init script: a browser without File System Access. */
export function removeFolderAccess(): void {
  const pickerWindow = window as unknown as Record<string, unknown>;
  pickerWindow.showDirectoryPicker = undefined;
  pickerWindow.showOpenFilePicker = undefined;
}

export async function setPickers(page: Page, patch: Partial<PickerState>): Promise<void> {
  await page.evaluate((p) => Object.assign(window.__pickers, p), patch);
}

/** Writes files (text) and subfolders (null) into an OPFS folder, creating it. */
export async function putFiles(page: Page, files: Record<string, string | null>, folderName = "picked"): Promise<void> {
  await page.evaluate(
    async ([name, entries]) => {
      const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle(name, { create: true });
      for (const [fileName, text] of Object.entries(entries)) {
        if (text === null) {
          await dir.getDirectoryHandle(fileName, { create: true });
          continue;
        }
        const writable = await (await dir.getFileHandle(fileName, { create: true })).createWritable();
        await writable.write(text);
        await writable.close();
      }
    },
    [folderName, files] as const,
  );
}

/** A file's bytes in an OPFS folder, or null when there is none. */
export async function fileBytes(page: Page, fileName: string, folderName = "picked"): Promise<number[] | null> {
  return page.evaluate(
    async ([name, file]) => {
      const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle(name, { create: true });
      try {
        const blob = await (await dir.getFileHandle(file)).getFile();
        return [...new Uint8Array(await blob.arrayBuffer())];
      } catch {
        return null;
      }
    },
    [folderName, fileName] as const,
  );
}

export async function fileText(page: Page, fileName: string, folderName = "picked"): Promise<string | null> {
  const bytes = await fileBytes(page, fileName, folderName);
  return bytes === null ? null : new TextDecoder().decode(new Uint8Array(bytes));
}

/** The folder table's rows: name cell, details cell, and whether the row is marked. */
export async function fileRows(page: Page): Promise<{ name: string; detail: string; sel: boolean }[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll("table.files tr")].map((row) => {
      const cells = [...row.querySelectorAll("td")];
      return {
        name: cells[0]?.textContent ?? "",
        detail: cells[1]?.textContent ?? "",
        sel: row.classList.contains("sel"),
      };
    }),
  );
}

/** A settings file's text with the given config entries. */
export function kvmText(
  config: Record<string, unknown> | [string, unknown][],
  extra: Record<string, unknown> = {},
): string {
  const entries = Array.isArray(config) ? config : Object.entries(config);
  const body = entries.map(([k, v]) => `    ${JSON.stringify(k)}: ${JSON.stringify(v)}`).join(",\n");
  const head = { format: "kvm-config", version: 1, name: "t", created: "2025-03-07T08:05:09.042Z", ...extra };
  const members = Object.entries(head).map(([k, v]) => `  ${JSON.stringify(k)}: ${JSON.stringify(v)}`);
  return `{\n${members.join(",\n")},\n  "config": {\n${body}\n  }\n}\n`;
}
