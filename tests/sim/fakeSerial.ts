// A stand-in for the browser's Web Serial, on real Web Streams, wired to the
// board simulator. It keeps the rules of a browser's serial port that the page
// depends on: one opening at a time, streams only while open, a close that is
// refused while a stream is locked, a device loss that fails both streams, and
// a port chooser that the user may close without a choice. Self-contained (no
// Node APIs) so it can be bundled into a browser page.

import type { Wire } from "./fakeHost.ts";

export interface FakeOpenOptions {
  baudRate: number;
  parity?: "none" | "even" | "odd";
  dataBits?: number;
  stopBits?: number;
  flowControl?: "none" | "hardware";
}

const domError = (message: string, name: string) => new DOMException(message, name);

export class FakeSerialPort {
  /** Every opening's options, in order. */
  readonly openings: FakeOpenOptions[] = [];
  /** When set, the next `open` fails with a NetworkError of this text. */
  openError: string | undefined;

  private isOpen = false;
  private lost = false;
  private readStream: ReadableStream<Uint8Array> | null = null;
  private readController: ReadableStreamDefaultController<Uint8Array> | null = null;
  private writeStream: WritableStream<Uint8Array> | null = null;
  private writeController: WritableStreamDefaultController | null = null;

  constructor(
    private readonly wire: Wire,
    private readonly info = { usbVendorId: 0x1a86, usbProductId: 0x7523 },
  ) {
    wire.onData((bytes) => {
      if (this.isOpen) this.readController?.enqueue(bytes.slice());
    });
    wire.onHangUp(() => this.deviceLost());
  }

  getInfo(): { usbVendorId: number; usbProductId: number } {
    return { ...this.info };
  }

  get opened(): boolean {
    return this.isOpen;
  }

  /** A new stream after a cancelled one, as a browser's port gives; none once the device is lost. */
  get readable(): ReadableStream<Uint8Array> | null {
    if (!this.isOpen || this.lost) return this.readStream;
    if (!this.readStream) this.readStream = this.makeReadable();
    return this.readStream;
  }

  get writable(): WritableStream<Uint8Array> | null {
    if (!this.isOpen || this.lost) return this.writeStream;
    if (!this.writeStream) this.writeStream = this.makeWritable();
    return this.writeStream;
  }

  async open(options: FakeOpenOptions): Promise<void> {
    if (this.isOpen) throw domError("The port is already open.", "InvalidStateError");
    if (!(options?.baudRate > 0))
      throw new TypeError("Failed to execute 'open' on 'SerialPort': Requested baud rate is not valid.");
    if (this.openError !== undefined) throw domError(this.openError, "NetworkError");
    try {
      this.wire.open({ baud: options.baudRate, even: options.parity === "even" });
    } catch {
      throw domError("Failed to open serial port.", "NetworkError");
    }
    this.openings.push({ ...options });
    this.isOpen = true;
    this.lost = false;
    // Bytes from the open on wait in the stream, as a browser buffers them.
    this.readStream = this.makeReadable();
    this.writeStream = this.makeWritable();
  }

  async close(): Promise<void> {
    if (!this.isOpen) throw domError("The port is already closed.", "InvalidStateError");
    if (this.readStream?.locked || this.writeStream?.locked) {
      throw new TypeError("Failed to execute 'close' on 'SerialPort': Cannot cancel a locked stream");
    }
    await this.readStream?.cancel().catch(() => undefined);
    await this.writeStream?.abort().catch(() => undefined);
    this.readStream = null;
    this.readController = null;
    this.writeStream = null;
    this.writeController = null;
    this.isOpen = false;
    if (!this.lost) this.wire.close();
  }

  private makeReadable(): ReadableStream<Uint8Array> {
    return new ReadableStream<Uint8Array>({
      start: (controller) => {
        this.readController = controller;
      },
      cancel: () => {
        // Bytes that arrive until the next stream is taken are not kept.
        this.readStream = null;
        this.readController = null;
      },
    });
  }

  private makeWritable(): WritableStream<Uint8Array> {
    return new WritableStream<Uint8Array>({
      start: (controller) => {
        this.writeController = controller;
      },
      write: (chunk) => {
        if (!this.isOpen || this.lost) throw domError("The device has been lost.", "NetworkError");
        this.wire.write(Uint8Array.from(chunk));
      },
      abort: () => {
        this.writeStream = null;
        this.writeController = null;
      },
    });
  }

  private deviceLost(): void {
    if (!this.isOpen || this.lost) return;
    this.lost = true;
    const error = domError("The device has been lost.", "NetworkError");
    this.readController?.error(error);
    this.writeController?.error(error);
    this.readStream = null;
    this.writeStream = null;
    this.readController = null;
    this.writeController = null;
  }
}

/** The fake `navigator.serial`: one port, which the chooser gives. */
export class FakeSerial {
  /** When true, the chooser is closed without a choice. */
  cancelChooser = false;
  readonly requests: unknown[] = [];

  constructor(readonly port: FakeSerialPort) {}

  async requestPort(options?: unknown): Promise<FakeSerialPort> {
    this.requests.push(options);
    if (this.cancelChooser) throw domError("No port selected by the user.", "NotFoundError");
    return this.port;
  }

  async getPorts(): Promise<FakeSerialPort[]> {
    return [this.port];
  }
}

/** Makes a fake Web Serial on the wire and installs it as `navigator.serial` of the target. */
export function installFakeSerial(target: { navigator?: object }, wire: Wire): FakeSerial {
  const serial = new FakeSerial(new FakeSerialPort(wire));
  if (!target.navigator) Object.defineProperty(target, "navigator", { value: {}, configurable: true, writable: true });
  Object.defineProperty(target.navigator, "serial", { value: serial, configurable: true });
  return serial;
}
