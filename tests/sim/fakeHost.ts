// A stand-in for the desktop host's bridge object, wired to the board
// simulator. It keeps the host's rules that the page depends on: one port open
// at a time, the host's refusal texts, reads of at most 512 bytes per
// "serial-data" event, bytes dropped while nobody listens, writes answered
// before they reach the wire, a 40 ms close, and a reader that ends on a read
// error. Self-contained (no Node APIs) so it can be bundled into a browser page.

import type { HostBridge, HostEvent, PortEntry } from "../../page/device/serial.ts";
import type { BoardSimulator } from "./boardSim.ts";

export type { HostEvent } from "../../page/device/serial.ts";

/** What the port fakes need of the far end of the wire. */
export type Wire = Pick<BoardSimulator, "open" | "close" | "write" | "onData" | "onHangUp">;

export interface FakeHostOptions {
  /** The ports that `serial_list` reports; the first CH340 entry is wired to the simulator. */
  ports?: PortEntry[];
  /** How long a subscription takes to come into place (ms; 0: at once, but asynchronously). */
  listenDelayMs?: number;
  /** The serial layer's text for the read error of a vanished device. */
  hangUpText?: string;
}

export const CH340_PORT: PortEntry = { path: "/dev/ttyUSB0", label: "USB-SERIAL CH340 (1a86:7523)", ch340: true };

/** Reads of the host's reader are at most this many bytes. */
export const READ_CHUNK = 512;
const CLOSE_WAIT_MS = 40;

interface OpenPort {
  path: string;
  stopped: boolean;
  readerEnded: boolean;
}

/** The fake host: the bridge to install, plus switches and records for tests. */
export class FakeHost {
  readonly bridge: HostBridge;
  ports: PortEntry[];
  listenDelayMs: number;
  hangUpText: string;
  /** When set, `serial_list` is refused with this text. */
  listError: string | undefined;
  /** When set, `serial_open` is refused with the path, " 열기 실패: " and this text. */
  openError: string | undefined;
  /** When set, each write fails on the port with this text: "serial-error", and the reader goes on. */
  writeError: string | undefined;
  /** When set, every subscription is refused with this text. */
  listenError: string | undefined;
  /** Every command the page called, in order. */
  readonly calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  /** The host's "serial-log" lines. */
  readonly logLines: string[] = [];

  private port: OpenPort | null = null;
  private commands: Promise<void> = Promise.resolve();
  private readonly listeners = new Map<string, Set<(event: HostEvent) => void>>();

  constructor(
    private readonly wire: Wire,
    options: FakeHostOptions = {},
  ) {
    this.ports = options.ports ?? [CH340_PORT];
    this.listenDelayMs = options.listenDelayMs ?? 0;
    this.hangUpText = options.hangUpText ?? "Input/output error";
    this.listError = undefined;
    this.openError = undefined;
    this.writeError = undefined;
    this.listenError = undefined;
    this.bridge = {
      invoke: (command, args = {}) => this.invoke(command, args),
      listen: (event, handler) => this.listen(event, handler),
    };
    wire.onData((bytes) => this.readerGot(bytes));
    wire.onHangUp(() => this.readFailed(this.hangUpText));
  }

  get isOpen(): boolean {
    return this.port !== null;
  }

  /** How many page listeners an event has right now. */
  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** The port reports a read error: "serial-error", then the reader ends. */
  readFailed(text: string): void {
    const port = this.port;
    if (!port || port.stopped || port.readerEnded) return;
    this.emit("serial-error", text);
    port.readerEnded = true;
    this.wire.close();
  }

  // The host runs its commands one after the other on its main thread: a
  // command called during the close's wait is answered after it.
  private invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const answer = this.commands.then(() => this.run(command, args));
    this.commands = answer.then(
      () => undefined,
      () => undefined,
    );
    return answer;
  }

  // Refusals are thrown as plain texts, as the host's bridge rejects with them.
  private run(command: string, args: Record<string, unknown>): unknown {
    switch (command) {
      case "serial_list":
        if (this.listError !== undefined) throw this.listError;
        return this.ports.map((p) => ({ path: p.path, label: p.label, ch340: p.ch340 }));
      case "serial_open":
        return this.open(args);
      case "serial_write":
        return this.write(args);
      case "serial_close":
        return this.close();
      default:
        throw "Command " + command + " not found";
    }
  }

  private open(args: Record<string, unknown>): null {
    const { path, baud, even } = args;
    if (typeof path !== "string" || typeof baud !== "number" || typeof even !== "boolean") {
      throw "invalid args for command serial_open";
    }
    if (this.port) throw "이미 열린 포트가 있음";
    const wired = this.ports.find((p) => p.ch340);
    if (this.openError !== undefined) throw path + " 열기 실패: " + this.openError;
    if (!wired || wired.path !== path) throw path + " 열기 실패: No such file or directory";
    try {
      this.wire.open({ baud, even });
    } catch {
      throw path + " 열기 실패: No such file or directory";
    }
    this.port = { path, stopped: false, readerEnded: false };
    this.emit("serial-log", "open " + path + " " + baud + " even=" + even);
    return null;
  }

  private write(args: Record<string, unknown>): null {
    const data = args.data;
    if (!Array.isArray(data) || !data.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
      throw "invalid args for command serial_write";
    }
    const port = this.port;
    if (!port) throw "포트가 닫혀 있음";
    if (port.readerEnded) throw "포트 스레드가 끝남";
    const bytes = Uint8Array.from(data as number[]);
    // The reader writes queued bytes at its next pass, after the answer.
    setTimeout(() => {
      if (this.port !== port || port.stopped || port.readerEnded) return;
      if (this.writeError !== undefined) {
        this.emit("serial-log", "write " + bytes.length + " failed");
        this.emit("serial-error", this.writeError);
        return;
      }
      this.wire.write(bytes);
      this.emit("serial-log", "write " + bytes.length + " ok");
    }, 0);
    return null;
  }

  private async close(): Promise<null> {
    const port = this.port;
    if (!port) return null;
    port.stopped = true;
    if (!port.readerEnded) this.wire.close();
    this.emit("serial-log", "close");
    await new Promise((resolve) => setTimeout(resolve, CLOSE_WAIT_MS));
    if (this.port === port) this.port = null;
    return null;
  }

  private readerGot(bytes: Uint8Array): void {
    const port = this.port;
    if (!port || port.stopped || port.readerEnded) return;
    for (let at = 0; at < bytes.length; at += READ_CHUNK) {
      this.emit("serial-data", Array.from(bytes.subarray(at, at + READ_CHUNK)));
    }
  }

  private listen(event: string, handler: (event: HostEvent) => void): Promise<() => void> {
    const subscribe = (): (() => void) => {
      if (this.listenError !== undefined) throw this.listenError;
      let set = this.listeners.get(event);
      if (!set) this.listeners.set(event, (set = new Set()));
      // Each subscription is its own entry, even for the same handler twice.
      const entry = (e: HostEvent) => handler(e);
      set.add(entry);
      return () => void set.delete(entry);
    };
    if (this.listenDelayMs <= 0) return Promise.resolve().then(subscribe);
    return new Promise((resolve) => setTimeout(resolve, this.listenDelayMs)).then(subscribe);
  }

  // Broadcast to every listener; a listener that throws does not stop the others.
  private emit(event: string, payload: unknown): void {
    if (event === "serial-log") this.logLines.push(String(payload));
    for (const listener of [...(this.listeners.get(event) ?? [])]) {
      try {
        listener({ event, payload: structuredCloneJson(payload) });
      } catch {
        // A failed emit is ignored.
      }
    }
  }
}

// Payloads cross the bridge as JSON: the page never shares the host's objects.
function structuredCloneJson(payload: unknown): unknown {
  return JSON.parse(JSON.stringify(payload));
}

/** Makes a fake host on the wire and installs its bridge as the page's global. */
export function installFakeHost(target: object, wire: Wire, options?: FakeHostOptions): FakeHost {
  const host = new FakeHost(wire, options);
  Object.defineProperty(target, "__MORVEX_HOST__", { value: host.bridge, configurable: true, writable: true });
  return host;
}
