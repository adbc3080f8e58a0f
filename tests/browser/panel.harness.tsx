// Test harness for the files-and-device panel on the harness page: the two header
// slots, the editor configuration held as a parent would, the demo device,
// and on request a board simulator reached through the fake host bridge, the
// same path (HostPortAdapter, line link, DeviceClient) that the desktop
// program takes. Tests reach the parts through window.__panelHarness.
import { useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { FilesAndDevicePanel } from "../../page/screens/FilesAndDevicePanel.tsx";
import { configToMap, exampleConfig, parseConfigMap, type BoardConfig } from "../../page/model/settings.ts";
import { FakeDevice } from "../../page/model/demo.ts";
import type { BoardDevice } from "../../page/model/switch.ts";
import { createSerialAccess } from "../../page/device/serial.ts";
import { BoardSimulator } from "../sim/boardSim.ts";
import { FakeHost } from "../sim/fakeHost.ts";

export interface PanelHarnessApi {
  demo: FakeDevice;
  sim: BoardSimulator;
  /** The editor configuration as its fourteen key/value pairs. */
  cfgEntries(): [string, string][];
  setCfgEntries(entries: [string, string][]): void;
  /** How many times the panel replaced the editor configuration. */
  setCfgCalls: number;
  connected: boolean;
}

declare global {
  interface Window {
    __panelHarness: PanelHarnessApi;
  }
}

const demo = new FakeDevice();
const sim = new BoardSimulator();
let boardClient: Promise<BoardDevice> | undefined;
const api: PanelHarnessApi = {
  demo,
  sim,
  cfgEntries: () => [],
  setCfgEntries: () => undefined,
  setCfgCalls: 0,
  connected: false,
};
window.__panelHarness = api;

function connectBoard(): Promise<BoardDevice> {
  boardClient ??= createSerialAccess({ host: new FakeHost(sim).bridge, serial: null }).connectDevice();
  return boardClient;
}

export function PanelHarness({ tab, board = false }: { tab: string; board?: boolean }) {
  const [cfg, setCfgState] = useState<BoardConfig>(exampleConfig);
  const [device, setDevice] = useState<BoardDevice>(demo);

  useEffect(() => {
    if (!board) {
      setDevice(demo);
      api.connected = false;
      return;
    }
    let live = true;
    void connectBoard().then((client) => {
      if (!live) return;
      setDevice(client);
      api.connected = true;
    });
    return () => {
      live = false;
    };
  }, [board]);

  const setCfg = (next: BoardConfig) => {
    api.setCfgCalls++;
    setCfgState(next);
  };

  api.cfgEntries = () => [...configToMap(cfg)];
  // Rendered at once, so the test sees the new state when its call returns.
  api.setCfgEntries = (entries) => flushSync(() => setCfgState(parseConfigMap(new Map(entries)).cfg));

  const onBoard = device !== demo;
  return (
    <div className="app">
      <header className="top">
        <div id="top-write" />
      </header>
      <div id="top-msg" className="topmsg" />
      <FilesAndDevicePanel tab={tab} cfg={cfg} setCfg={setCfg} device={device} fake={onBoard ? undefined : demo} />
    </div>
  );
}
