import { afterEach, describe, expect, it, vi } from "vitest";
import { timerClock, type BootloaderLine } from "../sim/bootloaderSim.ts";
import { PacedBootloader, preciseClock, type PacingOptions } from "./pacedBootloader.ts";

const ACK = 0x79;
const byteMs = 11000 / 115200;
// Sync, then Read Memory of 256 bytes at the start of the flash: 10 bytes in;
// out the sync's ACK, the command's, the address's, the length's and the data.
const readRequest = [0x7f, 0x11, 0xee, 0x08, 0x00, 0x00, 0x00, 0x08, 0xff, 0x00];

function pacedOn(pacing: PacingOptions, line: Partial<BootloaderLine> = {}) {
  const out: number[][] = [];
  const paced = new PacedBootloader(
    { send: (b) => out.push(Array.from(b)), hangUp() {}, leaveBootloader() {}, ...line },
    pacing,
  );
  return { paced, out, received: () => out.flat().length };
}

afterEach(() => void vi.useRealTimers());

describe("PacedBootloader", () => {
  it("paces both directions at 11 bits a byte at 115200 baud", () => {
    vi.useFakeTimers();
    const { paced, received } = pacedOn({ clock: timerClock });
    paced.receive(Uint8Array.from(readRequest), true);
    vi.advanceTimersByTime(Math.floor(10 * byteMs + 3 * byteMs));
    expect(received()).toBeLessThan(260);
    vi.advanceTimersByTime(Math.ceil(260 * byteMs) + 1);
    expect(received()).toBe(260);
  });

  it("on a line that holds its output, hands each answer over at once with the time it is off the wire", () => {
    const timed: Array<{ bytes: number[]; at: number | undefined }> = [];
    const clock = { now: () => 1000, at: () => expect.unreachable("no timer on a holding line") };
    const { paced } = pacedOn(
      { lineHolds: true, clock },
      { send: (b, at) => timed.push({ bytes: Array.from(b), at }) },
    );
    // The bytes went onto the line at 990, before the simulator got them at 1000.
    paced.receive(Uint8Array.of(0x7f), true, 990);
    paced.receive(Uint8Array.of(0x11, 0xee), true, 990.05); // sent while the first byte is still on the line
    expect(timed.map(({ bytes }) => bytes)).toEqual([[ACK], [ACK]]);
    expect(timed[0]!.at).toBeCloseTo(990 + 2 * byteMs, 9);
    expect(timed[1]!.at).toBeCloseTo(990 + 4 * byteMs, 9);
  });

  it("never delivers before the wire time on the precise clock", async () => {
    const { paced, received } = pacedOn({ clock: preciseClock });
    const start = performance.now();
    paced.receive(Uint8Array.from(readRequest), true);
    await vi.waitUntil(() => received() === 260, { timeout: 2000, interval: 1 });
    expect(performance.now() - start).toBeGreaterThanOrEqual((263 * 11000) / 115200);
  });
});
