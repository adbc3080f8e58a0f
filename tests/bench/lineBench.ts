// Benchmark: a long line without LF on the text link, in the host's chunks of
// 512 bytes, through the link's UTF-8 decoding and line splitting. Prints, for
// each length, the time until the line is handed over and the time per MB,
// which stays flat when splitting is linear in the bytes received.
//
// Usage: node line.mjs [sizes in MB, default 1 4 16]

import { openLineLink, type ServicePort } from "../../page/device/serial.ts";

const CHUNK = 512;

/** A port whose input is the given bytes in host-sized chunks, then an LF. */
function portReading(size: number): ServicePort {
  const chunk = new Uint8Array(CHUNK).fill(0x78);
  let sent = 0;
  const readable = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (sent >= size) {
        controller.enqueue(Uint8Array.of(0x0a));
        controller.close();
        return;
      }
      const n = Math.min(CHUNK, size - sent);
      controller.enqueue(n === CHUNK ? chunk : chunk.subarray(0, n));
      sent += n;
    },
  });
  return {
    open: async () => undefined,
    readable,
    writable: new WritableStream<Uint8Array>(),
    close: async () => undefined,
  };
}

async function lineTime(megabytes: number): Promise<number> {
  const size = megabytes * 1024 * 1024;
  const link = openLineLink(portReading(size));
  const started = performance.now();
  const length = await new Promise<number>((resolve) => (link.onLine = (line) => resolve(line.length)));
  const ms = performance.now() - started;
  if (length !== size) throw new Error(`line of ${length} characters, expected ${size}`);
  return ms;
}

const sizes = process.argv.slice(2).map(Number);
for (const mb of sizes.length > 0 ? sizes : [1, 4, 16]) {
  const ms = await lineTime(mb);
  const perMb = (ms / mb).toFixed(1);
  console.log(`line link: a ${mb} MB line in ${CHUNK}-byte chunks: ${ms.toFixed(0)} ms (${perMb} ms per MB)`);
}
