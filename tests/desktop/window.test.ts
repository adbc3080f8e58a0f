// The release program's start and end, and the start-up failures.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { HostProcess, programs, useDisplay, windowFacts } from "./host.ts";

const extensionFile = "libmorvex-page-host.so";

/** The release program copied into a fresh folder as bin/morvex-config, with its extension where `extensionAt` says. */
function placedProgram(extensionAt: string | undefined): { program: string; root: string } {
  const root = mkdtempSync(join(tmpdir(), "morvex-placed-"));
  mkdirSync(join(root, "bin"));
  const program = join(root, "bin", "morvex-config");
  copyFileSync(programs.release, program);
  if (extensionAt !== undefined) {
    mkdirSync(join(root, extensionAt), { recursive: true });
    copyFileSync(join(`${programs.release}-web-extension`, extensionFile), join(root, extensionAt, extensionFile));
  }
  return { program, root };
}

let host: HostProcess | undefined;

beforeAll(() => useDisplay(inject("display")));
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

describe("the desktop program", () => {
  it("opens its window 1280×820, resizable down to 900×600, and ends with 0 when it is closed", async () => {
    host = new HostProcess({ program: programs.release, display: inject("display") });
    const id = await host.waitForWindow();
    const facts = await windowFacts(id);
    expect(facts).toMatchObject({ width: 1280, height: 820, minWidth: 900, minHeight: 600 });
    expect(facts.maxWidth).toBeUndefined();

    await host.closeWindow(id);
    expect(await host.exited).toEqual({ code: 0, signal: null });
    expect(host.stderr).toBe("");
  });

  it("ends with 101 and says why when there is no display", async () => {
    host = new HostProcess({ program: programs.release, display: undefined });
    expect((await host.exited).code).toBe(101);
    expect(host.stderr).toBe("error while building the application: cannot open display (none set)\n");
  });

  it("finds its web process extension where it is installed, and ends with 101 without one", async () => {
    const installed = placedProgram("lib/morvex-config/web-extension");
    const missing = placedProgram(undefined);
    try {
      host = new HostProcess({ program: installed.program, display: inject("display") });
      await host.closeWindow(await host.waitForWindow());
      expect(await host.exited).toEqual({ code: 0, signal: null });
      expect(host.stderr).toBe("");

      host = new HostProcess({ program: missing.program, display: inject("display") });
      expect((await host.exited).code).toBe(101);
      expect(host.stderr).toBe(
        "error while building the application: the web process extension of the host bridge is missing\n",
      );
    } finally {
      rmSync(installed.root, { recursive: true, force: true });
      rmSync(missing.root, { recursive: true, force: true });
    }
  });

  it("ends with 101, before any window, when the application context cannot be built", async () => {
    host = new HostProcess({ program: programs.brokenContext, display: inject("display") });
    expect((await host.exited).code).toBe(101);
    expect(host.stderr).toBe(
      "thread 'create-app-ctx' failed: invalid semantic version \"0.1.x\"\n" +
        "the generated application context failed during its creation\n",
    );
  });
});
