import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hostHarness, serialHarnesses, type SerialHarness } from "../../tests/sim/serialHarness.ts";
import { FakeDevice } from "../model/demo.ts";
import { exampleConfig, type Action } from "../model/settings.ts";
import {
  DeviceConnection,
  FIRST_LOG_LINE,
  NO_RESPONSE,
  firmwareTextOf,
  lossMessage,
} from "./connection.ts";
import type { DeviceClient } from "./protocol.ts";

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

const NO_ANSWER_LOSS =
  "장치 연결이 끊겼습니다 — 장치가 응답하지 않습니다(펌웨어가 멈췄거나 보드에 문제). 확인한 뒤 다시 연결하세요";
const CABLE_LOSS = "장치 연결이 끊겼습니다 — USB 케이블이 빠졌거나 보드 전원이 꺼졌습니다. 확인한 뒤 다시 연결하세요";

function demoConnection(demo = new FakeDevice()) {
  return new DeviceConnection({ demo, connectDevice: () => Promise.reject(new Error("no board")) });
}

function harnessConnection(harness: SerialHarness) {
  const demo = new FakeDevice();
  const connection = new DeviceConnection({ demo, connectDevice: () => harness.access.connectDevice() });
  return { demo, connection };
}

/** Connects through the harness and gives the connection with its client. */
async function connectedThrough(harness: SerialHarness) {
  const { demo, connection } = harnessConnection(harness);
  const connecting = connection.connect();
  await settle(250);
  await connecting;
  const client = connection.connected;
  if (!client) throw new Error("not connected: " + connection.state.headerError);
  return { demo, connection, client };
}

/** Everything the page wrote to the board, as text. */
function wireText(harness: SerialHarness) {
  let text = "";
  const write = harness.sim.write.bind(harness.sim);
  vi.spyOn(harness.sim, "write").mockImplementation((bytes) => {
    text += new TextDecoder().decode(bytes);
    write(bytes);
  });
  return () => text;
}

const commandsSent = (harness: SerialHarness, command: string) => harness.sim.received.filter((c) => c === command).length;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("screen state", () => {
  it("starts on the demo device with its first log line and routes the demo's callbacks", () => {
    const demo = new FakeDevice();
    const connection = demoConnection(demo);
    expect(connection.state).toMatchObject({
      active: demo,
      connected: null,
      log: [FIRST_LOG_LINE],
      headerError: "",
      firmwareText: "",
      updateProgress: "",
      updateRunning: false,
    });
    demo.log("> config");
    demo.onChange();
    expect(connection.state.log[0]).toBe("> config");
    expect(connection.state.redraws).toBe(1);
  });

  it("keeps the 16 newest log lines, newest first; a line with a line break is one entry", () => {
    const connection = demoConnection();
    for (let i = 2; i <= 16; i++) connection.log("line " + i);
    connection.log("a\nb");
    expect(connection.state.log).toHaveLength(16);
    expect(connection.state.log[0]).toBe("a\nb");
    expect(connection.state.log[15]).toBe("line 2");
  });

  it("tells each change to its listeners with a new state record", () => {
    const connection = demoConnection();
    const before = connection.getState();
    const listener = vi.fn();
    const stop = connection.subscribe(listener);
    connection.setHeaderError("x");
    stop();
    connection.setHeaderError("y");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(connection.getState()).not.toBe(before);
    expect(before.headerError).toBe("");
  });

  it.each([
    ["fw=0.1.0-demo proto=1 hw=Morvex", "0.1.0-demo"],
    ["proto=1 hw=Morvex fw=2.0", "2.0"],
    ["Morvex 1.2", "Morvex 1.2"],
    ["", ""],
  ])("takes the firmware text of %j as %j", (reply, text) => {
    expect(firmwareTextOf(reply)).toBe(text);
  });

  it.each([
    [NO_RESPONSE, NO_ANSWER_LOSS],
    ["Input/output error", CABLE_LOSS],
    ["읽기 끝남", CABLE_LOSS],
  ])("words the loss for the reason %j", (reason, message) => {
    expect(lossMessage(reason)).toBe(message);
  });
});

describe("actions on the active device", () => {
  it("refuses a PC click while a monitor is locked, sending nothing and keeping the header error", async () => {
    const demo = new FakeDevice();
    const connection = demoConnection(demo);
    const request = vi.spyOn(demo, "request");
    connection.setHeaderError("earlier");
    await connection.clickPc(2);
    expect(request).not.toHaveBeenCalled();
    expect(connection.state.log[0]).toBe(
      "[핫키 2] 선택 불가 — 고정된 모니터가 있어 KM 기준 선택은 결과를 보장할 수 없음",
    );
    expect(connection.state.headerError).toBe("earlier");
  });

  it("sends a monitor click on a locked monitor and shows the refusal code", async () => {
    const connection = demoConnection();
    await connection.clickMonitor("A");
    expect(connection.state.headerError).toBe("locked_out");
    await connection.clickMonitor("B");
    expect(connection.state.headerError).toBe("");
    expect(connection.state.active.st.b).toBe(3);
  });

  const act = (verb: Action["verb"], arg = 0): Action => ({ verb, arg });
  it.each([
    ["its monitor action fails: the KM action is not sent", { mon: act("sel_a", 2), km: act("km_pc", 3) }, ["DI1 모니터"], "locked_out"],
    ["both succeed", { mon: act("sel_b", 3), km: act("km_pc", 3) }, ["DI1 모니터", "DI1 KM"], ""],
    ["it has only a KM action", { mon: act("none"), km: act("km_cycle", 0) }, ["DI1 KM"], "badarg"],
    ["both actions are none: nothing is sent and the error is cleared", { mon: act("none"), km: act("none") }, [], ""],
  ])("runs a DI row when %s", async (_, row, labels, headerError) => {
    const demo = new FakeDevice();
    demo.ram = { ...exampleConfig(), di: [row, ...exampleConfig().di.slice(1)] };
    const connection = demoConnection(demo);
    const request = vi.spyOn(demo, "request");
    connection.setHeaderError("earlier");
    await connection.runDiRow(0);
    expect(request.mock.calls.map(([label]) => label)).toEqual(labels);
    expect(connection.state.headerError).toBe(headerError);
  });
});

describe.each(serialHarnesses)("a board through the $setting", ({ make }) => {
  it("connects: firmware text, log line, header error cleared, then one settings read and polling", async () => {
    const harness = make();
    const { connection } = harnessConnection(harness);
    connection.setHeaderError("earlier");
    const connecting = connection.connect();
    await settle(250);
    await connecting;
    expect(connection.state).toMatchObject({
      firmwareText: "0.1.0",
      headerError: "",
      log: ["장치 연결: fw=0.1.0 proto=1 hw=Morvex", FIRST_LOG_LINE],
    });
    expect(connection.state.active).toBe(connection.connected);
    await settle(1000);
    expect(harness.sim.received).toEqual(["version", "config", "status", "io", "status", "io"]);
    expect(connection.connected!.fiveV).toEqual([true, true, false, false]);
  });

  it("gives the port back when the version read fails, so the next attempt works", async () => {
    const harness = make();
    const { demo, connection } = harnessConnection(harness);
    harness.sim.faults.silent = true;
    const connecting = connection.connect();
    await settle(2300);
    await connecting;
    expect(connection.state).toMatchObject({ headerError: "응답 없음: version", active: demo, log: [FIRST_LOG_LINE] });
    await settle(100);
    expect(harness.portOpen()).toBe(false);
    harness.sim.faults.silent = false;
    const again = connection.connect();
    await settle(250);
    await again;
    expect(connection.state.headerError).toBe("");
    expect(connection.connected).not.toBeNull();
  });

  it("reports a loss on the fourth failed poll in a row, once", async () => {
    const harness = make();
    const { demo, connection } = await connectedThrough(harness);
    harness.sim.faults.silent = (command) => command === "status";
    await settle(8000);
    expect(connection.connected).not.toBeNull();
    await settle(1000);
    expect(connection.state).toMatchObject({ headerError: NO_ANSWER_LOSS, firmwareText: "", active: demo });
    expect(connection.state.log[0]).toBe("연결 끊김: " + NO_RESPONSE);
    await settle(20000);
    expect(connection.state.log.filter((line) => line.startsWith("연결 끊김"))).toHaveLength(1);
    expect(harness.portOpen()).toBe(false);
  });

  it("forgets three failed polls once one succeeds", async () => {
    const harness = make();
    const { connection } = await connectedThrough(harness);
    let unanswered = 3;
    harness.sim.faults.silent = (command) => command === "status" && unanswered-- > 0;
    await settle(30000);
    expect(connection.connected).not.toBeNull();
    expect(connection.state.headerError).toBe("");
  });

  it("reports the end of the link with the cable cause and the link's own text", async () => {
    const harness = make();
    const { demo, connection } = await connectedThrough(harness);
    harness.sim.hangUp();
    await settle(50);
    expect(connection.state).toMatchObject({ headerError: CABLE_LOSS, active: demo, connected: null });
    expect(connection.state.log[0]).toBe("연결 끊김: " + harness.hangUpReason);
    expect(harness.portOpen()).toBe(false);
    await settle(10000);
    expect(connection.state.log.filter((line) => line.startsWith("연결 끊김"))).toHaveLength(1);
  });

  it("disconnects: log line, firmware text emptied, header error kept, no more polls", async () => {
    const harness = make();
    const { demo, connection } = await connectedThrough(harness);
    connection.setHeaderError("earlier");
    const disconnecting = connection.disconnect();
    await settle(50);
    await disconnecting;
    expect(connection.state).toMatchObject({ active: demo, connected: null, firmwareText: "", headerError: "earlier" });
    expect(connection.state.log[0]).toBe("장치 연결 끊음 (가짜 장치로)");
    expect(harness.portOpen()).toBe(false);
    const polls = commandsSent(harness, "status");
    await settle(3000);
    expect(commandsSent(harness, "status")).toBe(polls);
  });

  it("raises no loss while a slow close of a silent board is under way", async () => {
    const harness = make();
    const { connection, client } = await connectedThrough(harness);
    harness.sim.faults.silent = true;
    await settle(600);
    const close = client.close.bind(client);
    client.close = () => new Promise((resolve) => setTimeout(resolve, 15000)).then(close);
    const disconnecting = connection.disconnect();
    await settle(16000);
    await disconnecting;
    expect(connection.state.headerError).toBe("");
    expect(connection.state.log[0]).toBe("장치 연결 끊음 (가짜 장치로)");
    expect(connection.state.log.some((line) => line.startsWith("연결 끊김"))).toBe(false);
  });

  it("sends no poll once paused, not even the io behind a status in flight, so \"bootloader\" stays last", async () => {
    const harness = make();
    const { connection, client } = await connectedThrough(harness);
    const sent = wireText(harness);
    // The update starts while the tick's status is still on the wire.
    const status = client.status.bind(client);
    vi.spyOn(client, "status").mockImplementationOnce(() => {
      const polled = status();
      connection.pausePolling();
      return polled;
    });
    await settle(600);
    expect(sent()).toBe("status\n");
    const entering = client.enterBootloader();
    await settle(3000);
    await entering;
    expect(sent()).toBe("status\nbootloader\n");
  });

  it("resumes polling where it was paused when the bootloader command fails", async () => {
    const harness = make();
    const { connection, client } = await connectedThrough(harness);
    harness.sim.faults.errorReply = (command) => (command === "bootloader" ? "ERR busy" : undefined);
    connection.pausePolling();
    const entering = client.enterBootloader().catch((failure: Error) => failure.message);
    await settle(50);
    expect(await entering).toBe("ERR busy");
    const polls = commandsSent(harness, "status");
    await settle(2000);
    expect(commandsSent(harness, "status")).toBe(polls);
    connection.resumePolling();
    await settle(1100);
    expect(commandsSent(harness, "status")).toBe(polls + 2);
  });
});

describe("a connected board", () => {
  it("shows a failed first settings read and goes on polling", async () => {
    const harness = hostHarness();
    harness.sim.faults.errorReply = (command) => (command === "config" ? "ERR busy" : undefined);
    const { connection } = await connectedThrough(harness);
    await settle(600);
    expect(connection.state.headerError).toBe("ERR busy");
    expect(connection.connected).not.toBeNull();
    expect(commandsSent(harness, "status")).toBe(1);
  });

  it("passes the host's refusal on unchanged as the header error and logs nothing", async () => {
    const harness = hostHarness();
    await harness.host!.bridge.invoke("serial_open", { path: "/dev/ttyUSB0", baud: 115200, even: false });
    const { demo, connection } = harnessConnection(harness);
    await connection.connect();
    expect(connection.state).toMatchObject({ headerError: "이미 열린 포트가 있음", active: demo, log: [FIRST_LOG_LINE] });
  });

  it("logs a failed close on disconnect and goes back to the demo all the same", async () => {
    const { demo, connection, client } = await connectedThrough(hostHarness());
    client.close = () => Promise.reject(new Error("busy"));
    await connection.disconnect();
    expect(connection.state.log[0]).toBe("포트를 닫지 못함: busy. 탭을 닫으면 풀린다");
    expect(connection.state.active).toBe(demo);
  });

  it("ignores a second loss report for the same client and one for a client that is not connected", async () => {
    const { connection, client } = await connectedThrough(hostHarness());
    connection.handleLoss({} as DeviceClient, "other");
    expect(connection.connected).toBe(client);
    connection.handleLoss(client, "gone");
    connection.handleLoss(client, NO_RESPONSE);
    expect(connection.state.log.filter((line) => line.startsWith("연결 끊김"))).toEqual(["연결 끊김: gone"]);
    expect(connection.state.headerError).toBe(CABLE_LOSS);
  });

  it("keeps the connection while an update runs", async () => {
    const { connection, client } = await connectedThrough(hostHarness());
    connection.updateRunning = true;
    await connection.disconnect();
    expect(connection.connected).toBe(client);
    connection.updateRunning = false;
    const disconnecting = connection.disconnect();
    await settle(50);
    await disconnecting;
    expect(connection.connected).toBeNull();
  });

  it("stops polling while the screen is away and starts it again when it is back", async () => {
    const harness = hostHarness();
    const { connection } = await connectedThrough(harness);
    connection.detach();
    const polls = commandsSent(harness, "status");
    await settle(2000);
    expect(commandsSent(harness, "status")).toBe(polls);
    connection.attach();
    await settle(600);
    expect(commandsSent(harness, "status")).toBe(polls + 1);
  });

  it("lets an action that was waiting on a lost client still log and set the header error", async () => {
    const harness = hostHarness();
    const { connection } = await connectedThrough(harness);
    harness.sim.faults.silent = true;
    const clicking = connection.clickMonitor("B");
    await settle(10);
    harness.sim.hangUp();
    await settle(10);
    await clicking;
    expect(connection.state.log.slice(0, 2)).toEqual([
      "[모니터 B 클릭] cycle_b:1234 → ERR 포트가 사라짐: Input/output error",
      "연결 끊김: Input/output error",
    ]);
    expect(connection.state.headerError).toBe("포트가 사라짐: Input/output error");
  });

  it("makes an adopted client the connected device, with its own settings read, polling and loss routing", async () => {
    const harness = hostHarness();
    const { demo, connection } = harnessConnection(harness);
    const connecting = harness.access.connectDevice();
    await settle(200);
    const client = await connecting;
    connection.adopt(client);
    await settle(600);
    expect(harness.sim.received).toEqual(["config", "status", "io"]);
    harness.sim.hangUp();
    await settle(50);
    expect(connection.state).toMatchObject({ active: demo, headerError: CABLE_LOSS });
  });
});
