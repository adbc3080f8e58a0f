// The release program's start and end, and the start-up failures.
import { afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { HostProcess, programs, useDisplay, windowFacts } from "./host.ts";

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

  it("ends with 101, before any window, when the application context cannot be built", async () => {
    host = new HostProcess({ program: programs.brokenContext, display: inject("display") });
    expect((await host.exited).code).toBe(101);
    expect(host.stderr).toBe(
      "thread 'create-app-ctx' failed: invalid semantic version \"0.1.x\"\n" +
        "the generated application context failed during its creation\n",
    );
  });
});
