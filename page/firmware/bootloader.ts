// The main microcontroller's built-in USART bootloader: a byte link with timed
// reads over the service port, and the client of the bootloader's commands that
// erases, writes, reads back and starts a firmware image.

import type { ServicePort } from "../device/protocol.ts";
import { FLASH_BASE, checkFirmwareImage, hex } from "./image.ts";

export const SYNC = 0x7f;
export const ACK = 0x79;
export const NACK = 0x1f;
export const BLOCK_SIZE = 256;
export const BOOTLOADER_BAUD = 115200;

const CMD_GET_ID = 0x02;
const CMD_EXT_ERASE = 0x44;
const CMD_WRITE = 0x31;
const CMD_READ = 0x11;
const CMD_GO = 0x21;
const GLOBAL_ERASE = Uint8Array.of(0xff, 0xff, 0x00);

/** What the flasher needs of a link; `BootloaderLink` is the one over a port. */
export interface ByteLink {
  write(bytes: Uint8Array): Promise<void>;
  read(count: number, timeoutMs: number): Promise<Uint8Array>;
  close(): Promise<void>;
}

export type Progress = (step: string, fraction: number) => void;

/** The 32-bit address, most significant byte first, then the XOR of the four. */
export function addressFrame(address: number): Uint8Array {
  const frame = Uint8Array.of(address >>> 24, (address >>> 16) & 0xff, (address >>> 8) & 0xff, address & 0xff, 0);
  frame[4] = xorChecksum(frame.subarray(0, 4));
  return frame;
}

export function xorChecksum(bytes: ArrayLike<number>): number {
  let x = 0;
  for (let i = 0; i < bytes.length; i++) x ^= bytes[i]!;
  return x;
}

type Settled = { result: ReadableStreamReadResult<Uint8Array> } | { error: unknown };
const TIMED_OUT = Symbol("timed out");

/**
 * Byte link at 115200 baud, even parity. Received bytes queue up in arrival
 * order; a read that loses the race against its timer stays pending and is
 * taken over by the next wait, so no byte is ever lost between calls.
 */
export class BootloaderLink implements ByteLink {
  private chunks: Uint8Array[] = [];
  private head = 0; // bytes of chunks[0] already consumed
  private available = 0;
  private pending: Promise<Settled> | undefined;

  constructor(
    readonly port: ServicePort,
    private readonly writer: WritableStreamDefaultWriter<Uint8Array>,
    private readonly reader: ReadableStreamDefaultReader<Uint8Array>,
  ) {}

  async write(bytes: Uint8Array): Promise<void> {
    await this.writer.write(bytes);
  }

  async read(count: number, timeoutMs: number): Promise<Uint8Array> {
    const deadline = Date.now() + timeoutMs;
    while (this.available < count) {
      const remaining = deadline - Date.now();
      if (remaining <= 0) throw new Error(`부트로더 응답 없음 (${timeoutMs} ms)`);
      this.pending ??= this.reader.read().then(
        (result) => ({ result }),
        (error: unknown) => ({ error }),
      );
      const settled = await raceTimer(this.pending, remaining);
      if (settled === TIMED_OUT) continue;
      this.pending = undefined;
      if ("error" in settled) throw settled.error;
      if (settled.result.done) throw new Error("포트가 닫힘");
      if (settled.result.value.length > 0) {
        this.chunks.push(settled.result.value);
        this.available += settled.result.value.length;
      }
    }
    return this.take(count);
  }

  async close(): Promise<void> {
    try {
      await this.reader.cancel();
    } catch {
      // The stream may already have failed; closing goes on regardless.
    }
    this.reader.releaseLock();
    this.writer.releaseLock();
    await this.port.close();
  }

  private take(count: number): Uint8Array {
    const out = new Uint8Array(count);
    let filled = 0;
    while (filled < count) {
      const chunk = this.chunks[0]!;
      const n = Math.min(count - filled, chunk.length - this.head);
      out.set(chunk.subarray(this.head, this.head + n), filled);
      filled += n;
      this.head += n;
      if (this.head === chunk.length) {
        this.chunks.shift();
        this.head = 0;
      }
    }
    this.available -= count;
    return out;
  }
}

function raceTimer<T>(promise: Promise<T>, ms: number): Promise<T | typeof TIMED_OUT> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(TIMED_OUT), ms);
    void promise.then((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}

/** Opens the (closed) port for the bootloader and holds its reader and writer until `close`. */
export async function openBootloaderLink(port: ServicePort): Promise<BootloaderLink> {
  await port.open({ baudRate: BOOTLOADER_BAUD, parity: "even" });
  let writer: WritableStreamDefaultWriter<Uint8Array> | undefined;
  try {
    if (!port.readable || !port.writable) throw new Error("포트가 닫힘");
    writer = port.writable.getWriter();
    return new BootloaderLink(port, writer, port.readable.getReader());
  } catch (error) {
    // The port is open but unusable: close it so that the next open is not refused.
    writer?.releaseLock();
    await port.close().catch(() => undefined);
    throw error;
  }
}

/** The bootloader's client for one update; every ACK is awaited before the next write. */
export class BootloaderFlasher {
  constructor(readonly io: ByteLink) {}

  async ack(label: string, timeoutMs = 1000): Promise<void> {
    const [byte] = await this.io.read(1, timeoutMs);
    if (byte === ACK) return;
    if (byte === NACK) throw new Error(`${label}: 부트로더가 거절(NACK)`);
    throw new Error(`${label}: 부트로더가 알 수 없는 응답 ${hex(byte!)}`);
  }

  async cmd(command: number, label: string): Promise<void> {
    await this.io.write(Uint8Array.of(command, command ^ 0xff));
    await this.ack(label);
  }

  async sync(): Promise<void> {
    await this.io.write(Uint8Array.of(SYNC));
    await this.ack("동기(0x7F)");
  }

  async getId(): Promise<number> {
    await this.cmd(CMD_GET_ID, "GET ID");
    const [n] = await this.io.read(1, 500);
    const id = await this.io.read(n! + 1, 500);
    await this.ack("GET ID 끝");
    return id[0]! * 256 + (id[1] ?? 0);
  }

  async massErase(): Promise<void> {
    await this.cmd(CMD_EXT_ERASE, "ERASE");
    await this.io.write(GLOBAL_ERASE);
    await this.ack("전체 지우기", 30000);
  }

  async write(address: number, bytes: Uint8Array): Promise<void> {
    checkBlockLength(bytes.length);
    await this.cmd(CMD_WRITE, "WRITE");
    await this.io.write(addressFrame(address));
    await this.ack(`WRITE 주소 ${hex(address)}`);
    const frame = new Uint8Array(bytes.length + 2);
    frame[0] = bytes.length - 1;
    frame.set(bytes, 1);
    frame[frame.length - 1] = xorChecksum(frame.subarray(0, frame.length - 1));
    await this.io.write(frame);
    await this.ack(`WRITE ${hex(address)}`, 2000);
  }

  async read(address: number, count: number): Promise<Uint8Array> {
    checkBlockLength(count);
    await this.cmd(CMD_READ, "READ");
    await this.io.write(addressFrame(address));
    await this.ack(`READ 주소 ${hex(address)}`);
    await this.io.write(Uint8Array.of(count - 1, (count - 1) ^ 0xff));
    await this.ack("READ 길이");
    return this.io.read(count, 2000);
  }

  async go(address: number): Promise<void> {
    await this.cmd(CMD_GO, "GO");
    await this.io.write(addressFrame(address));
    await this.ack("GO 주소");
  }

  /** Erase, write every block, read every block back and compare, then start it. Resolves with the chip id. */
  async flash(image: Uint8Array, progress: Progress = () => {}): Promise<number> {
    const refusal = checkFirmwareImage(image);
    if (refusal !== undefined) throw new Error(refusal);
    const data = padToWords(image);
    const blocks = blockRanges(data.length);

    progress("연결", 0);
    await this.sync();
    const id = await this.getId();
    progress(`칩 ID ${hex(id)} · 지우는 중`, 0);
    await this.massErase();

    for (const [start, end] of blocks) {
      await this.write(FLASH_BASE + start, data.subarray(start, end));
      progress("쓰는 중", end / data.length);
    }
    for (const [start, end] of blocks) {
      const back = await this.read(FLASH_BASE + start, end - start);
      for (let i = 0; i < back.length; i++) {
        if (back[i] !== data[start + i]) {
          throw new Error(
            `대조 실패: ${hex(FLASH_BASE + start + i)} 에 ${hex(data[start + i]!)} 대신 ${hex(back[i]!)}`,
          );
        }
      }
      progress("대조 중", end / data.length);
    }

    progress("실행", 1);
    await this.go(FLASH_BASE);
    return id;
  }
}

function checkBlockLength(n: number): void {
  if (!Number.isInteger(n) || n < 1 || n > BLOCK_SIZE) {
    throw new RangeError(`블록 길이 ${n}: 1 ~ ${BLOCK_SIZE} 바이트여야 함`);
  }
}

/** The image filled up with 0xFF to the next multiple of 8 bytes. */
export function padToWords(image: Uint8Array): Uint8Array {
  const padded = new Uint8Array(Math.ceil(image.length / 8) * 8).fill(0xff);
  padded.set(image);
  return padded;
}

/** [start, end) of each block of at most 256 bytes over a length. */
export function blockRanges(length: number): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  for (let start = 0; start < length; start += BLOCK_SIZE) {
    ranges.push([start, Math.min(start + BLOCK_SIZE, length)]);
  }
  return ranges;
}
