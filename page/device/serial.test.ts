import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BoardSimulator } from "../../tests/sim/boardSim.ts";
import { CH340_PORT, installFakeHost } from "../../tests/sim/fakeHost.ts";
import { installFakeSerial } from "../../tests/sim/fakeSerial.ts";
import { hostHarness, serialHarnesses } from "../../tests/sim/serialHarness.ts";
import {
  HostPortAdapter,
  LineSplitter,
  createSerialAccess,
  detectEnvironment,
  openLineLink,
  type ServicePort,
} from "./serial.ts";

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const bytes = (text: string) => new TextEncoder().encode(text);

/** The rejection of a promise exactly as it comes (a plain text stays a text). */
const rejection = (run: Promise<unknown>) =>
  run.then(
    () => "resolved",
    (failure: unknown) => failure,
  );

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the page's setting", () => {
  const bridge = { invoke: async () => [], listen: async () => () => undefined };
  const serial = { requestPort: vi.fn() };
  it.each([
    ["the host bridge and Web Serial", { __MORVEX_HOST__: bridge, navigator: { serial } }, true, true],
    ["Web Serial alone", { navigator: { serial } }, false, true],
    ["a navigator without Web Serial", { navigator: {} }, false, false],
    ["neither", {}, false, false],
  ])("with %s", async (_, global, hostMode, available) => {
    const access = createSerialAccess(detectEnvironment(global));
    expect([access.hostMode, access.serialAvailable]).toEqual([hostMode, available]);
  });

  it("uses the host even where Web Serial is offered too", async () => {
    const page = { navigator: { serial } };
    installFakeHost(page, new BoardSimulator());
    const port = await createSerialAccess(detectEnvironment(page)).pickServicePort();
    expect(port).toBeInstanceOf(HostPortAdapter);
    expect(serial.requestPort).not.toHaveBeenCalled();
  });
});

describe("choosing the service port", () => {
  const noPort = "서비스 포트(CH340)를 찾지 못함 — USB-C 케이블과 보드 전원을 확인하세요. 보이는 포트: ";
  const ftdi = { path: "COM1", label: "USB Serial (0403:6001)", ch340: false };
  const cp210 = { path: "COM2", label: "CP2102 (10c4:ea60)", ch340: false };

  it.each([
    ["no port at all", [], noPort + "없음"],
    ["two ports that are not CH340", [ftdi, cp210], noPort + "COM1 USB Serial (0403:6001), COM2 CP2102 (10c4:ea60)"],
  ])("fails naming every port seen with %s", async (_, ports, message) => {
    const { access, host } = hostHarness();
    host!.ports = ports;
    expect(await rejection(access.pickServicePort())).toEqual(new Error(message));
  });

  it("takes the first CH340 port in the host's order", async () => {
    const { access, host } = hostHarness();
    host!.ports = [ftdi, { ...CH340_PORT, path: "COM7" }, { ...CH340_PORT, path: "COM4" }];
    const port = (await access.pickServicePort()) as HostPortAdapter;
    expect(port.path).toBe("COM7");
    expect(host!.isOpen).toBe(false);
  });

  it("passes the host's list refusal and the browser's chooser error on as they come", async () => {
    const { access, host } = hostHarness();
    host!.listError = "SetupDiGetClassDevs failed";
    expect(await rejection(access.connectDevice())).toBe("SetupDiGetClassDevs failed");

    const page: { navigator?: object } = {};
    const serial = installFakeSerial(page, new BoardSimulator());
    serial.cancelChooser = true;
    const failure = await rejection(createSerialAccess(detectEnvironment(page)).connectDevice());
    expect(failure).toBeInstanceOf(DOMException);
    expect((failure as DOMException).message).toBe("No port selected by the user.");
    expect(serial.requests).toEqual([undefined]);
  });
});

describe("the line splitter", () => {
  // Rescanning the waiting text on every piece made a long line cost time in
  // the square of its length: this one took about a minute that way. The test
  // yields now and then, so that its time-out can end a slow run.
  it("hands over a line of 8 MB that comes in 512-byte pieces, its CR LF split over two pieces", async () => {
    vi.useRealTimers();
    const piece = "x".repeat(512);
    const pieces = 8 * 2048;
    const splitter = new LineSplitter();
    const lines: string[] = [];
    const take = (line: string) => lines.push(line);
    for (let i = 0; i < pieces; i++) {
      splitter.push(piece, take);
      if (i % 1024 === 0) await new Promise((resolve) => setImmediate(resolve));
    }
    splitter.push("\r", take);
    expect(lines).toEqual([]);
    splitter.push("\nnext\nrest", take);
    expect(lines.map((line) => line.length)).toEqual([pieces * piece.length, 4]);
    expect(lines[0] === piece.repeat(pieces)).toBe(true);
    expect(lines[1]).toBe("next");
  });
});

describe("the line link over the host's port", () => {
  async function openLink() {
    const harness = hostHarness();
    const port = new HostPortAdapter(CH340_PORT.path, harness.host!.bridge);
    await port.open({ baudRate: 115200 });
    const link = openLineLink(port);
    const lines: string[] = [];
    const closed: string[] = [];
    link.onLine = (line) => lines.push(line);
    link.onClosed = (reason) => closed.push(reason);
    await settle();
    const feed = async (...chunks: Uint8Array[]) => {
      for (const chunk of chunks) {
        harness.sim.emit(chunk);
        await settle();
      }
    };
    return { ...harness, port, link, lines, closed, feed };
  }

  const korean = bytes("연결 OK\n");
  it.each([
    ["CR LF split over two events", [bytes("OK\r"), bytes("\n")], ["OK"]],
    ["a Korean character split over two events", [korean.subarray(0, 2), korean.subarray(2)], ["연결 OK"]],
    ["a lone CR inside a line", [bytes("a\rb\r\n")], ["a\rb"]],
    ["several lines in one event", [bytes("one\ntwo\r\nthr"), bytes("ee\n")], ["one", "two", "three"]],
    ["bytes that are not UTF-8", [Uint8Array.of(0x41, 0xff, 0x0a)], ["A\ufffd"]],
  ])("cuts lines: %s", async (_, chunks, expected) => {
    const { feed, lines } = await openLink();
    await feed(...chunks);
    expect(lines).toEqual(expected);
  });

  it("never hands over text after the last LF when the input ends there", async () => {
    const { feed, sim, lines, closed } = await openLink();
    await feed(bytes("x\ny"));
    sim.hangUp();
    await settle();
    expect(lines).toEqual(["x"]);
    expect(closed).toEqual(["Input/output error"]);
  });

  it("ends on the first error event; later errors and bytes change nothing and no listener stays", async () => {
    const { host, link, feed, lines, closed } = await openLink();
    host!.writeError = "write failed";
    await link.write("status");
    await settle();
    await link.write("status").catch(() => undefined);
    await settle();
    await feed(bytes("late\n"));
    expect(closed).toEqual(["write failed"]);
    expect(lines).toEqual([]);
    expect([host!.listenerCount("serial-data"), host!.listenerCount("serial-error")]).toEqual([0, 0]);
  });

  it("fails when an event subscription cannot be made", async () => {
    const harness = hostHarness();
    harness.host!.listenError = "listen refused";
    const port = new HostPortAdapter(CH340_PORT.path, harness.host!.bridge);
    await port.open({ baudRate: 115200 });
    const link = openLineLink(port);
    const closed: string[] = [];
    link.onClosed = (reason) => closed.push(reason);
    await settle();
    expect(closed).toEqual(["listen refused"]);
  });

  it("writes each line as one serial_write of its UTF-8 bytes and LF", async () => {
    const { host, link } = await openLink();
    await link.write("set di1.mon 한");
    const writes = host!.calls.filter((c) => c.command === "serial_write");
    expect(writes).toEqual([{ command: "serial_write", args: { data: [...bytes("set di1.mon 한\n")] } }]);
  });
});

describe("the host's port adapter", () => {
  it("reopens the same object with the parity asked for", async () => {
    const { host } = hostHarness();
    const port = new HostPortAdapter(CH340_PORT.path, host!.bridge);
    for (const options of [{ baudRate: 115200 }, { baudRate: 115200, parity: "even" as const }, { baudRate: 115200 }]) {
      await port.open(options);
      const closing = port.close();
      await settle(40);
      await closing;
    }
    const opens = host!.calls.filter((c) => c.command === "serial_open").map((c) => c.args.even);
    expect(opens).toEqual([false, true, false]);
    expect([port.readable, port.writable]).toEqual([null, null]);
  });

  it.each([
    ["closed", (port: HostPortAdapter) => port.close()],
    ["cancelled", (port: HostPortAdapter) => port.readable!.cancel()],
  ])("ends subscriptions that come into place after the stream was %s", async (_, end) => {
    const { host } = hostHarness();
    host!.listenDelayMs = 30;
    const port = new HostPortAdapter(CH340_PORT.path, host!.bridge);
    await port.open({ baudRate: 115200 });
    void end(port);
    await settle(200);
    expect([host!.listenerCount("serial-data"), host!.listenerCount("serial-error")]).toEqual([0, 0]);
  });

  it("gives an ended opening nothing: its reader ends and the next opening's bytes go to the new stream", async () => {
    const { host, sim } = hostHarness();
    const port = new HostPortAdapter(CH340_PORT.path, host!.bridge);
    await port.open({ baudRate: 115200 });
    const oldReader = port.readable!.getReader();
    await settle();
    const closing = port.close();
    await settle(40);
    await closing;
    await port.open({ baudRate: 115200 });
    const newReader = port.readable!.getReader();
    await settle();
    sim.emit(Uint8Array.of(7));
    await settle();
    expect(await oldReader.read()).toEqual({ done: true, value: undefined });
    expect((await newReader.read()).value).toEqual(Uint8Array.of(7));
    expect(host!.listenerCount("serial-data")).toBe(1);
  });

  it("leaves the writable failed with the refusal text", async () => {
    const { host } = hostHarness();
    const port = new HostPortAdapter(CH340_PORT.path, host!.bridge);
    await port.open({ baudRate: 115200 });
    const writer = port.writable!.getWriter();
    const closing = host!.bridge.invoke("serial_close");
    await settle(40);
    await closing;
    expect(await rejection(writer.write(Uint8Array.of(1)))).toBe("포트가 닫혀 있음");
    expect(await rejection(writer.write(Uint8Array.of(2)))).toBe("포트가 닫혀 있음");
  });
});

describe("connectDevice", () => {
  it.each(serialHarnesses)("through the $setting: opens at 115200 8N1, waits 200 ms, gives a client on its port", async ({ make }) => {
    const harness = make();
    let client: Awaited<ReturnType<typeof harness.access.connectDevice>> | undefined;
    void harness.access.connectDevice().then((c) => (client = c));
    await settle(199);
    expect(client).toBeUndefined();
    await settle(1);
    expect(client?.port).toBeDefined();
    expect(harness.sim.settings).toEqual({ baud: 115200, even: false });
    const version = client!.version();
    await settle(10);
    expect(await version).toBe("fw=0.1.0 proto=1 hw=Morvex");
  });

  it("passes the host's open refusal on unchanged", async () => {
    const { access, host } = hostHarness();
    await host!.bridge.invoke("serial_open", { path: CH340_PORT.path, baud: 115200, even: false });
    expect(await rejection(access.connectDevice())).toBe("이미 열린 포트가 있음");
    host!.openError = "Access is denied.";
    const closing = host!.bridge.invoke("serial_close");
    await settle(40);
    await closing;
    expect(await rejection(access.connectDevice())).toBe(CH340_PORT.path + " 열기 실패: Access is denied.");
  });

  it("closes the port again when the link cannot be made on it", async () => {
    const { access, host } = hostHarness();
    const adapter = new HostPortAdapter(CH340_PORT.path, host!.bridge);
    // A port whose writable is already taken by someone else when it opens.
    const taken: ServicePort = {
      open: async (options) => {
        await adapter.open(options);
        adapter.writable!.getWriter();
      },
      get readable() {
        return adapter.readable;
      },
      get writable() {
        return adapter.writable;
      },
      close: () => adapter.close(),
    };
    const failed = rejection(access.connectDevice(taken));
    await settle(40);
    expect(await failed).toBeInstanceOf(TypeError);
    expect(host!.isOpen).toBe(false);
    const next = access.connectDevice();
    await settle(200);
    expect((await next).port).toBeInstanceOf(HostPortAdapter);
  });

  it.each(serialHarnesses)("through the $setting: a close by the page reports no loss, even when the input fails meanwhile", async ({ make }) => {
    const harness = make();
    const connecting = harness.access.connectDevice();
    await settle(200);
    const client = await connecting;
    const lost = vi.fn();
    client.onLost = lost;
    const closing = client.close();
    harness.sim.hangUp();
    await settle(40);
    await closing;
    expect(lost).not.toHaveBeenCalled();
    expect(harness.portOpen()).toBe(false);
  });

  it("fails a pending command with the host's error text and reports the loss once", async () => {
    const harness = hostHarness();
    const connecting = harness.access.connectDevice();
    await settle(200);
    const client = await connecting;
    const lost = vi.fn();
    client.onLost = lost;
    harness.sim.faults.silent = true;
    const status = rejection(client.cmd("status"));
    await settle(10);
    harness.sim.hangUp();
    await settle();
    expect(await status).toEqual(new Error("포트가 사라짐: Input/output error"));
    expect(lost.mock.calls).toEqual([["Input/output error"]]);
    // The link has ended: a later command fails with its loss, and nothing more is written.
    const writes = harness.host!.calls.filter((call) => call.command === "serial_write").length;
    expect(await rejection(client.cmd("status"))).toEqual(new Error("포트가 사라짐: Input/output error"));
    expect(harness.host!.calls.filter((call) => call.command === "serial_write")).toHaveLength(writes);
  });

  it.each(serialHarnesses)("through the $setting: a command after the page's close fails as a closed port", async ({ make }) => {
    const harness = make();
    const connecting = harness.access.connectDevice();
    await settle(200);
    const client = await connecting;
    const closing = client.close();
    await settle(40);
    await closing;
    expect(await rejection(client.cmd("status"))).toEqual(new Error("포트가 닫혀 있음"));
  });
});
