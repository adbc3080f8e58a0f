// Benchmark: a full firmware update of a 128 KB image through the fake Web
// Serial port, against a board whose bootloader delivers every byte only after
// its wire time at 115200 baud, 8E1 (11 bits a byte). Prints the time of the
// bootloader exchange, the wire time of all its bytes, and their ratio.
//
// Usage: node firmware.mjs [erase time in ms, default 0]

import { createSerialAccess } from "../../page/device/serial.ts";
import { DeviceConnection } from "../../page/device/connection.ts";
import { updateFirmware } from "../../page/firmware/update.ts";
import { FakeDevice } from "../../page/model/demo.ts";
import { makeImage } from "../sim/firmwareImages.ts";
import { BoardSimulator } from "../sim/boardSim.ts";
import { attachPacedBootloader } from "./pacedBootloader.ts";
import { FakeSerial, FakeSerialPort } from "../sim/fakeSerial.ts";

const BYTE_MS = (11 * 1000) / 115200;
const eraseMs = Number(process.argv[2] ?? 0);

async function main(): Promise<void> {
  const board = new BoardSimulator();
  const boot = attachPacedBootloader(board, {}, { eraseMs, newVersion: "0.2.0-bench" });
  const serial = new FakeSerial(new FakeSerialPort(board));
  const access = createSerialAccess({ host: null, serial });

  const connection = new DeviceConnection({ demo: new FakeDevice(), connectDevice: () => access.connectDevice() });
  await connection.connect();
  if (!connection.connected) throw new Error(connection.state.headerError);
  // When each step's progress text first shows.
  const marks = new Map<string, number>();
  connection.subscribe(() => {
    const step = connection.state.updateProgress.replace(/ \d+%$/, "");
    if (step && !marks.has(step)) marks.set(step, performance.now());
  });

  const size = 131072;
  const file = { name: "bench.bin", size, arrayBuffer: async () => makeImage(size).buffer as ArrayBuffer };
  const started = performance.now();
  await updateFirmware(connection, file, { confirm: () => true, connectDevice: (p) => access.connectDevice(p) });
  const ended = performance.now();
  if (connection.state.headerError) throw new Error(connection.state.headerError);

  const flashStart = marks.get("연결")!;
  const flashEnd = marks.get("굽기 완료, 다시 연결")!;
  const paced = boot.current;
  const sim = paced.sim;
  const bytes = sim.bytesIn + sim.bytesOut;
  const wireMs = bytes * BYTE_MS;
  const flashMs = flashEnd - flashStart;
  const budgetMs = wireMs + eraseMs;
  const fmt = (ms: number) => (ms / 1000).toFixed(3) + " s";
  console.log(`firmware update, 128 KB image, paced bootloader at 115200 baud 8E1 (erase ${eraseMs} ms)`);
  console.log(`  bytes exchanged:      ${bytes} (${sim.bytesIn} to the board, ${sim.bytesOut} back)`);
  console.log(`  wire time:            ${fmt(wireMs)}`);
  console.log(`  bootloader exchange:  ${fmt(flashMs)}`);
  console.log(`  ratio:                ${(flashMs / budgetMs).toFixed(3)} (target at most 1.100)`);
  const perTurnUs = (ms: number) => ((ms * 1000) / sim.chunksIn).toFixed(0) + " µs";
  const simLateMs = flashMs - budgetMs - paced.pageMs;
  console.log(`  beyond the wire:      ${perTurnUs(flashMs - budgetMs)} per turn over ${sim.chunksIn} turns, of which`);
  console.log(
    `    the page:           ${perTurnUs(paced.pageMs)} (reply handed over → next write; ${fmt(paced.pageMs)} in all)`,
  );
  console.log(`    the simulator:      ${perTurnUs(simLateMs)} (its timers firing late, e.g. on a loaded machine)`);
  console.log(
    `  ratio, page only:     ${((budgetMs + paced.pageMs) / budgetMs).toFixed(3)} (wire time plus the page's share)`,
  );
  console.log(`  whole update:         ${fmt(ended - started)} (with the 300 ms, 800 ms and 200 ms waits)`);
  console.log(`  new firmware:         ${connection.state.firmwareText}`);
  await connection.disconnect();
}

main().then(
  () => process.exit(0),
  (error: unknown) => {
    console.error(error);
    process.exit(1);
  },
);
