// The bootloader simulator on a paced line, for the benchmarks: every byte
// takes its wire time (11 bits a byte at 115200 baud 8E1) in each direction,
// and the page's own share of each turn is measured.
import {
  attachBootloader,
  BootloaderSim,
  type AttachOptions,
  type BootloaderHost,
  type BootloaderLine,
  type BootloaderOptions,
  type Clock,
} from "../sim/bootloaderSim.ts";

export interface PacingOptions {
  baud?: number; // 115200
  bitsPerByte?: number; // 11: start, 8 data, parity, stop
  /**
   * The line itself holds each piece until the time given with it (a relay
   * with a precise clock), so the answers are handed over as soon as they are
   * made instead of waiting on timers here.
   */
  lineHolds?: boolean;
  /** The default one is precise to well under a byte time. */
  clock?: Clock;
}

// Browsers have no setImmediate; there the spin falls back to plain timers.
const soon: (task: () => void) => void =
  typeof setImmediate === "function" ? (task) => void setImmediate(task) : (task) => void setTimeout(task, 0);

export const preciseClock: Clock = {
  now: () => performance.now(),
  at(time, task) {
    // A timer gets close; spinning on setImmediate ends it on time, since Node's
    // timers have whole-millisecond resolution and a byte takes 95 µs.
    const spin = () => (performance.now() >= time ? task() : soon(spin));
    const wait = time - performance.now() - 2;
    if (wait > 0) setTimeout(spin, wait);
    else spin();
  },
};

export class PacedBootloader {
  readonly sim: BootloaderSim;
  /**
   * The page's own share of the time in each turn, from the moment a reply
   * was handed over (or, on a line that holds it, was due) to the moment the
   * page's next write came.
   */
  readonly pageTurnsMs: number[] = [];
  private readonly clock: Clock;
  private deliveredAt: number | undefined;
  private rxFreeAt = 0;
  private txFreeAt = 0;
  // The time at which the bytes being handled had all arrived on the wire (or
  // the erase ended). Answers start from it rather than from when the
  // simulator got round to them, so late timers do not stretch the exchange.
  private handledAt: number | undefined;

  constructor(
    line: BootloaderLine,
    private readonly pacing: PacingOptions = {},
    options: BootloaderOptions = {},
  ) {
    const clock = (this.clock = pacing.clock ?? preciseClock);
    const simClock: Clock = {
      now: () => this.handledAt ?? clock.now(),
      at: (time, task) => clock.at(time, () => this.handleAt(time, task)),
    };
    const pacedLine: BootloaderLine = {
      send: (bytes) => this.send(line, bytes),
      hangUp: () => line.hangUp(),
      // Go takes effect once its answer has left.
      leaveBootloader: (version) => clock.at(Math.max(clock.now(), this.txFreeAt), () => line.leaveBootloader(version)),
    };
    this.sim = new BootloaderSim(pacedLine, { ...options, clock: simClock });
  }

  get flash(): Uint8Array {
    return this.sim.flash;
  }

  get started(): boolean {
    return this.sim.started;
  }

  /** The page's share summed over the turns. */
  get pageMs(): number {
    return this.pageTurnsMs.reduce((sum, ms) => sum + ms, 0);
  }

  /** Bytes from the page; `sentAt` is when they went onto the line (clock time), if the line knows it. */
  receive(bytes: Uint8Array, even: boolean, sentAt?: number): void {
    if (this.sim.dead || this.sim.started) return;
    if (this.deliveredAt !== undefined) {
      this.pageTurnsMs.push((sentAt ?? this.clock.now()) - this.deliveredAt);
      this.deliveredAt = undefined;
    }
    const copy = Uint8Array.from(bytes);
    const start = Math.max(sentAt ?? this.clock.now(), this.rxFreeAt);
    const arrived = (this.rxFreeAt = start + this.wireMs(copy.length));
    // A line that holds output until its time lets the answer be worked out
    // at once: it still leaves only after the bytes have arrived.
    const handle = () => this.handleAt(arrived, () => this.sim.receive(copy, even));
    if (this.pacing.lineHolds) handle();
    else this.clock.at(arrived, handle);
  }

  private send(line: BootloaderLine, piece: Uint8Array): void {
    const start = Math.max(this.handledAt ?? this.clock.now(), this.txFreeAt);
    const due = (this.txFreeAt = start + this.wireMs(piece.length));
    if (this.pacing.lineHolds) {
      line.send(piece, due);
      this.deliveredAt = due;
      return;
    }
    this.clock.at(due, () => {
      if (this.sim.dead) return;
      line.send(piece);
      this.deliveredAt = this.clock.now();
    });
  }

  private wireMs(n: number): number {
    return (n * (this.pacing.bitsPerByte ?? 11) * 1000) / (this.pacing.baud ?? 115200);
  }

  private handleAt(time: number, task: () => void): void {
    this.handledAt = time;
    try {
      task();
    } finally {
      this.handledAt = undefined;
    }
  }
}

/** attachBootloader with each stay's bootloader on a paced line. */
export function attachPacedBootloader(board: BootloaderHost, pacing: PacingOptions, options: AttachOptions = {}) {
  return attachBootloader(board, options, (line) => new PacedBootloader(line, pacing, options));
}
