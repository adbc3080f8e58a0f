// Bundled into an init script for the application screen's browser tests: a
// board simulator with its bootloader, reached through the fake desktop host
// bridge ("host") or the fake Web Serial ("serial"), installed on the window
// before the page's own script looks for them. Tests steer the board through
// window.__harness.
import { BoardSimulator } from "../sim/boardSim.ts";
import { attachBootloader } from "../sim/bootloaderSim.ts";
import { installFakeHost, type FakeHost } from "../sim/fakeHost.ts";
import { installFakeSerial, type FakeSerial } from "../sim/fakeSerial.ts";

export type HarnessMode = "host" | "serial";

export interface AppHarness {
  mode: HarnessMode;
  sim: BoardSimulator;
  host?: FakeHost;
  serial?: FakeSerial;
  /** The bootloader's latest stay; its flash holds what was written. */
  bootloader: ReturnType<typeof attachBootloader>;
  /** Whether the page holds the port open right now. */
  portOpen(): boolean;
}

declare global {
  interface Window {
    __harness: AppHarness;
  }
}

export function installAppHarness(mode: HarnessMode, newVersion = "0.2.0"): AppHarness {
  const sim = new BoardSimulator();
  const bootloader = attachBootloader(sim, { newVersion });
  const harness: AppHarness = {
    mode,
    sim,
    bootloader,
    portOpen: () => false,
  };
  if (mode === "host") {
    const host = installFakeHost(window, sim);
    harness.host = host;
    harness.portOpen = () => host.isOpen;
  } else {
    const serial = installFakeSerial(window, sim);
    harness.serial = serial;
    harness.portOpen = () => serial.port.opened;
  }
  window.__harness = harness;
  return harness;
}
