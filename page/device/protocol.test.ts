import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeDevice } from "../model/demo.ts";
import { configToMap, exampleConfig, parseAction } from "../model/settings.ts";
import { DeviceError, initialSwitchState, type SwitchState } from "../model/switch.ts";
import { DeviceClient, writeConfigToDevice, type LineLink } from "./protocol.ts";

/** A link whose far end the test plays by hand. */
class FakeLink implements LineLink {
  written: string[] = [];
  closes = 0;
  onLine: (line: string) => void = () => {};
  onClosed: (reason: string) => void = () => {};
  writeOutcome: () => Promise<void> = () => Promise.resolve();

  write(text: string): Promise<void> {
    this.written.push(text);
    return this.writeOutcome();
  }

  async close(): Promise<void> {
    this.closes++;
  }

  send(...lines: string[]): void {
    for (const line of lines) this.onLine(line);
  }
}

const flush = () => vi.advanceTimersByTimeAsync(0);

function setup() {
  const link = new FakeLink();
  const client = new DeviceClient(link);
  const logs: string[] = [];
  let changes = 0;
  const lost: string[] = [];
  client.log = (text) => logs.push(text);
  client.onChange = () => changes++;
  client.onLost = (reason) => lost.push(reason);
  return { link, client, logs, lost, changes: () => changes };
}

/** Settles a promise into a plain record so that tests can look at it synchronously. */
function track<T>(promise: Promise<T>) {
  const out: { value?: T; error?: unknown; settled: boolean } = { settled: false };
  promise.then(
    (value) => Object.assign(out, { value, settled: true }),
    (error: unknown) => Object.assign(out, { error, settled: true }),
  );
  return out;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("line handling", () => {
  it.each<[string, string, string[], { reply?: string[]; error?: string; logs: string[]; changes: number }]>([
    ["drops the echo", "version", ["version", "OK fw=1"], { reply: ["OK fw=1"], logs: [], changes: 0 }],
    ["works without an echo", "version", ["OK"], { reply: ["OK"], logs: [], changes: 0 }],
    ["trims and skips empty lines", "io", ["  io\r", " \t", "\u00a0OK DI=1 \r"], { reply: ["OK DI=1"], logs: [], changes: 0 }],
    ["keeps reply lines before the final one", "config", ["a=1", "Morvex 1", "OK"], { reply: ["a=1", "Morvex 1", "OK"], logs: [], changes: 0 }],
    ["logs an event line and leaves it out of the reply", "status", ["EVT DI1 A=2", "OK"], { reply: ["OK"], logs: ["EVT DI1 A=2"], changes: 1 }],
    ["ends on a line that merely begins with OK", "save", ["OKAY"], { reply: ["OKAY"], logs: [], changes: 0 }],
    ["fails on ERROR with code and text", "save", ["ERROR bad thing"], { error: "ERR bad thing", logs: [], changes: 0 }],
    // The echo is compared with the text as sent, so a trailing space never matches.
    ["takes the echo of a command ending in a space as a reply line", "set di1.mon ", ["set di1.mon", "ERR badarg"], { error: "ERR badarg", logs: [], changes: 0 }],
  ])("%s", async (_name, command, lines, expected) => {
    const { link, client, logs, changes } = setup();
    const result = track(client.cmd(command));
    await flush();
    link.send(...lines);
    await flush();
    expect(result.settled).toBe(true);
    if (expected.reply) expect(result.value).toEqual(expected.reply);
    if (expected.error) expect((result.error as Error).message).toBe(expected.error);
    expect(logs).toEqual(expected.logs);
    expect(changes()).toBe(expected.changes);
  });

  it("drops the banner and logs other lines while no command is pending", () => {
    const { link, logs, changes } = setup();
    link.send("Morvex KVM fw=1", "hello", "   ", "EVT boot");
    expect(logs).toEqual(["hello", "EVT boot"]);
    expect(changes()).toBe(1);
  });

  it("takes a late reply as the reply of the command pending at that moment", async () => {
    const { link, client, logs } = setup();
    const first = track(client.cmd("status"));
    const second = track(client.cmd("io"));
    await vi.advanceTimersByTimeAsync(2000);
    expect((first.error as Error).message).toBe("응답 없음: status");
    link.send("status", "OK A=1 B=2");
    await flush();
    expect(second.value).toEqual(["status", "OK A=1 B=2"]);
    link.send("OK late");
    expect(logs).toEqual(["OK late"]);
  });
});

describe("error final lines", () => {
  it.each([
    ["ERR badarg", "badarg", "ERR badarg"],
    ["ERR locked_out monitor A is locked", "locked_out", "ERR locked_out monitor A is locked"],
    // No code at all must still read as a failure with a code to show.
    ["ERR", "unknown", "ERR unknown"],
    ["ERR  spare text", "unknown", "ERR unknown spare text"],
  ])("%s gives code %s", async (line, code, message) => {
    const { link, client } = setup();
    const result = track(client.cmd("save"));
    await flush();
    link.send(line);
    await flush();
    expect(result.error).toBeInstanceOf(DeviceError);
    expect((result.error as DeviceError).code).toBe(code);
    expect((result.error as DeviceError).message).toBe(message);
  });
});

describe("the command queue", () => {
  it("writes each command only after the one before it has ended, in call order", async () => {
    const { link, client } = setup();
    const results = ["status", "io", "version"].map((c) => track(client.cmd(c)));
    await flush();
    expect(link.written).toEqual(["status"]);
    link.send("OK");
    await flush();
    expect(link.written).toEqual(["status", "io"]);
    link.send("ERR busy");
    await flush();
    expect(link.written).toEqual(["status", "io", "version"]);
    link.send("OK v");
    await flush();
    expect(results.map((r) => r.error === undefined)).toEqual([true, false, true]);
  });

  it("times out each command 2 s after its own start, save after 3 s", async () => {
    const { link, client } = setup();
    const set = track(client.set("di1.mon", "sel_a:1"));
    const save = track(client.cmd("save", 3000));
    await vi.advanceTimersByTimeAsync(1999);
    expect(set.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((set.error as Error).message).toBe("응답 없음: set di1.mon sel_a:1");
    expect(link.written).toEqual(["set di1.mon sel_a:1", "save"]);
    await vi.advanceTimersByTimeAsync(2999);
    expect(save.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((save.error as Error).message).toBe("응답 없음: save");
  });

  it("uses 3 s for save() itself", async () => {
    const { client } = setup();
    const save = track(client.save());
    await vi.advanceTimersByTimeAsync(2999);
    expect(save.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((save.error as Error).message).toBe("응답 없음: save");
  });

  it("fails a command at once with its write failure, as it comes, and goes on", async () => {
    const { link, client } = setup();
    link.writeOutcome = () => Promise.reject("포트가 닫혀 있음");
    const first = track(client.cmd("status"));
    await flush();
    expect(first.error).toBe("포트가 닫혀 있음");
    link.writeOutcome = () => Promise.resolve();
    const second = track(client.cmd("io"));
    await flush();
    link.send("OK");
    await flush();
    expect(second.value).toEqual(["OK"]);
  });

  it("lets a late write failure of an ended command leave the next command alone", async () => {
    const { link, client } = setup();
    let failLateWrite: (reason: unknown) => void = () => {};
    link.writeOutcome = () => new Promise((_resolve, reject) => (failLateWrite = reject));
    const first = track(client.cmd("status"));
    await vi.advanceTimersByTimeAsync(2000);
    expect(first.settled).toBe(true);
    link.writeOutcome = () => Promise.resolve();
    const second = track(client.cmd("io"));
    await flush();
    failLateWrite("late failure");
    await flush();
    expect(second.settled).toBe(false);
    expect(client.waiting?.cmd).toBe("io");
    link.send("OK DI=1");
    await flush();
    expect(second.value).toEqual(["OK DI=1"]);
    expect((first.error as Error).message).toBe("응답 없음: status");
  });

  it("settles a command once even when its write fails after its final line", async () => {
    const { link, client } = setup();
    let failWrite: (reason: unknown) => void = () => {};
    link.writeOutcome = () => new Promise((_resolve, reject) => (failWrite = reject));
    const first = track(client.cmd("version"));
    await flush();
    link.send("OK fw=1");
    await flush();
    const failFirstWrite = failWrite;
    link.writeOutcome = () => Promise.resolve();
    const second = track(client.cmd("io"));
    await flush();
    failFirstWrite("too late");
    await vi.advanceTimersByTimeAsync(1000);
    expect(first.value).toEqual(["OK fw=1"]);
    expect(second.settled).toBe(false);
    expect(client.waiting?.cmd).toBe("io");
  });

  it.each(["x\nsave", "x\rsave", "x\r\n"])("refuses a value holding a line break (%j) without writing", async (value) => {
    const { link, client } = setup();
    const result = track(client.set("di1.mon", value));
    await flush();
    expect(result.error).toBeInstanceOf(Error);
    expect(link.written).toEqual([]);
    const next = track(client.cmd("io"));
    await flush();
    link.send("OK");
    await flush();
    expect(next.value).toEqual(["OK"]);
  });
});

describe("link lost and close", () => {
  it("fails the pending command with the reason, then reports the loss", async () => {
    const { link, client, lost } = setup();
    const result = track(client.cmd("status"));
    await flush();
    link.onClosed("읽기 끝남");
    await flush();
    expect((result.error as Error).message).toBe("포트가 사라짐: 읽기 끝남");
    expect(client.waiting).toBeNull();
    expect(lost).toEqual(["읽기 끝남"]);
    link.onClosed("again");
    expect(lost).toEqual(["읽기 끝남", "again"]);
  });

  it("fails every command after the loss with the loss text, without writing it", async () => {
    const { link, client } = setup();
    const set = track(client.cmd("set do1 off"));
    const queued = track(client.cmd("config"));
    await flush();
    link.onClosed("장치가 제거됨");
    // The loss handling gives the writer back: a write now fails with the platform's text.
    link.writeOutcome = () => Promise.reject(new TypeError("This writable stream writer has been released"));
    const later = track(client.cmd("status"));
    await flush();
    for (const result of [set, queued, later]) {
      expect((result.error as Error).message).toBe("포트가 사라짐: 장치가 제거됨");
    }
    expect(link.written).toEqual(["set do1 off"]);
  });

  it("leaves a command pending at close to end by its time-out, without a loss", async () => {
    const { link, client, lost } = setup();
    const result = track(client.cmd("status"));
    await flush();
    await client.close();
    expect(link.closes).toBe(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(result.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((result.error as Error).message).toBe("응답 없음: status");
    expect(lost).toEqual([]);
  });
});

describe("bootloader", () => {
  it("writes nothing more once the board has acknowledged bootloader", async () => {
    const { link, client } = setup();
    const enter = track(client.enterBootloader());
    const queued = track(client.cmd("status"));
    await flush();
    link.send("bootloader", "OK");
    await flush();
    expect(enter.settled && enter.error === undefined).toBe(true);
    expect(queued.error).toBeInstanceOf(Error);
    await expect(client.status()).rejects.toThrow();
    expect(link.written).toEqual(["bootloader"]);
  });

  it("keeps talking when the board refuses bootloader", async () => {
    const { link, client } = setup();
    const enter = track(client.enterBootloader());
    await flush();
    link.send("ERR busy");
    await flush();
    expect(enter.error).toBeInstanceOf(DeviceError);
    track(client.cmd("status"));
    await flush();
    expect(link.written).toEqual(["bootloader", "status"]);
  });
});

/** Runs one operation against lines the test plays as the board. */
async function answer<T>(op: (c: DeviceClient) => Promise<T>, lines: string[], before?: (c: DeviceClient) => void) {
  const ctx = setup();
  before?.(ctx.client);
  const result = track(op(ctx.client));
  await flush();
  ctx.link.send(...lines);
  await flush();
  return { ...ctx, result };
}

describe("replies read into the client", () => {
  it.each([
    ["OK fw=0.1.0-demo proto=1 hw=Morvex", ["version", "OK fw=0.1.0-demo proto=1 hw=Morvex"], "fw=0.1.0-demo proto=1 hw=Morvex"],
    ["a bare OK", ["OK"], ""],
    ["only the last line", ["fw=9 proto=1", "OK"], ""],
  ])("version() from %s", async (_name, lines, text) => {
    const { result } = await answer((c) => c.version(), lines);
    expect(result.value).toBe(text);
  });

  it("status() reads the state, the flags and the fault, then calls onChange", async () => {
    const { client, result, changes } = await answer((c) => c.status(), [
      "status",
      "OK A=3 B=1 KM=PC4 5V=1101 LINK=0000 FAULT=none",
    ]);
    expect(client.st).toEqual({ a: 3, b: 1, km: { mode: "direct", pc: 4 } });
    expect(result.value).toEqual({ st: client.st });
    expect(client.fiveV).toEqual([true, true, false, true]);
    expect(client.link).toEqual([false, false, false, false]);
    expect(client.fault).toBe("none");
    expect(changes()).toBe(1);
  });

  const previous: SwitchState = { a: 4, b: 3, km: { mode: "follow", mon: "B" } };
  it.each<[string, SwitchState]>([
    ["OK A=5 B=1 KM=A", previous],
    ["OK A=2.5 B=1", previous],
    ["OK A=0x2 B=1", previous],
    ["OK A=+2 B=1", previous],
    ["OK A=02 B=1", previous],
    ["OK A=2", previous],
    ["OK A=2 B=2 KM=X", { a: 2, b: 2, km: { mode: "follow", mon: "A" } }],
    ["OK A=2 B=3 KM=PC5", { a: 2, b: 3, km: { mode: "follow", mon: "A" } }],
    ["OK B=3 A=2", { a: 2, b: 3, km: { mode: "follow", mon: "A" } }],
    ["OK A=2 B=3 KM=B", { a: 2, b: 3, km: { mode: "follow", mon: "B" } }],
    ["OK A=1 A=2 B=3 KM=PC1", { a: 2, b: 3, km: { mode: "direct", pc: 1 } }],
  ])("status %s", async (line, st) => {
    const { client } = await answer((c) => c.status(), [line], (c) => (c.st = previous));
    expect(client.st).toEqual(st);
  });

  it("status() without flags or fault reads all false and none", async () => {
    const { client } = await answer((c) => c.status(), ["OK A=1 B=2"], (c) => {
      c.fiveV = [true, true, true, true];
      c.fault = "overheat";
    });
    expect(client.fiveV).toEqual([false, false, false, false]);
    expect(client.fault).toBe("none");
  });

  it("io() reads DI and DO as flags, missing ones as false", async () => {
    const { client, changes } = await answer((c) => c.io(), ["OK DI=11"], (c) => (c.doOn = [true, true, true, true]));
    expect(client.di).toEqual([true, true, false, false]);
    expect(client.doOn).toEqual([false, false, false, false]);
    expect(changes()).toBe(1);
  });

  it("readConfig() gives every key=value line in order and keeps only known settings in ram", async () => {
    const { client, result, changes } = await answer((c) => c.readConfig(), [
      "config",
      "di1.mon=sel_a:1",
      "x=1=2",
      "=5",
      "hello",
      "video.lock_a=2",
      "di1.mon=cycle_b:23",
      "OK",
    ]);
    expect([...(result.value as Map<string, string>)]).toEqual([
      ["di1.mon", "cycle_b:23"],
      ["x", "1=2"],
      ["video.lock_a", "2"],
    ]);
    expect(client.ram.di[0]?.mon).toEqual({ verb: "cycle_b", arg: 6 });
    expect(client.ram.lockA).toBe(2);
    expect(client.configMap().get("video.lock_a")).toBe("2");
    expect(changes()).toBe(1);
  });

  it("set() logs only once the board has accepted it and leaves ram alone", async () => {
    const accepted = await answer((c) => c.set("video.lock_a", "1"), ["set video.lock_a 1", "OK"]);
    expect(accepted.logs).toEqual(["> set video.lock_a 1"]);
    expect(accepted.client.ram.lockA).toBe(0);
    const refused = await answer((c) => c.set("video.lock_a", "9"), ["ERR badarg 9"]);
    expect(refused.logs).toEqual([]);
    expect((refused.result.error as DeviceError).code).toBe("badarg");
  });

  it("save() logs and re-reads the settings; a failed re-read fails it", async () => {
    const { link, client, logs, result } = await answer((c) => c.save(), ["save", "OK"]);
    expect(logs).toEqual(["> save"]);
    expect(link.written).toEqual(["save", "config"]);
    link.send("ERR busy");
    await flush();
    expect((result.error as DeviceError).code).toBe("busy");
    expect(client.ram).toEqual(new DeviceClient(new FakeLink()).ram);
  });

  it("starts from the initial state and the defaults", () => {
    const { client } = setup();
    expect(client.st).toEqual(initialSwitchState());
    expect(client.fault).toBe("none");
    expect(client.configMap().get("di1.mon")).toBe("sel_a:1");
  });
});

describe("request", () => {
  const action = parseAction("sel_km:2")!;
  it.each<[string, string[], { err?: string; log: string; st?: SwitchState }]>([
    ["success", ["act sel_km:2", "OK A=2 B=1 KM=B"], { log: "[PC2] sel_km:2 → OK A=2 B=1 KM=B", st: { a: 2, b: 1, km: { mode: "follow", mon: "B" } } }],
    ["a reply without tokens", ["OK"], { log: "[PC2] sel_km:2 → OK A=? B=? KM=?" }],
    ["a refusal", ["ERR locked_out"], { err: "locked_out", log: "[PC2] sel_km:2 → ERR locked_out" }],
    ["a bare ERR", ["ERR"], { err: "unknown", log: "[PC2] sel_km:2 → ERR unknown" }],
  ])("on %s", async (_name, lines, expected) => {
    const { client, logs, result, changes } = await answer((c) => c.request("PC2", action), lines);
    expect(result.value).toEqual(expected.err ? { err: expected.err } : {});
    expect(logs).toEqual([expected.log]);
    expect(client.st).toEqual(expected.st ?? initialSwitchState());
    expect(changes()).toBe(expected.err ? 0 : 1);
  });

  it("gives the time-out text as err and never fails", async () => {
    const { client, logs } = setup();
    const result = track(client.request("DI1 모니터", action));
    await vi.advanceTimersByTimeAsync(2000);
    expect(result.value).toEqual({ err: "응답 없음: act sel_km:2" });
    expect(logs).toEqual(["[DI1 모니터] sel_km:2 → ERR 응답 없음: act sel_km:2"]);
  });

  it("gives the loss text as err when the link ends", async () => {
    const { link, client } = setup();
    const result = track(client.request("A", action));
    await flush();
    link.onClosed("USB 분리");
    await flush();
    expect(result.value).toEqual({ err: "포트가 사라짐: USB 분리" });
  });
});

describe("writeConfigToDevice on the demo device", () => {
  it("sends no set for an equal map, saves anyway and verifies", async () => {
    const device = new FakeDevice();
    const log: string[] = [];
    device.log = (text) => log.push(text.split("\n")[0]!);
    const result = await writeConfigToDevice(device, configToMap(exampleConfig()));
    expect(result).toEqual({ written: [], verified: true });
    expect(log).toEqual(["> config", "> save", "> config"]);
  });

  it("stops at the first refused key, unsaved", async () => {
    const device = new FakeDevice();
    const map = configToMap(exampleConfig());
    map.set("di1.km", "km_a").set("do1", "off").set("do2", "bogus").set("do3", "off");
    const result = await writeConfigToDevice(device, map);
    expect(result).toEqual({
      written: ["di1.km", "do1"],
      failed: { key: "do2", error: "ERR badarg bogus" },
      verified: false,
    });
    expect(device.ram.do[0]?.cond).toBe("off");
    expect(device.eeprom.do[0]?.cond).toBe("pc_km");
  });

  it("writes a text the device keeps in another form, and then does not verify", async () => {
    const device = new FakeDevice();
    const map = new Map([["video.lock_b", " 0 "]]);
    expect(await writeConfigToDevice(device, map)).toEqual({ written: ["video.lock_b"], verified: false });
  });

  it("reports a failed save under the key save", async () => {
    const device = new FakeDevice();
    device.save = () => Promise.reject(new Error("응답 없음: save"));
    const result = await writeConfigToDevice(device, new Map([["do1", "off"]]));
    expect(result).toEqual({ written: ["do1"], failed: { key: "save", error: "응답 없음: save" }, verified: false });
  });

  it("fails when the first read fails", async () => {
    const device = new FakeDevice();
    device.readConfig = () => Promise.reject(new Error("포트가 사라짐: x"));
    await expect(writeConfigToDevice(device, new Map())).rejects.toThrow("포트가 사라짐: x");
  });
});
