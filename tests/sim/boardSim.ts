// A simulated Morvex board on the far side of the service port: it speaks the
// board's text protocol (echo, reply lines, a final "OK"/"ERR" line, "EVT "
// lines, a start-up banner) on top of the demo device's switch model, and it
// can be told to misbehave. The page-side fakes (host bridge, Web Serial port)
// carry its bytes; the bootloader's byte protocol plugs in as a peer.
//
// Output is delivered asynchronously (microtasks), in order, and only to the
// opening of the port that was current when it was sent: bytes sent while the
// port is closed, or that are still in flight when it closes, are lost, as on
// a real wire.

import { parseAction } from "../../page/model/settings.ts";
import { FakeDevice } from "../../page/model/demo.ts";
import { DeviceError, computeOutputs, formatSwitchState } from "../../page/model/switch.ts";

/** Line settings of one opening of the port, as the page chose them. */
export interface LineSettings {
  baud: number;
  even: boolean;
}

/**
 * The board's ROM bootloader, plugged in by the tests that need it. While the
 * board is in its bootloader every byte from the page goes to `receive`, with
 * the parity the port was opened with (the bootloader wants even parity). The
 * peer answers through `BoardSimulator.emit` and calls
 * `BoardSimulator.leaveBootloader` once it has started the new firmware.
 */
export interface BootloaderPeer {
  receive(bytes: Uint8Array, even: boolean, sentAt?: number): void;
}

/** Which lines a fault applies to: all, none, or those a predicate picks. */
export type LineMatch = boolean | ((line: string) => boolean);

export interface BoardFaults {
  /** Matching commands are swallowed: no echo, no reply. */
  silent: LineMatch;
  /** A final line (such as "ERR busy") sent after the echo instead of the real reply; the command is not run. */
  errorReply: string | ((command: string) => string | undefined) | undefined;
  /** Lines of the board's output that are lost on the way (echo, reply or event lines alike). */
  dropLine: LineMatch;
  /** Cut every line sent into chunks of this many bytes (0: one chunk per line). */
  chunkSize: number;
  /** Leave out the echo of each command. */
  noEcho: boolean;
}

export const TEXT_BAUD = 115200;

const noFaults = (): BoardFaults => ({
  silent: false,
  errorReply: undefined,
  dropLine: false,
  chunkSize: 0,
  noEcho: false,
});

const matches = (match: LineMatch, line: string): boolean => (typeof match === "function" ? match(line) : match);

const flagText = (flags: readonly boolean[]): string => flags.map((on) => (on ? "1" : "0")).join("");

/** Bytes in, complete lines (cut at LF or CR LF, without the line end) out. */
export class LineAssembler {
  private decoder = new TextDecoder();
  private pending = "";

  take(bytes: Uint8Array): string[] {
    this.pending += this.decoder.decode(bytes, { stream: true });
    const parts = this.pending.split("\n");
    this.pending = parts.pop() ?? "";
    return parts.map((line) => line.replace(/\r$/, ""));
  }

  clear(): void {
    this.decoder = new TextDecoder();
    this.pending = "";
  }
}

export class BoardSimulator {
  /** The switch state and the working and stored settings. */
  readonly device = new FakeDevice();
  /** Firmware version reported by "version" and the banner. */
  fw = "0.1.0";
  fiveV: boolean[] = [true, true, false, false];
  link: boolean[] = [true, true, false, false];
  di: boolean[] = [false, false, false, false];
  /** "none" when the board reports no fault. */
  fault = "none";
  mode: "text" | "bootloader" = "text";
  /** Line end of every line the board sends. */
  lineEnd: "\r\n" | "\n" = "\r\n";
  faults: BoardFaults = noFaults();
  bootloader?: BootloaderPeer;
  /** Every non-empty command line the board has received, in order, faults or not. */
  readonly received: string[] = [];
  /** Bytes that arrived at the wrong line settings, which the firmware cannot read. */
  garbageBytes = 0;
  /** False once the board has hung up: the port can no longer be opened. */
  present = true;

  private current: LineSettings | null = null;
  private opening = 0;
  private readonly dataListeners = new Set<(bytes: Uint8Array, at?: number) => void>();
  private readonly hangUpListeners = new Set<() => void>();
  private readonly rx = new LineAssembler();
  private work: Promise<void> = Promise.resolve();

  /** Settings of the current opening, or null while the port is closed. */
  get settings(): LineSettings | null {
    return this.current;
  }

  get isOpen(): boolean {
    return this.current !== null;
  }

  get banner(): string {
    return "Morvex KVM fw=" + this.fw + " proto=1";
  }

  open(settings: LineSettings): void {
    if (!this.present) throw new Error("board is gone");
    if (this.current) throw new Error("port already open");
    this.current = { baud: settings.baud, even: settings.even };
    this.opening++;
  }

  close(): void {
    this.current = null;
    this.opening++;
  }

  /** Bytes from the page to the board; `sentAt` is when they went onto the line, where the line knows it. */
  write(bytes: Uint8Array, sentAt?: number): void {
    const settings = this.current;
    if (!settings) throw new Error("port not open");
    if (this.mode === "bootloader") {
      this.bootloader?.receive(bytes.slice(), settings.even, sentAt);
      return;
    }
    if (!this.readsText(settings)) {
      this.garbageBytes += bytes.length;
      return;
    }
    for (const line of this.rx.take(bytes)) {
      if (line.trim() === "") continue;
      this.received.push(line);
      this.enqueue(() => this.runCommand(line));
    }
  }

  /**
   * Listens to the bytes from the board, with the time they are due at the
   * page where a paced peer gives one; gives the function that stops listening.
   */
  onData(listener: (bytes: Uint8Array, at?: number) => void): () => void {
    this.dataListeners.add(listener);
    return () => this.dataListeners.delete(listener);
  }

  /** Listens for the board vanishing while the port is open. */
  onHangUp(listener: () => void): () => void {
    this.hangUpListeners.add(listener);
    return () => this.hangUpListeners.delete(listener);
  }

  /** The board vanishes (unplugged): output in flight is lost and the port cannot be opened again. */
  hangUp(): void {
    this.present = false;
    if (!this.current) return;
    this.close();
    for (const listener of [...this.hangUpListeners]) listener();
  }

  /** Sends raw bytes to the page, to the current opening only; `at` as for `onData`. */
  emit(bytes: Uint8Array, at?: number): void {
    if (!this.current) return;
    const opening = this.opening;
    const chunk = bytes.slice();
    queueMicrotask(() => {
      if (this.opening !== opening) return;
      for (const listener of [...this.dataListeners]) listener(chunk, at);
    });
  }

  /** Sends one text line with the board's line end, chunked as the faults say. */
  sendLine(text: string): void {
    if (!this.current || !this.readsText(this.current) || matches(this.faults.dropLine, text)) return;
    const bytes = new TextEncoder().encode(text + this.lineEnd);
    const size = this.faults.chunkSize > 0 ? this.faults.chunkSize : bytes.length;
    for (let at = 0; at < bytes.length; at += size) this.emit(bytes.subarray(at, at + size));
  }

  /** The firmware restarts: unsaved settings are lost, the switch starts over, the banner goes out. */
  reboot(): void {
    this.device.powerCycle();
    this.mode = "text";
    this.rx.clear();
    this.sendLine(this.banner);
  }

  /** Called by the bootloader peer after Go: the new firmware starts. */
  leaveBootloader(newVersion?: string): void {
    if (newVersion !== undefined) this.fw = newVersion;
    this.reboot();
  }

  /** A front-panel button: runs its DI row's actions and reports them with an "EVT " line. */
  pressDi(n: number): Promise<void> {
    const run = async () => {
      const row = this.device.ram.di[n - 1];
      if (!row || this.mode !== "text") return;
      await this.device.request("DI" + n, row.mon);
      await this.device.request("DI" + n, row.km);
      this.sendLine("EVT DI" + n + " " + formatSwitchState(this.device.st));
    };
    return this.enqueue(run);
  }

  /** Waits until every command received so far has been answered. */
  idle(): Promise<void> {
    return this.work;
  }

  // The board works through its input one line at a time. A fault in the
  // simulator itself is reported, not swallowed, and the board goes on.
  private enqueue(step: () => Promise<void>): Promise<void> {
    this.work = this.work.then(step).catch((error: unknown) => {
      queueMicrotask(() => {
        throw error;
      });
    });
    return this.work;
  }

  private readsText(settings: LineSettings): boolean {
    return this.mode === "text" && !settings.even && settings.baud === TEXT_BAUD;
  }

  private async runCommand(line: string): Promise<void> {
    if (this.mode !== "text" || matches(this.faults.silent, line)) return;
    if (!this.faults.noEcho) this.sendLine(line);
    const { errorReply } = this.faults;
    const override = typeof errorReply === "function" ? errorReply(line) : errorReply;
    const reply = override !== undefined ? [override] : await this.reply(line);
    for (const replyLine of reply) this.sendLine(replyLine);
    if (line === "bootloader" && override === undefined) {
      this.mode = "bootloader";
      this.rx.clear();
    }
  }

  private async reply(line: string): Promise<string[]> {
    const space = line.indexOf(" ");
    const word = space < 0 ? line : line.slice(0, space);
    const rest = space < 0 ? "" : line.slice(space + 1);
    const dev = this.device;
    switch (word) {
      case "version":
        return ["OK fw=" + this.fw + " proto=1 hw=Morvex"];
      case "bootloader":
        return ["OK"];
      case "status":
        return [
          "OK " +
            formatSwitchState(dev.st) +
            " 5V=" +
            flagText(this.fiveV) +
            " LINK=" +
            flagText(this.link) +
            " FAULT=" +
            this.fault,
        ];
      case "io": {
        const outputs = computeOutputs(dev.st, dev.ram, { fiveV: this.fiveV, fault: this.fault !== "none" });
        return ["OK DI=" + flagText(this.di) + " DO=" + flagText(outputs)];
      }
      case "config": {
        const map = await dev.readConfig();
        return [...[...map].map(([key, value]) => key + "=" + value), "OK"];
      }
      case "set": {
        const split = rest.indexOf(" ");
        const key = split < 0 ? rest : rest.slice(0, split);
        const value = split < 0 ? "" : rest.slice(split + 1);
        return this.outcome(() => dev.set(key, value));
      }
      case "save":
        return this.outcome(() => dev.save());
      case "defaults":
        return this.outcome(() => dev.defaults());
      case "act": {
        const action = parseAction(rest);
        if (!action) return [("ERR badarg " + rest).trimEnd()];
        const { err } = await dev.request("act", action);
        return [err ? "ERR " + err : "OK " + formatSwitchState(dev.st)];
      }
      default:
        return ["ERR badcmd " + word];
    }
  }

  private async outcome(run: () => Promise<void>): Promise<string[]> {
    try {
      await run();
      return ["OK"];
    } catch (error) {
      return [error instanceof DeviceError ? error.message : "ERR internal"];
    }
  }
}
