import { afterEach, describe, expect, it, vi } from "vitest";
import { BootloaderSim, timerClock, type BootloaderOptions } from "./bootloaderSim.ts";

const ACK = 0x79;
const NACK = 0x1f;

function harness(options: BootloaderOptions = {}) {
  const out: number[][] = [];
  const events: string[] = [];
  const sim = new BootloaderSim(
    {
      send: (b) => out.push(Array.from(b)),
      hangUp: () => events.push("hangUp"),
      leaveBootloader: (v) => events.push(`leave ${v}`),
    },
    options,
  );
  const send = (...bytes: number[]) => sim.receive(Uint8Array.from(bytes), true);
  const answers = () => out.splice(0).flat();
  return { sim, out, events, send, answers };
}

const addr = (a: number) => {
  const b = [a >>> 24, (a >>> 16) & 0xff, (a >>> 8) & 0xff, a & 0xff];
  return [...b, b[0]! ^ b[1]! ^ b[2]! ^ b[3]!];
};

afterEach(() => void vi.useRealTimers());

describe("BootloaderSim", () => {
  it("answers sync, Get ID with one chunk per reply, and Go hands the line back", () => {
    const { send, answers, events, out } = harness({ chipId: 0x0410, newVersion: "fw=9 proto=1 hw=Morvex" });
    send(0x7f);
    expect(answers()).toEqual([ACK]);
    send(0x02, 0xfd);
    expect(out).toEqual([[ACK, 1, 0x04, 0x10, ACK]]);
    answers();
    send(0x21, 0xde, ...addr(0x08000000));
    expect(answers()).toEqual([ACK, ACK]);
    expect(events).toEqual(["leave fw=9 proto=1 hw=Morvex"]);
  });

  it.each([
    ["a bad complement", [0x31, 0xcf], [NACK]],
    ["an unknown command", [0x63, 0x9c], [NACK]],
    ["a bad address checksum", [0x31, 0xce, 0x08, 0, 0, 0, 0x09], [ACK, NACK]],
    ["an address outside the flash", [0x11, 0xee, ...addr(0x08020000)], [ACK, NACK]],
    ["a bad data checksum", [0x31, 0xce, ...addr(0x08000000), 1, 0xaa, 0xbb, 0x00], [ACK, ACK, NACK]],
    ["a bad read length complement", [0x11, 0xee, ...addr(0x08000000), 0x07, 0xf7], [ACK, ACK, NACK]],
    ["an erase other than global", [0x44, 0xbb, 0x00, 0x00, 0x00], [ACK, NACK]],
  ])("NACKs %s and takes the next command", (_name, bytes, expected) => {
    const { send, answers } = harness();
    send(0x7f);
    answers();
    send(...bytes);
    expect(answers()).toEqual(expected);
    send(0x02, 0xfd);
    expect(answers()[0]).toBe(ACK);
  });

  it("programs like flash: writing over unerased cells only clears bits", () => {
    const { sim, send, answers } = harness();
    send(0x7f, 0x31, 0xce, ...addr(0x08000000), 0, 0x0f, 0x0f);
    send(0x31, 0xce, ...addr(0x08000000), 0, 0xf1, 0xf1);
    expect(answers()).toEqual([ACK, ACK, ACK, ACK, ACK, ACK, ACK]);
    expect(sim.flash[0]).toBe(0x01);
    send(0x44, 0xbb, 0xff, 0xff, 0x00, 0x11, 0xee, ...addr(0x08000000), 0x01, 0xfe);
    expect(answers()).toEqual([ACK, ACK, ACK, ACK, ACK, 0xff, 0xff]);
  });

  it.each([
    ["text at 8N1 first", (s: BootloaderSim) => s.receive(new TextEncoder().encode("status\n"), false)],
    ["a sync at 8N1", (s: BootloaderSim) => s.receive(Uint8Array.of(0x7f), false)],
    ["another byte first", (s: BootloaderSim) => s.receive(Uint8Array.of(0x00), true)],
  ])("never answers once its baud detection saw %s", (_name, spoil) => {
    const { sim, send, answers } = harness();
    spoil(sim);
    send(0x7f);
    expect(answers()).toEqual([]);
    expect(sim.spoiled).toBe(true);
  });

  it("sends byte by byte when asked to", () => {
    const { send, out } = harness({ chunking: "bytes" });
    send(0x7f, 0x02, 0xfd);
    expect(out).toEqual([[ACK], [ACK], [1], [0x04], [0x10], [ACK]]);
  });

  it("holds the erase ACK for the erase time", () => {
    vi.useFakeTimers();
    const { send, answers } = harness({ eraseMs: 500, clock: timerClock });
    send(0x7f, 0x44, 0xbb, 0xff, 0xff, 0x00);
    expect(answers()).toEqual([ACK, ACK]);
    vi.advanceTimersByTime(499);
    expect(answers()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(answers()).toEqual([ACK]);
  });
});
