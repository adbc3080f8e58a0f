// A port object on real Web Streams whose far end is the bootloader simulator,
// for the byte link's tests. Like Web Serial, it refuses to close while one of
// its streams is still locked.

import { BootloaderSim, type BootloaderOptions } from "./bootloaderSim.ts";
import type { ServicePort } from "../../page/device/protocol.ts";

export class SimBytePort implements ServicePort {
  readable: ReadableStream<Uint8Array> | null = null;
  writable: WritableStream<Uint8Array> | null = null;
  readonly opens: Array<{ baudRate: number; parity?: string }> = [];
  /** Every chunk the page wrote, in order. */
  readonly written: number[][] = [];
  readonly sim: BootloaderSim;
  closed = 0;
  private controller: ReadableStreamDefaultController<Uint8Array> | undefined;

  constructor(options: BootloaderOptions = {}) {
    this.sim = new BootloaderSim(
      {
        send: (bytes) => this.controller?.enqueue(bytes),
        hangUp: () => this.controller?.error(new Error("The device has been lost.")),
        leaveBootloader: () => undefined,
      },
      options,
    );
  }

  async open(options: { baudRate: number; parity?: "none" | "even" }): Promise<void> {
    if (this.readable) throw new Error("The port is already open.");
    this.opens.push(options);
    const even = options.parity === "even";
    this.readable = new ReadableStream<Uint8Array>({ start: (c) => void (this.controller = c) });
    this.writable = new WritableStream<Uint8Array>({
      write: (chunk) => {
        this.written.push(Array.from(chunk));
        this.sim.receive(chunk, even);
      },
    });
  }

  async close(): Promise<void> {
    if (this.readable?.locked || this.writable?.locked) throw new Error("Cannot close a locked port.");
    this.readable = null;
    this.writable = null;
    this.controller = undefined;
    this.closed++;
  }

  /** Bytes as if the board sent them on its own. */
  push(bytes: number[]): void {
    this.controller?.enqueue(Uint8Array.from(bytes));
  }

  end(): void {
    this.controller?.close();
  }
}
