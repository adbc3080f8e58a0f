// The board simulator on a real pseudo-terminal: the relay of the end-to-end
// build holds the terminal's master side and passes its bytes here, where a
// BoardSimulator answers them. A pseudo-terminal carries no line settings, so
// the program under test reports each open of the port (with its parity) and
// each close, and this side tells the simulator.
import { spawn, type ChildProcess } from "node:child_process";
import { BoardSimulator, type LineSettings } from "../../sim/boardSim.ts";

type FrameType = "R" | "D" | "X" | "H" | "N";

// The relay stamps bytes with CLOCK_MONOTONIC, which is also process.hrtime's
// clock; `performance.now()` counts from a fixed point on it. Its first call
// takes a millisecond to set itself up, hence the call before the reading.
const clockBase = (() => {
  performance.now();
  const before = process.hrtime.bigint();
  const now = performance.now();
  const after = process.hrtime.bigint();
  return (before + after) / 2n - BigInt(Math.round(now * 1e6));
})();
const STAMP_SIZE = 8;

function stampOf(ms: number | undefined): Buffer {
  const stamp = Buffer.alloc(STAMP_SIZE);
  if (ms !== undefined) stamp.writeBigUInt64BE(clockBase + BigInt(Math.round(ms * 1e6)));
  return stamp;
}

function msOf(stamp: Buffer): number {
  return Number(stamp.readBigUInt64BE(0) - clockBase) / 1e6;
}

function frame(type: FrameType, payload: Uint8Array = new Uint8Array()): Buffer {
  const head = Buffer.alloc(5);
  head.write(type, 0, "latin1");
  head.writeUInt32BE(payload.length, 1);
  return Buffer.concat([head, payload]);
}

export class PtyBoard {
  readonly sim = new BoardSimulator();
  /** Bytes that reached the terminal while the simulator's port was closed. */
  strayBytes = 0;
  /** Every open of the port that the program reported, in order. */
  readonly opens: LineSettings[] = [];
  /** When each line of `sim.received` arrived (performance.now()). */
  readonly receivedAt: number[] = [];
  /** The slave terminal's name, once the relay has made it. */
  terminal = "";

  private readonly relay: ChildProcess;
  private pending = Buffer.alloc(0);
  private plugged: Array<() => void> = [];
  private relayErrors = "";

  private constructor(relayProgram: string, linkPath: string) {
    this.relay = spawn(relayProgram, [linkPath], { stdio: ["pipe", "pipe", "pipe"] });
    this.relay.stdout!.on("data", (chunk: Buffer) => this.take(chunk));
    this.relay.stderr!.on("data", (chunk: Buffer) => (this.relayErrors += chunk.toString()));
    // Bytes with a time are held by the relay until then (a paced line).
    this.sim.onData((bytes, at) => this.relay.stdin!.write(frame("D", Buffer.concat([stampOf(at), bytes]))));
    this.sim.onHangUp(() => this.relay.stdin!.write(frame("H")));
  }

  /** Starts the relay and waits until the terminal and its link exist. */
  static async start(relayProgram: string, linkPath: string): Promise<PtyBoard> {
    const board = new PtyBoard(relayProgram, linkPath);
    await board.waitPlugged();
    return board;
  }

  /** The program opened the port. */
  portOpened(settings: LineSettings): void {
    this.opens.push(settings);
    if (this.sim.isOpen) this.sim.close(); // a reloaded page's port was closed without a command
    this.sim.open(settings);
  }

  /** The program closed the port. */
  portClosed(): void {
    this.sim.close();
  }

  /** The cable is pulled while the port is open or not: the terminal and its link go away. */
  hangUp(): void {
    if (this.sim.isOpen) this.sim.hangUp();
    else {
      this.sim.present = false;
      this.relay.stdin!.write(frame("H"));
    }
  }

  /** A board is plugged in again: a fresh terminal behind the same link. */
  async plugIn(): Promise<void> {
    this.sim.present = true;
    const plugged = this.waitPlugged();
    this.relay.stdin!.write(frame("N"));
    await plugged;
  }

  async stop(): Promise<void> {
    if (this.relay.exitCode !== null) return;
    const ended = new Promise((resolve) => this.relay.once("exit", resolve));
    this.relay.stdin!.end();
    await ended;
  }

  private waitPlugged(): Promise<void> {
    return new Promise((resolve) => this.plugged.push(resolve));
  }

  private take(chunk: Buffer): void {
    this.pending = Buffer.concat([this.pending, chunk]);
    while (this.pending.length >= 5) {
      const size = this.pending.readUInt32BE(1);
      if (this.pending.length < 5 + size) return;
      const type = this.pending.toString("latin1", 0, 1) as FrameType;
      const payload = this.pending.subarray(5, 5 + size);
      this.pending = this.pending.subarray(5 + size);
      if (type === "D") this.fromProgram(new Uint8Array(payload.subarray(STAMP_SIZE)), msOf(payload));
      else if (type === "R") {
        this.terminal = payload.toString();
        for (const resolve of this.plugged.splice(0)) resolve();
      } else if (type === "X") throw new Error("pty relay: " + payload.toString() + this.relayErrors);
    }
  }

  /** Bytes the relay read off the terminal at `readAt`. */
  private fromProgram(bytes: Uint8Array, readAt: number): void {
    if (!this.sim.isOpen) {
      this.strayBytes += bytes.length;
      return;
    }
    this.sim.write(bytes, readAt);
    const now = performance.now();
    while (this.receivedAt.length < this.sim.received.length) this.receivedAt.push(now);
  }
}
