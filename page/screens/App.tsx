// The application screen: the header with the status pill and the connection
// area, the route map, the "눌러 보기" test panel, the simulation block with
// the screen log, and the tabs with the settings editor and the
// files-and-device panel. The device logic lives in the device connection
// (page/device/connection.ts); this component lays out what it shows and
// keeps the state that belongs to the layout: the editor configuration, the
// simulated +5V flags and the selected tab. A device's `st` is its switch
// state and its `ram` its working settings (model/switch.ts).

import { memo, useCallback, useRef, useState, type ChangeEvent } from "react";
import logoUrl from "../quorvel_logo.jpg";
import {
  configToMap,
  defaultConfig,
  describeAction,
  exampleConfig,
  settingKeys,
  type BoardConfig,
  type DiRow,
} from "../model/settings.ts";
import { computeOutputs, followCaption, type Monitor, type SwitchState } from "../model/switch.ts";
import { FakeDevice } from "../model/demo.ts";
import { DeviceConnection, type ConnectionState } from "../device/connection.ts";
import { useConnection } from "./useConnection.ts";
import { connectDevice, serialAvailable } from "../device/serial.ts";
import { updateFirmware } from "../firmware/update.ts";
import { PcBadge, SettingsEditor } from "./SettingsEditor.tsx";
import { RouteMap } from "./RouteMap.tsx";
import { wide } from "./routeGeometry.ts";
import { useFirstPaintDone } from "./useFirstPaint.ts";
import { FilesAndDevicePanel } from "./FilesAndDevicePanel.tsx";

const tabs = [
  { id: "set", label: "설정 편집" },
  { id: "file", label: "설정 파일" },
  { id: "dev", label: "장치" },
] as const;
type TabId = (typeof tabs)[number]["id"];

const PRESET_CONFIRM = "화면에서 고친 설정이 장치 설정과 다릅니다. 불러온 설정으로 덮어쓸까요?";
const UPDATE_NOTICE = "펌웨어를 바꾸는 중 — 화면 전환 상태는 끝난 뒤 다시 읽습니다";
const NO_SERIAL_TIP = "Web Serial 은 Chrome·Edge 에서만 된다";
const UPDATE_TIP = "빌드한 .bin 파일 (FW/main/build/Debug/Morvex-MAIN.bin)";
const INITIAL_FIVE_V: readonly boolean[] = [true, true, false, true];

/** A DI button's text: its actions' display texts in order, leaving out `none`. */
function diRowText(row: DiRow): string {
  const parts = [row.mon, row.km].filter((action) => action.verb !== "none").map(describeAction);
  return parts.length > 0 ? parts.join(" → ") : "동작 없음";
}

function sameSettings(a: BoardConfig, b: BoardConfig): boolean {
  const left = configToMap(a);
  const right = configToMap(b);
  return settingKeys.every((key) => left.get(key) === right.get(key));
}

/** The demo device and the connection around it, made once for the screen's whole life. */
function makeScreenDevices(): { demo: FakeDevice; connection: DeviceConnection } {
  const demo = new FakeDevice();
  return { demo, connection: new DeviceConnection({ demo, connectDevice: () => connectDevice() }) };
}

function SwitchStateView({ st }: { st: SwitchState }) {
  return (
    <>
      <span className="k">A</span>
      <PcBadge pc={st.a} /> <span className="k">B</span>
      <PcBadge pc={st.b} />
      <span className="k">KM</span>
      {st.km.mode === "follow" ? (
        followCaption(st.km.mon)
      ) : (
        <>
          <PcBadge pc={st.km.pc} /> 직접
        </>
      )}
    </>
  );
}

function StatusPill({ state }: { state: ConnectionState }) {
  const { headerError, updateProgress } = state;
  return (
    <p className={headerError ? "now err" : "now"} aria-live="polite">
      {headerError ? (
        <>
          오류 <code>{headerError}</code>
        </>
      ) : updateProgress ? (
        UPDATE_NOTICE
      ) : (
        <SwitchStateView st={state.active.st} />
      )}
    </p>
  );
}

function ConnectionArea({ state, connection }: { state: ConnectionState; connection: DeviceConnection }) {
  const fileInput = useRef<HTMLInputElement>(null);

  const onFileChosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Emptied so that choosing the same file again starts another update.
    event.target.value = "";
    if (!file) return;
    void updateFirmware(connection, file, {
      confirm: (text) => window.confirm(text),
      connectDevice: (port) => connectDevice(port),
    });
  };

  if (state.connected) {
    return (
      <div className="conn">
        <span className="muted">
          실제 장치 · 펌웨어 <b>{state.firmwareText || "?"}</b>
        </span>
        <button
          className="btn"
          title={UPDATE_TIP}
          disabled={state.updateRunning}
          onClick={() => fileInput.current?.click()}
        >
          펌웨어 업데이트
        </button>
        <input ref={fileInput} type="file" accept=".bin" hidden onChange={onFileChosen} />
        <button className="btn" disabled={state.updateRunning} onClick={() => void connection.disconnect()}>
          연결 끊기
        </button>
      </div>
    );
  }
  if (state.updateProgress) {
    return (
      <div className="conn">
        <span className="muted" aria-live="polite">
          펌웨어 업데이트: {state.updateProgress}
        </span>
      </div>
    );
  }
  if (serialAvailable) {
    return (
      <div className="conn">
        <span className="muted">데모(가짜 장치)</span>{" "}
        <button className="btn" onClick={() => void connection.connect()}>
          장치 연결
        </button>
      </div>
    );
  }
  return (
    <div className="conn">
      <span className="muted" title={NO_SERIAL_TIP}>
        데모(가짜 장치)
      </span>
    </div>
  );
}

function TestPanel({
  state,
  connection,
  lamps,
}: {
  state: ConnectionState;
  connection: DeviceConnection;
  lamps: readonly boolean[];
}) {
  return (
    <section className="try">
      <h3>
        눌러 보기 <small>DI 입력을 누르면 노선도가 바뀌고, DO 출력이 켜집니다</small>
      </h3>
      <div className="di">
        {state.active.ram.di.map((row, index) => (
          <button key={index} onClick={() => void connection.runDiRow(index)}>
            <b>DI{index + 1}</b>
            <span>{diRowText(row)}</span>
          </button>
        ))}
      </div>
      <div className="do">
        {lamps.map((on, index) => (
          <div key={index} className={on ? "lamp on" : "lamp"}>
            <span aria-hidden="true" />
            <b>DO{index + 1}</b>
            <small>{on ? "켜짐" : "꺼짐"}</small>
          </div>
        ))}
      </div>
    </section>
  );
}

interface SimulationProps {
  state: ConnectionState;
  fiveV: readonly boolean[];
  setSimulated: (pc: number, on: boolean) => void;
}

function SimulationAndLog({ state, fiveV, setSimulated }: SimulationProps) {
  const connected = state.connected !== null;
  return (
    <details className="more">
      <summary>시뮬레이션 · 통신 로그</summary>
      <h3>PC HDMI +5V 감지</h3>
      <div className="fivev">
        {fiveV.map((on, index) => (
          <label key={index}>
            <input
              type="checkbox"
              checked={on}
              disabled={connected}
              onChange={(event) => setSimulated(index, event.target.checked)}
            />
            <PcBadge pc={index + 1} /> PC{index + 1}
          </label>
        ))}
      </div>
      <h3>통신 로그</h3>
      <div className="log">
        {state.log.map((line, index) => (
          <div key={index}>{line}</div>
        ))}
      </div>
    </details>
  );
}

// The screen redraws on every change of the connection's state, each percent
// of a firmware update among them; the map, the editor and the panel redraw
// only when their own inputs change, so that such a step stays cheap.
const MemoizedRouteMap = memo(RouteMap);

// The first frame shows the screen without the route map, whose stage and
// texts' fonts took most of the time to it, and without the right column
// where that sits below the left one, out of the first frame's sight; both
// are drawn right after. The map's place keeps the wide drawing's shape,
// shrunk to fit, meanwhile.
const SINGLE_COLUMN = "(max-width: 1400px)"; // the style sheet's one-column layout
const mapPlace = { aspectRatio: `${wide.width} / ${wide.height}`, maxWidth: wide.width } as const;
const MemoizedSettingsEditor = memo(SettingsEditor);
const MemoizedFilesAndDevicePanel = memo(FilesAndDevicePanel);

export function App() {
  const [{ demo, connection: made }] = useState(makeScreenDevices);
  const { connection, state } = useConnection(() => made);
  const [cfg, setCfg] = useState<BoardConfig>(exampleConfig);
  const [simulatedFiveV, setSimulatedFiveV] = useState<readonly boolean[]>(INITIAL_FIVE_V);
  const [tab, setTab] = useState<TabId>("set");
  const painted = useFirstPaintDone();
  const rightShown = painted || !matchMedia(SINGLE_COLUMN).matches;

  const { active, connected } = state;
  const mapFiveV: readonly boolean[] = connected ? connected.fiveV : simulatedFiveV;
  const lamps: readonly boolean[] = connected
    ? connected.doOn
    : computeOutputs(demo.st, demo.ram, { fiveV: simulatedFiveV, fault: false });

  const clickPc = useCallback((pc: number) => void connection.clickPc(pc), [connection]);
  const clickMonitor = useCallback((monitor: Monitor) => void connection.clickMonitor(monitor), [connection]);

  const setSimulated = (index: number, on: boolean) =>
    setSimulatedFiveV((flags) => flags.map((flag, i) => (i === index ? on : flag)));

  // The question protects edits that the active device does not have yet.
  const loadPreset = (preset: BoardConfig) => {
    if (sameSettings(cfg, active.ram) || window.confirm(PRESET_CONFIRM)) setCfg(preset);
  };

  return (
    <div className="app">
      <header className="top">
        <h1>
          <img className="logo" src={logoUrl} alt="QUORVEL" />
          Morvex <span>설정 도구</span>
        </h1>
        <StatusPill state={state} />
        <ConnectionArea state={state} connection={connection} />
        <div id="top-write" />
      </header>
      <div id="top-msg" className="topmsg" />
      <main>
        <div className="left">
          <h2>
            노선도 <small>PC를 누르면 그 PC로 전환, 역을 누르면 다음 PC로</small>
          </h2>
          <div className="map">
            {painted ? (
              <MemoizedRouteMap
                st={active.st}
                cfg={active.ram}
                fiveV={mapFiveV}
                onPcClick={clickPc}
                onMonClick={clickMonitor}
              />
            ) : (
              <div style={mapPlace} />
            )}
          </div>
          <TestPanel state={state} connection={connection} lamps={lamps} />
          <SimulationAndLog
            state={state}
            fiveV={connected ? connected.fiveV : simulatedFiveV}
            setSimulated={setSimulated}
          />
        </div>
        <div className="right" hidden={!rightShown}>
          <div className="tabs" role="tablist">
            {tabs.map(({ id, label }) => (
              <button
                key={id}
                role="tab"
                aria-selected={tab === id}
                className={tab === id ? "on" : undefined}
                onClick={() => setTab(id)}
              >
                {label}
              </button>
            ))}
          </div>
          <div role="tabpanel" hidden={tab !== "set"}>
            <div className="edit-head">
              <span className="muted">불러오기</span>
              <button className="btn" onClick={() => loadPreset(defaultConfig())}>
                기본값
              </button>
              <button className="btn" onClick={() => loadPreset(exampleConfig())}>
                예시 4.8절
              </button>
            </div>
            <MemoizedSettingsEditor cfg={cfg} onChange={setCfg} />
          </div>
          <MemoizedFilesAndDevicePanel
            tab={tab}
            cfg={cfg}
            setCfg={setCfg}
            device={active}
            fake={connected ? undefined : demo}
          />
        </div>
      </main>
    </div>
  );
}
