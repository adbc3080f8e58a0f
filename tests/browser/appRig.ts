// Bundled into an init script for the application screen's browser tests: a
// board simulator with its bootloader, reached through the fake desktop host
// bridge ("host") or the fake Web Serial ("serial"), installed on the window
// before the page's own script looks for them. Tests steer the board through
// window.__rig.
import { BoardSimulator } from "../sim/boardSim.ts";
import { attachBootloader } from "../sim/bootloaderSim.ts";
import { installFakeHost, type FakeHost } from "../sim/fakeHost.ts";
import { installFakeSerial, type FakeSerial } from "../sim/fakeSerial.ts";

export type RigMode = "host" | "serial";

export interface AppRig {
  mode: RigMode;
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
    __rig: AppRig;
  }
}

export function installAppRig(mode: RigMode, newVersion = "0.2.0"): AppRig {
  const sim = new BoardSimulator();
  const bootloader = attachBootloader(sim, { newVersion });
  const rig: AppRig = {
    mode,
    sim,
    bootloader,
    portOpen: () => false,
  };
  if (mode === "host") {
    const host = installFakeHost(window, sim);
    rig.host = host;
    rig.portOpen = () => host.isOpen;
  } else {
    const serial = installFakeSerial(window, sim);
    rig.serial = serial;
    rig.portOpen = () => serial.port.opened;
  }
  window.__rig = rig;
  return rig;
}
