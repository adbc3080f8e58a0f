import { describe, expect, it, vi } from "vitest";
import { buildSettingsFile } from "./settingsFile.ts";
import {
  ensureFolderPermission,
  folderAccess,
  recallFolder,
  rememberFolder,
  settingsFileExists,
  writeSettingsFile,
  type SettingsFileHandle,
  type SettingsFolder,
} from "./store.ts";

function folderAnswering(query: PermissionState, request: PermissionState) {
  const asked: string[] = [];
  const folder = {
    queryPermission: async (d: { mode: string }) => (asked.push(`query ${d.mode}`), query),
    requestPermission: async (d: { mode: string }) => (asked.push(`request ${d.mode}`), request),
  } as unknown as SettingsFolder;
  return { folder, asked };
}

describe("ensureFolderPermission", () => {
  it.each([
    ["granted", "denied", true, ["query readwrite"]],
    ["prompt", "granted", true, ["query readwrite", "request readwrite"]],
    ["prompt", "denied", false, ["query readwrite", "request readwrite"]],
    ["denied", "prompt", false, ["query readwrite", "request readwrite"]],
  ] as const)("query %s, request %s gives %s", async (query, request, granted, asked) => {
    const fake = folderAnswering(query, request);
    expect(await ensureFolderPermission(fake.folder)).toBe(granted);
    expect(fake.asked).toEqual(asked);
  });

  it("passes a refused request on with the platform's error", async () => {
    const folder = {
      queryPermission: async () => "prompt",
      requestPermission: async () => {
        throw new DOMException("User activation is required to request permissions.", "SecurityError");
      },
    } as unknown as SettingsFolder;
    await expect(ensureFolderPermission(folder)).rejects.toThrow("User activation is required");
  });
});

describe("settingsFileExists", () => {
  const folderFailingWith = (name: string | undefined) =>
    ({
      getFileHandle: vi.fn(async (_file: string, options?: { create?: boolean }) => {
        if (options?.create) throw new Error("must only look");
        if (name) throw new DOMException("x", name);
        return {};
      }),
    }) as unknown as SettingsFolder;

  it.each([
    [undefined, true],
    ["NotFoundError", false],
    ["TypeMismatchError", false],
  ])("a lookup failing with %s gives %s", async (name, exists) => {
    expect(await settingsFileExists(folderFailingWith(name), "lab.kvm")).toBe(exists);
  });

  it("passes other failures on", async () => {
    await expect(settingsFileExists(folderFailingWith("NotAllowedError"), "lab.kvm")).rejects.toThrow(DOMException);
  });
});

describe("writeSettingsFile", () => {
  it("discards a write that failed, so the file keeps its content", async () => {
    const calls: string[] = [];
    const handle = {
      createWritable: async () => ({
        write: async () => {
          calls.push("write");
          throw new DOMException("disk full", "QuotaExceededError");
        },
        abort: async () => void calls.push("abort"),
        close: async () => void calls.push("close"),
      }),
    } as unknown as SettingsFileHandle;
    await expect(writeSettingsFile(handle, buildSettingsFile("x", new Map()))).rejects.toThrow("disk full");
    expect(calls).toEqual(["write", "abort"]);
  });
});

describe("without a browser", () => {
  it("has no folder access, and the remembered folder fails quietly", async () => {
    expect(folderAccess).toBe(false);
    await expect(rememberFolder({} as SettingsFolder)).resolves.toBeUndefined();
    await expect(recallFolder()).resolves.toBeUndefined();
  });
});
