// The main microcontroller's ROM bootloader as the board simulator's peer: after
// the firmware has answered "bootloader" the simulator hands every received byte
// here. It speaks the USART byte protocol at 8E1 (sync 0x7F, ACK 0x79, NACK 0x1F,
// Get ID, global Extended Erase, Write Memory, Read Memory, Go), keeps a 128 KB
// flash image, and after Go hands the line back to the text firmware.
//
// Fault switches make it answer wrongly or not at all at any step. It answers
// at once; the benchmarks put it on a line that takes each byte's wire time
// (tests/bench/pacedBootloader.ts).

import type { BoardSimulator, BootloaderPeer } from "./boardSim.ts";

export const FLASH_BASE = 0x08000000;
export const FLASH_SIZE = 128 * 1024;
const ACK = 0x79;
const NACK = 0x1f;
const SYNC = 0x7f;

/** The points of the exchange at which the bootloader answers (one ACK or NACK each). */
export type Step =
  | "sync"
  | "getId" // ACK of the command
  | "getIdEnd" // ACK after the identifier
  | "erase"
  | "eraseEnd"
  | "write"
  | "writeAddress"
  | "writeData"
  | "read"
  | "readAddress"
  | "readLength"
  | "go"
  | "goAddress";

export interface StepFault {
  step: Step;
  /** Which occurrence of the step (0 = the first); every one when absent. */
  nth?: number;
  /** NACK, a byte that is neither ACK nor NACK, or no answer at all. */
  answer: "nack" | "wrong" | "silent";
  /** The byte sent for "wrong"; 0x00 when absent. */
  byte?: number;
}

export interface BootloaderFaults {
  step?: StepFault;
  /** A byte sent before the ACK of the sync (a line glitch while the chip resets). */
  strayBeforeSync?: number;
  /** Flash offset whose byte reads back with its bits flipped. */
  corruptReadAt?: number;
  /** Hang up the line once the data of that write block (0-based) begins to arrive. */
  hangUpInWrite?: number;
}

/** What the bootloader needs of the line it sits on. */
export interface BootloaderLine {
  /** Bytes from the bootloader to the page, to arrive at `at` (clock time) where the line holds them, else now. */
  send(bytes: Uint8Array, at?: number): void;
  /** The line goes dead (cable pulled). */
  hangUp(): void;
  /** Go was acknowledged: the new firmware runs the text protocol. */
  leaveBootloader(version: string): void;
}

/** Time and timers: when the erase ends. */
export interface Clock {
  now(): number;
  at(time: number, task: () => void): void;
}

/** A clock on plain timers (fake timers in tests take it over). */
export const timerClock: Clock = {
  now: () => Date.now(),
  at(time, task) {
    setTimeout(task, Math.max(0, Math.ceil(time - Date.now())));
  },
};

export interface BootloaderOptions {
  chipId?: number; // two bytes, sent big-endian after N = 1
  newVersion?: string; // the firmware version ("fw=") the board reports after Go
  faults?: BootloaderFaults;
  /** Deliver replies as one chunk each (default) or one byte per chunk. */
  chunking?: "whole" | "bytes";
  /** Time from the global erase frame to its final ACK. */
  eraseMs?: number;
  clock?: Clock;
}

type Need = { count: number; then: (bytes: Uint8Array) => void };

export class BootloaderSim implements BootloaderPeer {
  readonly flash = new Uint8Array(FLASH_SIZE).fill(0xff);
  /** Every command byte received, in order (for assertions). */
  readonly commands: number[] = [];
  /** Bytes received in total and sent in total (for the benchmark's wire time). */
  bytesIn = 0;
  bytesOut = 0;
  /** Writes of the page received: each one is a turn of the exchange. */
  chunksIn = 0;
  synced = false;
  /** The first byte was no sync (or came at the wrong parity): the baud detection failed for good. */
  spoiled = false;
  started = false;
  faults: BootloaderFaults;
  /** The line went dead (hung up, or framing errors): nothing more goes out. */
  dead = false;

  private readonly options: BootloaderOptions;
  private readonly clock: Clock;
  private input: number[] = [];
  private outbox: number[] = [];
  private need: Need | null = null;
  private counts = new Map<Step, number>();
  private writeBlocks = 0;

  constructor(
    private readonly line: BootloaderLine,
    options: BootloaderOptions = {},
  ) {
    this.options = options;
    this.faults = options.faults ?? {};
    this.clock = options.clock ?? timerClock;
  }

  /** Bytes from the page, at the parity the port was opened with. */
  receive(bytes: Uint8Array, even: boolean): void {
    if (this.dead || this.started) return;
    this.bytesIn += bytes.length;
    this.chunksIn++;
    this.take(Uint8Array.from(bytes), even);
  }

  private take(bytes: Uint8Array, even: boolean): void {
    if (this.dead || this.started) return;
    if (!this.synced) {
      // Baud detection locks onto the first byte it sees: anything but a
      // well-formed 0x7F at 8E1 leaves it measuring the wrong rate.
      if (this.spoiled) return;
      if (!even || bytes[0] !== SYNC) {
        this.spoiled = true;
        return;
      }
      this.synced = true;
      if (this.faults.strayBeforeSync !== undefined) this.emit([this.faults.strayBeforeSync]);
      if (this.answer("sync")) this.expectCommand();
      bytes = bytes.subarray(1);
    }
    if (!even && bytes.length > 0) {
      this.spoiled = true; // framing errors: nothing more makes sense to it
      this.dead = true;
      return;
    }
    for (const b of bytes) this.input.push(b);
    this.pump();
  }

  /** Runs the handlers whose bytes are all there, then sends what they answered as one reply. */
  private pump(): void {
    while (this.need && this.input.length >= this.need.count && !this.dead) {
      const { count, then } = this.need;
      this.need = null;
      then(Uint8Array.from(this.input.splice(0, count)));
    }
    this.flush();
  }

  private expect(count: number, then: (bytes: Uint8Array) => void): void {
    this.need = { count, then };
  }

  private expectCommand(): void {
    this.expect(2, ([cmd, complement]) => {
      this.commands.push(cmd!);
      if ((cmd! ^ complement!) !== 0xff) return this.nack();
      switch (cmd) {
        case 0x02:
          return this.getId();
        case 0x44:
          return this.erase();
        case 0x31:
          return this.writeMemory();
        case 0x11:
          return this.readMemory();
        case 0x21:
          return this.go();
        default:
          return this.nack();
      }
    });
  }

  private getId(): void {
    if (!this.answer("getId")) return;
    const id = this.options.chipId ?? 0x0410;
    this.emit([1, id >> 8, id & 0xff]);
    if (this.answer("getIdEnd")) this.expectCommand();
  }

  private erase(): void {
    if (!this.answer("erase")) return;
    this.expect(3, (frame) => {
      if (frame[0] !== 0xff || frame[1] !== 0xff || frame[2] !== 0x00) return this.nack();
      this.flash.fill(0xff);
      const finish = () => {
        if (this.answer("eraseEnd")) this.expectCommand();
      };
      const eraseMs = this.options.eraseMs ?? 0;
      if (eraseMs <= 0) return finish();
      this.clock.at(this.clock.now() + eraseMs, () => {
        if (this.dead) return;
        finish();
        this.pump();
      });
    });
  }

  /** Reads an address frame; NACKs a bad checksum or an address outside the flash. */
  private expectAddress(step: Step, then: (offset: number) => void): void {
    this.expect(5, (frame) => {
      const address = ((frame[0]! << 24) | (frame[1]! << 16) | (frame[2]! << 8) | frame[3]!) >>> 0;
      const offset = address - FLASH_BASE;
      if ((frame[0]! ^ frame[1]! ^ frame[2]! ^ frame[3]!) !== frame[4] || offset < 0 || offset >= FLASH_SIZE) {
        return this.nack();
      }
      if (this.answer(step)) then(offset);
    });
  }

  private writeMemory(): void {
    if (!this.answer("write")) return;
    this.expectAddress("writeAddress", (offset) => {
      if (this.writeBlocks++ === this.faults.hangUpInWrite) {
        return this.expect(1, () => {
          this.dead = true;
          this.line.hangUp();
        });
      }
      this.expect(1, ([n]) => {
        this.expect(n! + 2, (rest) => {
          const data = rest.subarray(0, n! + 1);
          let sum = n!;
          for (const b of data) sum ^= b;
          if (sum !== rest[n! + 1] || offset + data.length > FLASH_SIZE) return this.nack();
          // Programming only clears bits, as flash does: unerased cells corrupt.
          for (let i = 0; i < data.length; i++) this.flash[offset + i]! &= data[i]!;
          if (this.answer("writeData")) this.expectCommand();
        });
      });
    });
  }

  private readMemory(): void {
    if (!this.answer("read")) return;
    this.expectAddress("readAddress", (offset) => {
      this.expect(2, ([n, complement]) => {
        if ((n! ^ complement!) !== 0xff || offset + n! + 1 > FLASH_SIZE) return this.nack();
        if (!this.answer("readLength")) return;
        const data = this.flash.slice(offset, offset + n! + 1);
        const bad = this.faults.corruptReadAt;
        if (bad !== undefined && bad >= offset && bad < offset + data.length) data[bad - offset]! ^= 0xff;
        this.emit(data);
        this.expectCommand();
      });
    });
  }

  private go(): void {
    if (!this.answer("go")) return;
    this.expectAddress("goAddress", () => {
      this.started = true;
      this.flush();
      this.line.leaveBootloader(this.options.newVersion ?? "0.2.0");
    });
  }

  /** Sends the answer of a step; false when the exchange stops here (NACK, wrong byte, silence). */
  private answer(step: Step): boolean {
    const seen = this.counts.get(step) ?? 0;
    this.counts.set(step, seen + 1);
    const fault = this.faults.step;
    if (fault && fault.step === step && (fault.nth === undefined || fault.nth === seen)) {
      if (fault.answer === "nack") this.nack();
      else if (fault.answer === "wrong") this.emit([fault.byte ?? 0x00]);
      else this.expectCommand(); // silent: waits for the next command
      return false;
    }
    this.emit([ACK]);
    return true;
  }

  private nack(): void {
    this.emit([NACK]);
    this.expectCommand();
  }

  private emit(bytes: ArrayLike<number>): void {
    for (let i = 0; i < bytes.length; i++) this.outbox.push(bytes[i]!);
  }

  private flush(): void {
    if (this.outbox.length === 0 || this.dead) return;
    const out = Uint8Array.from(this.outbox);
    this.outbox = [];
    this.bytesOut += out.length;
    const pieces = this.options.chunking === "bytes" ? Array.from(out, (b) => Uint8Array.of(b)) : [out];
    for (const piece of pieces) this.line.send(piece);
  }
}

/** The board simulator's side of the hook: where the bootloader's bytes go and what Go does. */
export type BootloaderHost = Pick<
  BoardSimulator,
  "bootloader" | "emit" | "hangUp" | "leaveBootloader" | "open" | "faults"
>;

export interface AttachOptions extends BootloaderOptions {
  /** The port cannot be opened again: for the bootloader (8E1), or for the text firmware after Go. */
  refuseReopen?: "bootloader" | "text";
  /** After Go the new firmware does not answer "version". */
  noVersionAfterGo?: boolean;
}

/** A bootloader on a line: the simulator itself, or the simulator behind a paced line. */
export interface BootloaderOnLine extends BootloaderPeer {
  readonly flash: Uint8Array;
  readonly started: boolean;
}

/** The latest bootloader of a board, and how many stays in the bootloader there were. */
export interface BootloaderHandle<B> {
  current: B;
  stays: number;
}

/**
 * Plugs a bootloader into the board simulator. Each stay in the bootloader gets
 * a fresh bootloader state over the same flash; `current` is the latest.
 * `make` builds each one on the line (by default the simulator alone).
 */
export function attachBootloader(board: BootloaderHost, options?: AttachOptions): BootloaderHandle<BootloaderSim>;
export function attachBootloader<B extends BootloaderOnLine>(
  board: BootloaderHost,
  options: AttachOptions,
  make: (line: BootloaderLine) => B,
): BootloaderHandle<B>;
export function attachBootloader(
  board: BootloaderHost,
  options: AttachOptions = {},
  make: (line: BootloaderLine) => BootloaderOnLine = (line) => new BootloaderSim(line, options),
): BootloaderHandle<BootloaderOnLine> {
  const line: BootloaderLine = {
    send: (bytes, at) => board.emit(bytes, at),
    hangUp: () => board.hangUp(),
    leaveBootloader: (fw) => {
      board.leaveBootloader(fw);
      if (options.noVersionAfterGo) board.faults.silent = (command) => command === "version";
    },
  };
  const handle: BootloaderHandle<BootloaderOnLine> = { current: make(line), stays: 1 };
  board.bootloader = {
    receive(bytes, even, sentAt) {
      if (handle.current.started) {
        const next = make(line);
        next.flash.set(handle.current.flash);
        handle.current = next;
        handle.stays++;
      }
      handle.current.receive(bytes, even, sentAt);
    },
  };
  const open = board.open.bind(board);
  board.open = (settings) => {
    const refused =
      (options.refuseReopen === "bootloader" && settings.even) ||
      (options.refuseReopen === "text" && !settings.even && handle.current.started);
    if (refused) throw new Error("port refused");
    open(settings);
  };
  return handle;
}
