// Test harnesses: the board simulator behind the fake desktop host or behind the
// fake Web Serial, with the page's serial access made on that setting, so one
// test can run through both.

import { createSerialAccess, detectEnvironment, type SerialAccess } from "../../page/device/serial.ts";
import { BoardSimulator } from "./boardSim.ts";
import { installFakeHost, type FakeHost } from "./fakeHost.ts";
import { installFakeSerial, type FakeSerial } from "./fakeSerial.ts";

export interface SerialHarness {
  sim: BoardSimulator;
  access: SerialAccess;
  /** Whether the page holds the port open right now. */
  portOpen(): boolean;
  /** The text with which the page's link ends when the board vanishes. */
  hangUpReason: string;
  host?: FakeHost;
  serial?: FakeSerial;
}

export function hostHarness(sim = new BoardSimulator()): SerialHarness {
  const page = {};
  const host = installFakeHost(page, sim);
  return {
    sim,
    host,
    access: createSerialAccess(detectEnvironment(page)),
    portOpen: () => host.isOpen,
    hangUpReason: host.hangUpText,
  };
}

export function webSerialHarness(sim = new BoardSimulator()): SerialHarness {
  const page: { navigator?: object } = {};
  const serial = installFakeSerial(page, sim);
  return {
    sim,
    serial,
    access: createSerialAccess(detectEnvironment(page)),
    portOpen: () => serial.port.opened,
    hangUpReason: "The device has been lost.",
  };
}

/** Both settings, for `describe.each`. */
export const serialHarnesses = [
  { setting: "desktop host", make: hostHarness },
  { setting: "Web Serial", make: webSerialHarness },
] as const;
