// The board's client against the simulated board, over a plain byte link.
import { afterEach, describe, expect, it, vi } from "vitest";
import { DeviceClient, writeConfigToDevice, type LineLink } from "../../page/device/protocol.ts";
import { configToMap, exampleConfig, parseAction } from "../../page/model/settings.ts";
import { BoardSimulator, LineAssembler } from "./boardSim.ts";

function simLink(sim: BoardSimulator): LineLink {
  const assembler = new LineAssembler();
  const link: LineLink = {
    onLine: () => {},
    onClosed: () => {},
    async write(text) {
      sim.write(new TextEncoder().encode(text + "\n"));
    },
    async close() {
      sim.close();
    },
  };
  sim.onData((bytes) => {
    for (const line of assembler.take(bytes)) link.onLine(line);
  });
  sim.onHangUp(() => link.onClosed("읽기 끝남"));
  return link;
}

function connect() {
  const sim = new BoardSimulator();
  sim.open({ baud: 115200, even: false });
  const client = new DeviceClient(simLink(sim));
  const logs: string[] = [];
  const lost: string[] = [];
  client.log = (text) => logs.push(text);
  client.onLost = (reason) => lost.push(reason);
  return { sim, client, logs, lost };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("writeConfigToDevice against the board", () => {
  it("sends config, the differing sets, save and two reads, then verifies", async () => {
    const { sim, client, logs } = connect();
    const map = configToMap(exampleConfig());
    map.set("do2", "pc_shown:2:inv").set("video.lock_b", "3");
    const result = await writeConfigToDevice(client, map);
    expect(sim.received).toEqual([
      "config",
      "set do2 pc_shown:2:inv",
      "set video.lock_b 3",
      "save",
      "config",
      "config",
    ]);
    expect(result).toEqual({ written: ["do2", "video.lock_b"], verified: true });
    expect(sim.device.eeprom.lockB).toBe(3);
    expect(client.ram.lockB).toBe(3);
    expect(logs).toEqual(["> set do2 pc_shown:2:inv", "> set video.lock_b 3", "> save"]);
  });

  it("still saves when nothing differs", async () => {
    const { sim, client } = connect();
    const result = await writeConfigToDevice(client, configToMap(exampleConfig()));
    expect(sim.received).toEqual(["config", "save", "config", "config"]);
    expect(result).toEqual({ written: [], verified: true });
  });

  it("stops at the third differing key when the board refuses it, and saves nothing", async () => {
    const { sim, client } = connect();
    const map = configToMap(exampleConfig());
    map.set("di2.km", "km_a").set("di3.km", "km_b").set("di4.km", "sel_a:1").set("do1", "off");
    const result = await writeConfigToDevice(client, map);
    expect(result).toEqual({
      written: ["di2.km", "di3.km"],
      failed: { key: "di4.km", error: "ERR badarg sel_a:1" },
      verified: false,
    });
    expect(sim.received).toEqual(["config", "set di2.km km_a", "set di3.km km_b", "set di4.km sel_a:1"]);
  });

  it("never lets a value with a line break reach the board", async () => {
    const { sim, client } = connect();
    const map = new Map([["di1.km", "km_a\nsave"]]);
    const result = await writeConfigToDevice(client, map);
    expect(result.failed?.key).toBe("di1.km");
    expect(sim.received).toEqual(["config"]);
  });
});

describe("the client on the board", () => {
  it("reads status and runs actions, with every reply line split into single bytes", async () => {
    const { sim, client, logs } = connect();
    sim.faults.chunkSize = 1;
    sim.fiveV = [false, true, false, true];
    await client.status();
    expect(client.fiveV).toEqual([false, true, false, true]);
    expect(await client.request("PC3", parseAction("sel_b:3")!)).toEqual({});
    expect(await client.request("PC3", parseAction("sel_a:3")!)).toEqual({ err: "locked_out" });
    expect(client.st).toEqual({ a: 1, b: 3, km: { mode: "follow", mon: "A" } });
    expect(logs).toEqual(["[PC3] sel_b:3 → OK A=1 B=3 KM=A", "[PC3] sel_a:3 → ERR locked_out"]);
  });

  it("logs a front-panel event and goes on with its command", async () => {
    const { sim, client, logs } = connect();
    let changes = 0;
    client.onChange = () => changes++;
    await sim.pressDi(1);
    const version = await client.version();
    expect(version).toBe("fw=0.1.0 proto=1 hw=Morvex");
    expect(logs).toEqual(["EVT DI1 A=1 B=3 KM=A"]);
    expect(changes).toBe(1);
  });

  it.each<[string, (sim: BoardSimulator) => void]>([
    ["a silent board", (sim) => (sim.faults.silent = (command) => command === "status")],
    ["a lost final line", (sim) => (sim.faults.dropLine = (line) => line.startsWith("OK A="))],
  ])("times out on %s and goes on with the next command", async (_name, fault) => {
    vi.useFakeTimers();
    const { sim, client } = connect();
    fault(sim);
    const status = client.status().catch((e: Error) => e.message);
    const io = client.io();
    await vi.advanceTimersByTimeAsync(1999);
    expect(sim.received).toEqual(["status"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await status).toBe("응답 없음: status");
    await io;
    expect(client.doOn).toEqual([true, false, false, false]);
    expect(sim.received).toEqual(["status", "io"]);
  });

  it("fails the pending command and reports the loss when the board hangs up", async () => {
    const { sim, client, lost } = connect();
    sim.faults.silent = true;
    const status = client.status().catch((e: Error) => e.message);
    await sim.idle();
    sim.hangUp();
    expect(await status).toBe("포트가 사라짐: 읽기 끝남");
    expect(lost).toEqual(["읽기 끝남"]);
  });

  it("sends nothing after the board has gone into its bootloader", async () => {
    const { sim, client } = connect();
    const poll = client.status();
    await client.enterBootloader();
    await poll;
    await expect(client.io()).rejects.toThrow();
    expect(sim.received).toEqual(["status", "bootloader"]);
    expect(sim.garbageBytes).toBe(0);
  });
});
