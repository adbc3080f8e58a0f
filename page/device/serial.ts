// The two ways the page reaches the board's service port (the desktop host's
// bridge, or Web Serial in a browser), both behind one port shape, and the text
// line link that the board's client runs on.

import { delay } from "./delay.ts";
import { DeviceClient, failureText, type LineLink, type ServicePort } from "./protocol.ts";

export type { ServicePort } from "./protocol.ts";
export type PortOpenOptions = Parameters<ServicePort["open"]>[0];

/** What the page uses of `navigator.serial`. */
export interface SerialLike {
  requestPort(options?: object): Promise<ServicePort>;
}

/** One event as the host's bridge hands it to a listener. */
export interface HostEvent {
  event: string;
  payload: unknown;
}

/** The global object that the desktop host injects into the page. */
export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<() => void>;
}

/** One entry of the host's port list. */
export interface PortEntry {
  path: string;
  label: string;
  ch340: boolean;
}

/** The name under which the desktop host injects its bridge. */
export const HOST_BRIDGE_NAME = "__MORVEX_HOST__";

const TEXT_BAUD = 115200;
const SETTLE_MS = 200;
/** The failure of a write on a link that the page has closed. */
export const LINK_CLOSED = "포트가 닫혀 있음";

function isHostBridge(value: unknown): value is HostBridge {
  if (typeof value !== "object" || value === null) return false;
  const bridge = value as Partial<HostBridge>;
  return typeof bridge.invoke === "function" && typeof bridge.listen === "function";
}

/** Where the page's port comes from; decided once from a global object. */
export interface SerialEnvironment {
  host: HostBridge | null;
  serial: SerialLike | null;
}

export function detectEnvironment(global: unknown): SerialEnvironment {
  const g = (global ?? {}) as Record<string, unknown>;
  const host = isHostBridge(g[HOST_BRIDGE_NAME]) ? (g[HOST_BRIDGE_NAME] as HostBridge) : null;
  const nav = g.navigator as Record<string, unknown> | undefined;
  const serial = nav && "serial" in nav ? ((nav.serial as SerialLike | undefined) ?? null) : null;
  return { host, serial };
}

// ---------------------------------------------------------------------------
// The desktop host's port in the shape of a Web Serial port.

/** The subscriptions of one opening; once ended, nothing of it acts any more. */
class Opening {
  ended = false;
  private unlisteners: Array<() => void> = [];

  /** Keeps an unlisten function, or calls it at once when the opening has ended. */
  keep(unlisten: () => void): void {
    if (this.ended) unlisten();
    else this.unlisteners.push(unlisten);
  }

  end(): void {
    if (this.ended) return;
    this.ended = true;
    for (const unlisten of this.unlisteners.splice(0)) {
      try {
        unlisten();
      } catch {
        // Ending a subscription that the bridge already dropped changes nothing.
      }
    }
  }
}

function bytesOf(payload: unknown): Uint8Array | null {
  if (!Array.isArray(payload)) return null;
  for (const b of payload) if (!Number.isInteger(b) || b < 0 || b > 255) return null;
  return Uint8Array.from(payload as number[]);
}

export class HostPortAdapter implements ServicePort {
  readable: ReadableStream<Uint8Array> | null = null;
  writable: WritableStream<Uint8Array> | null = null;
  private opening: Opening | null = null;
  private endReadable: (() => void) | null = null;

  constructor(
    readonly path: string,
    private readonly bridge: HostBridge = requireHost(),
  ) {}

  async open(options: PortOpenOptions): Promise<void> {
    await this.bridge.invoke("serial_open", {
      path: this.path,
      baud: options.baudRate,
      even: options.parity === "even",
    });
    const opening = new Opening();
    this.opening = opening;
    this.readable = this.makeReadable(opening);
    this.writable = this.makeWritable();
  }

  async close(): Promise<void> {
    this.opening?.end();
    this.opening = null;
    // A reader still waiting on the old stream sees its end instead of hanging.
    this.endReadable?.();
    this.endReadable = null;
    this.readable = null;
    this.writable = null;
    await this.bridge.invoke("serial_close", {});
  }

  private makeReadable(opening: Opening): ReadableStream<Uint8Array> {
    const bridge = this.bridge;
    let settled = false;
    return new ReadableStream<Uint8Array>({
      start: (controller) => {
        const fail = (error: Error) => {
          if (settled || opening.ended) return;
          settled = true;
          opening.end();
          controller.error(error);
        };
        this.endReadable = () => {
          if (settled) return;
          settled = true;
          controller.close();
        };
        const onData = ({ payload }: HostEvent) => {
          if (settled || opening.ended) return;
          const bytes = bytesOf(payload);
          if (bytes && bytes.length > 0) controller.enqueue(bytes);
        };
        const onError = ({ payload }: HostEvent) => fail(new Error(failureText(payload)));
        // "serial-error" is subscribed only once "serial-data" is in place.
        bridge
          .listen("serial-data", onData)
          .then((unlisten) => {
            opening.keep(unlisten);
            if (opening.ended) return;
            return bridge.listen("serial-error", onError).then((u) => opening.keep(u));
          })
          .catch((failure: unknown) => fail(new Error(failureText(failure))));
      },
      cancel: () => {
        settled = true;
        opening.end();
      },
    });
  }

  private makeWritable(): WritableStream<Uint8Array> {
    const bridge = this.bridge;
    // The stream runs one sink write at a time, and a refusal leaves it errored
    // with that text, so every later write fails the same way.
    return new WritableStream<Uint8Array>({
      async write(chunk) {
        await bridge.invoke("serial_write", { data: Array.from(chunk) });
      },
    });
  }
}

function requireHost(): HostBridge {
  const host = detectEnvironment(globalThis).host;
  if (!host) throw new Error("desktop host bridge is not present");
  return host;
}

// ---------------------------------------------------------------------------
// The text line link over an opened port.

/**
 * Cuts decoded text into lines at LF or CR LF; text after the last LF waits.
 * Only the new text is searched for LF, and the waiting pieces are joined once,
 * when their line ends, so a long line costs time in proportion to its length.
 */
export class LineSplitter {
  private waiting: string[] = [];

  push(text: string, onLine: (line: string) => void): void {
    let start = 0;
    let lf: number;
    while ((lf = text.indexOf("\n", start)) >= 0) {
      this.waiting.push(text.slice(start, lf));
      const line = this.waiting.join("");
      this.waiting = [];
      start = lf + 1;
      // A CR directly before the LF belongs to the line end, also when it came in the piece before.
      onLine(line.endsWith("\r") ? line.slice(0, -1) : line);
    }
    if (start < text.length) this.waiting.push(text.slice(start));
  }
}

/**
 * Makes a `LineLink` on an opened port and starts its reading task. When the
 * link cannot be made, whatever it took of the port is given back before the
 * failure passes on, so that the caller can close the port.
 */
export function openLineLink(port: ServicePort): LineLink {
  const { readable, writable } = port;
  if (!readable || !writable) throw new Error("포트가 열려 있지 않음");
  const writer = writable.getWriter();
  let reader: ReadableStreamDefaultReader<string>;
  let pipe: Promise<void>;
  try {
    const decoder = new TextDecoderStream();
    // A failure of the pipe shows as a failure of the decoded text.
    pipe = readable.pipeTo(decoder.writable as WritableStream<Uint8Array>).catch(() => undefined);
    reader = decoder.readable.getReader();
  } catch (failure) {
    writer.releaseLock();
    throw failure;
  }

  const encoder = new TextEncoder();
  let closing = false;
  const link: LineLink = {
    async write(text: string) {
      // Once closing, the writer is being given back; the platform's own
      // failure for a released writer says nothing to the user.
      if (closing) throw new Error(LINK_CLOSED);
      await writer.write(encoder.encode(text + "\n"));
    },
    onLine: () => undefined,
    onClosed: () => undefined,
    async close() {
      closing = true;
      await reader.cancel().catch(() => undefined);
      await pipe;
      writer.releaseLock();
      await port.close();
    },
  };

  void (async () => {
    const splitter = new LineSplitter();
    for (;;) {
      let piece: ReadableStreamReadResult<string>;
      try {
        piece = await reader.read();
      } catch (failure) {
        if (!closing) link.onClosed(failureText(failure));
        return;
      }
      if (piece.done) {
        if (!closing) link.onClosed("읽기 끝남");
        return;
      }
      splitter.push(piece.value, (line) => link.onLine(line));
    }
  })();

  return link;
}

// ---------------------------------------------------------------------------
// Choosing and opening the service port.

function portEntriesOf(answer: unknown): PortEntry[] {
  if (!Array.isArray(answer)) throw new Error("포트 목록이 올바르지 않음");
  return answer.map((entry: Partial<PortEntry>) => ({
    path: String(entry?.path ?? ""),
    label: String(entry?.label ?? ""),
    ch340: entry?.ch340 === true,
  }));
}

export function noServicePortMessage(entries: readonly PortEntry[]): string {
  const seen = entries.length ? entries.map((e) => `${e.path} ${e.label}`).join(", ") : "없음";
  return `서비스 포트(CH340)를 찾지 못함 — USB-C 케이블과 보드 전원을 확인하세요. 보이는 포트: ${seen}`;
}

export interface SerialAccess {
  hostMode: boolean;
  serialAvailable: boolean;
  pickServicePort(): Promise<ServicePort>;
  connectDevice(port?: ServicePort): Promise<DeviceClient>;
}

export function createSerialAccess(env: SerialEnvironment): SerialAccess {
  const { host, serial } = env;

  async function pickServicePort(): Promise<ServicePort> {
    if (host) {
      const entries = portEntriesOf(await host.invoke("serial_list", {}));
      const first = entries.find((e) => e.ch340);
      if (!first) throw new Error(noServicePortMessage(entries));
      return new HostPortAdapter(first.path, host);
    }
    if (serial) return serial.requestPort();
    throw new Error("Web Serial 을 쓸 수 없음");
  }

  async function connectDevice(given?: ServicePort): Promise<DeviceClient> {
    const port = given ?? (await pickServicePort());
    await port.open({ baudRate: TEXT_BAUD });
    let link: LineLink | null = null;
    try {
      link = openLineLink(port);
      const client = new DeviceClient(link);
      client.port = port;
      await delay(SETTLE_MS);
      return client;
    } catch (failure) {
      // Give the port back so that the next attempt is not refused as already open.
      await (link ? link.close() : port.close()).catch(() => undefined);
      throw failure;
    }
  }

  return {
    hostMode: host !== null,
    serialAvailable: host !== null || serial !== null,
    pickServicePort,
    connectDevice,
  };
}

const loaded = createSerialAccess(detectEnvironment(globalThis));

/** True in host mode and wherever the browser offers Web Serial. */
export const serialAvailable: boolean = loaded.serialAvailable;
/** True when the page runs inside the desktop program. */
export const hostMode: boolean = loaded.hostMode;
export const pickServicePort = loaded.pickServicePort;
export const connectDevice = loaded.connectDevice;
