import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Step } from "../../tests/sim/bootloaderSim.ts";
import { timerClock } from "../../tests/sim/bootloaderSim.ts";
import { BootloaderFlasher, addressFrame, openBootloaderLink, xorChecksum } from "./bootloader.ts";
import { makeImage } from "../../tests/sim/firmwareImages.ts";
import { SimBytePort } from "../../tests/sim/simBytePort.ts";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

async function flashWith(image: Uint8Array, port: SimBytePort) {
  const link = await openBootloaderLink(port);
  const reports: Array<[string, number]> = [];
  const flasher = new BootloaderFlasher(link);
  const outcome = flasher.flash(image, (step, f) => reports.push([step, f])).then(
    (id) => ({ id }),
    (error: Error) => ({ error: error.message }),
  );
  await vi.runAllTimersAsync();
  const result = await outcome;
  await link.close();
  return { result, reports, link };
}

const frame = (...bytes: number[]) => bytes;

describe("addressFrame and xorChecksum", () => {
  it.each([
    [0x08000000, [0x08, 0x00, 0x00, 0x00, 0x08]],
    [0x08000100, [0x08, 0x00, 0x01, 0x00, 0x09]],
    [0x0801ff00, [0x08, 0x01, 0xff, 0x00, 0xf6]],
    [0xffffffff, [0xff, 0xff, 0xff, 0xff, 0x00]],
  ])("frames %s", (address, expected) => {
    expect(Array.from(addressFrame(address))).toEqual(expected);
  });

  it("xors every byte, and an empty list gives 0", () => {
    expect(xorChecksum([])).toBe(0);
    expect(xorChecksum([0x07, 0x01, 0x02])).toBe(0x04);
  });
});

describe("BootloaderFlasher.flash", () => {
  it("sends the exact sequence for an 8-byte image and reports up to 100 %", async () => {
    const image = makeImage(8);
    const port = new SimBytePort({ chipId: 0x0410 });
    const { result, reports } = await flashWith(image, port);

    const addr = [0x08, 0x00, 0x00, 0x00, 0x08];
    expect(port.opens).toEqual([{ baudRate: 115200, parity: "even" }]);
    expect(port.written).toEqual([
      frame(0x7f),
      frame(0x02, 0xfd),
      frame(0x44, 0xbb),
      frame(0xff, 0xff, 0x00),
      frame(0x31, 0xce),
      addr,
      [0x07, ...image, xorChecksum([0x07, ...image])],
      frame(0x11, 0xee),
      addr,
      frame(0x07, 0xf8),
      frame(0x21, 0xde),
      addr,
    ]);
    expect(result).toEqual({ id: 0x0410 });
    expect(reports).toEqual([
      ["연결", 0],
      ["칩 ID 0x410 · 지우는 중", 0],
      ["쓰는 중", 1],
      ["대조 중", 1],
      ["실행", 1],
    ]);
    expect(port.sim.started).toBe(true);
    expect(Array.from(port.sim.flash.subarray(0, 8))).toEqual(Array.from(image));
  });

  it.each([
    [1000, 4, 232, 1000],
    [1001, 4, 240, 1008],
    [131072, 512, 256, 131072],
  ])("writes %i bytes as %i blocks, the last of %i, filled with 0xFF to %i", async (size, count, last, padded) => {
    const image = makeImage(size);
    const port = new SimBytePort();
    const { result, reports } = await flashWith(image, port);

    expect(result).toHaveProperty("id");
    const dataFrames = port.written.filter((_, i) => port.written[i - 2]?.[0] === 0x31);
    const blocks = [...Array<number>(count - 1).fill(256), last];
    expect(dataFrames.map((f) => f.length - 2)).toEqual(blocks);
    // Compared as buffers: element-wise matching of 128 K entries is slow.
    expect(Buffer.from(port.sim.flash.subarray(0, size)).equals(image)).toBe(true);
    expect(port.sim.flash.subarray(size, padded).every((b) => b === 0xff)).toBe(true);
    const written = reports.filter(([s]) => s === "쓰는 중").map(([, f]) => f);
    expect(written.at(-1)).toBe(1);
    expect(written[0]).toBe(Math.min(256, padded) / padded);
  }, 30_000); // a whole 128 KB image

  it("takes bytes that come in one chunk, or byte by byte, in order", async () => {
    for (const chunking of ["whole", "bytes"] as const) {
      const port = new SimBytePort({ chunking, chipId: 0x0413 });
      const { result } = await flashWith(makeImage(600), port);
      expect(result).toEqual({ id: 0x0413 });
    }
  });

  const nack = (label: string) => `${label}: 부트로더가 거절(NACK)`;
  const other = (label: string, b: string) => `${label}: 부트로더가 알 수 없는 응답 ${b}`;
  const silent = (ms: number) => `부트로더 응답 없음 (${ms} ms)`;
  const cases: Array<[Step, number | undefined, string, string, string]> = [
    ["sync", undefined, nack("동기(0x7F)"), other("동기(0x7F)", "0x0"), silent(1000)],
    ["getId", undefined, nack("GET ID"), other("GET ID", "0x0"), silent(1000)],
    ["getIdEnd", undefined, nack("GET ID 끝"), other("GET ID 끝", "0x0"), silent(1000)],
    ["erase", undefined, nack("ERASE"), other("ERASE", "0x0"), silent(1000)],
    ["eraseEnd", undefined, nack("전체 지우기"), other("전체 지우기", "0x0"), silent(30000)],
    ["write", 1, nack("WRITE"), other("WRITE", "0x0"), silent(1000)],
    ["writeAddress", 1, nack("WRITE 주소 0x8000100"), other("WRITE 주소 0x8000100", "0x0"), silent(1000)],
    ["writeData", 1, nack("WRITE 0x8000100"), other("WRITE 0x8000100", "0x0"), silent(2000)],
    ["read", 0, nack("READ"), other("READ", "0x0"), silent(1000)],
    ["readAddress", 1, nack("READ 주소 0x8000100"), other("READ 주소 0x8000100", "0x0"), silent(1000)],
    ["readLength", 0, nack("READ 길이"), other("READ 길이", "0x0"), silent(1000)],
    ["go", undefined, nack("GO"), other("GO", "0x0"), silent(1000)],
    ["goAddress", undefined, nack("GO 주소"), other("GO 주소", "0x0"), silent(1000)],
  ];
  it.each(cases)("fails at %s (occurrence %s) with the step's text", async (step, nth, onNack, onOther, onSilence) => {
    for (const [answer, expected] of [
      ["nack", onNack],
      ["wrong", onOther],
      ["silent", onSilence],
    ] as const) {
      const port = new SimBytePort({ faults: { step: { step, nth, answer } } });
      const { result } = await flashWith(makeImage(600), port);
      expect(result).toEqual({ error: expected });
      if (step !== "goAddress") expect(port.sim.started).toBe(false);
    }
  });

  it.each([
    ["eraseEnd", 30000],
    ["writeData", 2000],
    ["sync", 1000],
  ] as const)("waits exactly the time-out of %s before it gives up", async (step, ms) => {
    const port = new SimBytePort({ faults: { step: { step, answer: "silent" } } });
    const link = await openBootloaderLink(port);
    let failed = false;
    const run = new BootloaderFlasher(link).flash(makeImage(8)).catch(() => void (failed = true));
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(failed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(failed).toBe(true);
  });

  it("accepts an erase that takes 29 s", async () => {
    const port = new SimBytePort({ eraseMs: 29000, clock: timerClock });
    const { result } = await flashWith(makeImage(8), port);
    expect(result).toHaveProperty("id");
  });

  it("fails the sync on a stray byte before its ACK", async () => {
    const port = new SimBytePort({ faults: { strayBeforeSync: 0x00 } });
    const { result } = await flashWith(makeImage(8), port);
    expect(result).toEqual({ error: "동기(0x7F): 부트로더가 알 수 없는 응답 0x0" });
  });

  it("names the first differing byte and never sends Go after a mismatch", async () => {
    const image = makeImage(600);
    const port = new SimBytePort({ faults: { corruptReadAt: 256 } });
    const { result } = await flashWith(image, port);
    const b = image[256]!;
    expect(result).toEqual({ error: `대조 실패: 0x8000100 에 0x${b.toString(16)} 대신 0x${(b ^ 0xff).toString(16)}` });
    expect(port.sim.commands).not.toContain(0x21);
  });

  it("writes every block before it reads the first back", async () => {
    const port = new SimBytePort();
    await flashWith(makeImage(1000), port);
    const cmds = port.sim.commands.filter((c) => c === 0x31 || c === 0x11);
    expect(cmds).toEqual([0x31, 0x31, 0x31, 0x31, 0x11, 0x11, 0x11, 0x11]);
  });

  it("passes on the port's failure when the line hangs up mid-write", async () => {
    const port = new SimBytePort({ faults: { hangUpInWrite: 2 } });
    const { result } = await flashWith(makeImage(1000), port);
    expect(result).toEqual({ error: "The device has been lost." });
  });

  it("refuses a bad image without sending anything", async () => {
    const port = new SimBytePort();
    const { result } = await flashWith(makeImage(7), port);
    expect(result).toEqual({ error: "크기 7 바이트: 8 B ~ 128 KB 여야 함" });
    expect(port.written).toEqual([]);
  });

  it("reads a one-byte chip id (N = 0) as its high byte", async () => {
    const replies = [0x79, 0x00, 0x04, 0x79];
    const link = {
      write: async () => undefined,
      read: async (n: number) => Uint8Array.from(replies.splice(0, n)),
      close: async () => undefined,
    };
    expect(await new BootloaderFlasher(link).getId()).toBe(0x0400);
  });

  it("refuses a block length outside 1 to 256 before it sends", async () => {
    const port = new SimBytePort();
    const flasher = new BootloaderFlasher(await openBootloaderLink(port));
    await expect(flasher.write(0x08000000, new Uint8Array(0))).rejects.toThrow(RangeError);
    await expect(flasher.read(0x08000000, 257)).rejects.toThrow(RangeError);
    expect(port.written).toEqual([]);
  });
});

describe("BootloaderLink", () => {
  it("keeps a read that lost its race and hands its bytes to the next read", async () => {
    const port = new SimBytePort();
    const link = await openBootloaderLink(port);
    const first = link.read(1, 100).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(100);
    expect(await first).toBe("부트로더 응답 없음 (100 ms)");
    port.push([1, 2, 3]);
    expect(Array.from(await link.read(2, 100))).toEqual([1, 2]);
    expect(Array.from(await link.read(1, 0))).toEqual([3]);
  });

  it("fails with 포트가 닫힘 when the stream ends", async () => {
    const port = new SimBytePort();
    const link = await openBootloaderLink(port);
    port.push([9]);
    port.end();
    await expect(link.read(2, 1000)).rejects.toThrow("포트가 닫힘");
  });

  it("releases both streams before it closes the port, also with a read pending", async () => {
    const port = new SimBytePort();
    const link = await openBootloaderLink(port);
    const pending = link.read(1, 1000).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1000);
    await pending;
    await link.close();
    expect(port.closed).toBe(1);
  });

  it("passes a refused write on as it comes, a plain text included", async () => {
    const port = new SimBytePort();
    const open = port.open.bind(port);
    port.open = async (options) => {
      await open(options);
      port.writable = new WritableStream({
        write() {
          throw "포트 스레드가 끝남";
        },
      });
    };
    const flasher = new BootloaderFlasher(await openBootloaderLink(port));
    await expect(flasher.sync()).rejects.toBe("포트 스레드가 끝남");
  });

  it("closes the port again when it opened without streams", async () => {
    const port = new SimBytePort();
    const open = port.open.bind(port);
    port.open = async (options) => {
      await open(options);
      port.readable = null;
    };
    await expect(openBootloaderLink(port)).rejects.toThrow("포트가 닫힘");
    expect(port.closed).toBe(1);
  });

  it("rejects with the port's failure when it cannot open", async () => {
    const port = new SimBytePort();
    port.open = () => Promise.reject("이미 열린 포트가 있음");
    await expect(openBootloaderLink(port)).rejects.toBe("이미 열린 포트가 있음");
  });
});
