// Test harness for the connection hook on the harness page: a screen that shows the
// connection's state and offers its two buttons, on a board simulator reached
// through the fake host bridge. Tests reach the simulator through
// window.__connectionHarness.
import { FakeDevice } from "../../page/model/demo.ts";
import { DeviceConnection } from "../../page/device/connection.ts";
import { createSerialAccess } from "../../page/device/serial.ts";
import { useConnection } from "../../page/screens/useConnection.ts";
import { BoardSimulator } from "../sim/boardSim.ts";
import { FakeHost } from "../sim/fakeHost.ts";

declare global {
  interface Window {
    __connectionHarness: { sim: BoardSimulator; made: number };
  }
}

const sim = new BoardSimulator();
const access = createSerialAccess({ host: new FakeHost(sim).bridge, serial: null });
window.__connectionHarness = { sim, made: 0 };

function makeConnection(): DeviceConnection {
  window.__connectionHarness.made++;
  return new DeviceConnection({ demo: new FakeDevice(), connectDevice: () => access.connectDevice() });
}

export function ConnectionHarness() {
  const { connection, state } = useConnection(makeConnection);
  return (
    <div>
      <p className="now">{state.headerError || `A=${state.active.st.a} B=${state.active.st.b}`}</p>
      <p className="fw">{state.connected ? "펌웨어 " + state.firmwareText : "데모"}</p>
      <p className="redraws">{state.redraws}</p>
      <button onClick={() => void connection.connect()}>장치 연결</button>
      <button onClick={() => void connection.disconnect()}>연결 끊기</button>
      <div className="log">
        {state.log.map((line, i) => (
          <div key={i}>{line}</div>
        ))}
      </div>
    </div>
  );
}
