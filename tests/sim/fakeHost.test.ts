import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BoardSimulator } from "./boardSim.ts";
import { CH340_PORT, FakeHost, type HostEvent } from "./fakeHost.ts";

const PATH = CH340_PORT.path;
const openArgs = { path: PATH, baud: 115200, even: false };

function harness() {
  const sim = new BoardSimulator();
  const host = new FakeHost(sim);
  const { invoke, listen } = host.bridge;
  const events: HostEvent[] = [];
  const record = (e: HostEvent) => events.push(e);
  return { sim, host, invoke, listen, events, record };
}

/** The refusal text of a command, or "answered". */
const outcome = (answer: Promise<unknown>) =>
  answer.then(
    () => "answered",
    (refusal: unknown) => refusal,
  );

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("fake desktop host", () => {
  it("opens one port at a time and frees it 40 ms into the close", async () => {
    const { invoke, host } = harness();
    expect(await invoke("serial_open", openArgs)).toBeNull();
    expect(await outcome(invoke("serial_open", openArgs))).toBe("이미 열린 포트가 있음");
    const closing = invoke("serial_close");
    await vi.advanceTimersByTimeAsync(39);
    expect(host.isOpen).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(await closing).toBeNull();
    expect(await invoke("serial_open", { ...openArgs, even: true })).toBeNull();
    expect(host.logLines).toEqual([
      "open /dev/ttyUSB0 115200 even=false",
      "close",
      "open /dev/ttyUSB0 115200 even=true",
    ]);
  });

  it.each([
    [
      "an unknown port",
      (h: FakeHost) => void h,
      { ...openArgs, path: "/dev/ttyS9" },
      "/dev/ttyS9 열기 실패: No such file or directory",
    ],
    [
      "a system failure",
      (h: FakeHost) => (h.openError = "Permission denied"),
      openArgs,
      PATH + " 열기 실패: Permission denied",
    ],
  ])("refuses to open %s with the port name and the system's text", async (_, arrange, args, text) => {
    const { invoke, host } = harness();
    arrange(host);
    expect(await outcome(invoke("serial_open", args))).toBe(text);
    expect(host.isOpen).toBe(false);
  });

  it("refuses writes on a closed port and after its reader ended on a read error", async () => {
    const { invoke, listen, sim, events, record } = harness();
    expect(await outcome(invoke("serial_write", { data: [1] }))).toBe("포트가 닫혀 있음");
    await invoke("serial_open", openArgs);
    await listen("serial-error", record);
    sim.hangUp();
    expect(events).toEqual([{ event: "serial-error", payload: "Input/output error" }]);
    expect(await outcome(invoke("serial_write", { data: [1] }))).toBe("포트 스레드가 끝남");
  });

  it("passes a list refusal on and keeps the list's order", async () => {
    const { invoke, host } = harness();
    host.ports = [{ path: "COM3", label: "USB Serial (0403:6001)", ch340: false }, CH340_PORT];
    expect(await invoke("serial_list")).toEqual(host.ports);
    host.listError = "enumeration failed";
    expect(await outcome(invoke("serial_list"))).toBe("enumeration failed");
  });

  it("reads at most 512 bytes per event and drops what arrives while nobody listens", async () => {
    const { invoke, listen, sim, events, record } = harness();
    await invoke("serial_open", openArgs);
    sim.emit(new Uint8Array(100));
    await vi.advanceTimersByTimeAsync(0);
    const unlisten = await listen("serial-data", record);
    sim.emit(new Uint8Array(1200).fill(7));
    await vi.advanceTimersByTimeAsync(0);
    unlisten();
    sim.emit(new Uint8Array(3));
    await vi.advanceTimersByTimeAsync(0);
    expect(events.map((e) => (e.payload as number[]).length)).toEqual([512, 512, 176]);
  });

  it("answers a write before the bytes reach the board, and keeps the order of the calls", async () => {
    const { invoke, sim } = harness();
    await invoke("serial_open", openArgs);
    const seen: number[][] = [];
    const write = vi.spyOn(sim, "write").mockImplementation((bytes) => void seen.push([...bytes]));
    await invoke("serial_write", { data: [1, 2] });
    await invoke("serial_write", { data: [] });
    await invoke("serial_write", { data: [3] });
    expect(write).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([[1, 2], [], [3]]);
  });

  it("reports a failed write as an error event and goes on reading", async () => {
    const { invoke, listen, sim, host, events, record } = harness();
    await invoke("serial_open", openArgs);
    await listen("serial-error", record);
    await listen("serial-data", record);
    host.writeError = "write timed out";
    expect(await invoke("serial_write", { data: [0x41] })).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    sim.emit(Uint8Array.of(9));
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual([
      { event: "serial-error", payload: "write timed out" },
      { event: "serial-data", payload: [9] },
    ]);
  });

  it("drops bytes still queued for writing when the port closes", async () => {
    const { invoke, sim } = harness();
    await invoke("serial_open", openArgs);
    const write = vi.spyOn(sim, "write");
    await invoke("serial_write", { data: [1] });
    const closing = invoke("serial_close");
    await vi.advanceTimersByTimeAsync(40);
    await closing;
    expect(write).not.toHaveBeenCalled();
  });
});
