// Benchmarks of the whole desktop program (its end-to-end build, its real
// page, a board simulator on a pseudo-terminal), under the display in DISPLAY:
//   - the command round trip page → host → port → board → port → host → page;
//   - a 128 KB firmware update through the screen, against a bootloader that
//     delivers every byte only after its wire time at 115200 baud 8E1;
//   - the resident memory of the program and its web processes while connected.
// Start-up to first paint and memory at rest are tests/bench/startup.sh's.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeImage } from "../sim/firmwareImages.ts";
import { attachPacedBootloader } from "./pacedBootloader.ts";
import { sleep, useDisplay } from "../desktop/host.ts";
import { DesktopApp, e2eBuild } from "../desktop/e2e/desktopApp.ts";
import { button, PageDriver } from "../desktop/e2e/pageDriver.ts";
import { PtyBoard } from "../desktop/e2e/ptyBoard.ts";
import { cpuBetween, describeMicros, loadText, pingPong, treeCpu } from "./pagePath.ts";

const BYTE_MS = (11 * 1000) / 115200;
const ROUND_TRIPS = 200;
const IMAGE_SIZE = 128 * 1024;

const fmt = (ms: number) => (ms / 1000).toFixed(3) + " s";

/** The round trip of one "version" line and its reply, through the page's bridge, before any connection. */
async function roundTrips(app: DesktopApp, port: string): Promise<{ times: number[]; lost: unknown }> {
  return app.eval(`(async () => {
    const host = window.__MORVEX_HOST__;
    let text = "";
    let arrived = () => {};
    const unlisten = await host.listen("serial-data", ({ payload }) => {
      text += String.fromCharCode(...payload);
      arrived();
    });
    await host.invoke("serial_open", { path: ${JSON.stringify(port)}, baud: 115200, even: false });
    const line = Array.from(new TextEncoder().encode("version\\n"));
    const times = [];
    for (let i = 0; i < ${ROUND_TRIPS}; i++) {
      text = "";
      const replied = new Promise((resolve) => { arrived = () => { if (text.endsWith("hw=Morvex\\r\\n")) resolve(true); }; });
      const start = performance.now();
      await host.invoke("serial_write", { data: line });
      const late = new Promise((resolve) => setTimeout(() => resolve(false), 2000));
      if (await Promise.race([replied, late])) times.push(performance.now() - start);
      else return { times, lost: { at: i, text } };
    }
    unlisten();
    await host.invoke("serial_close", {});
    return { times, lost: null };
  })()`, 120_000);
}

/** Records in the page when each step of the update's progress text first shows, until it ends. */
function watchUpdate(app: DesktopApp): Promise<Record<string, number>> {
  return app.eval<Record<string, number>>(`new Promise((resolve) => {
    const marks = {};
    const look = () => {
      const conn = document.querySelector(".conn");
      const text = conn ? conn.textContent.trim() : "";
      const match = /^펌웨어 업데이트: (.*?)(?: \\d+%)?$/.exec(text);
      if (match && !(match[1] in marks)) marks[match[1]] = performance.now();
      const pill = document.querySelector("p.now").textContent;
      if (text.startsWith("실제 장치") && "굽기 완료, 다시 연결" in marks) { marks.done = performance.now(); finish(); }
      if (pill.startsWith("오류")) { marks.error = pill; finish(); }
    };
    const observer = new MutationObserver(look);
    const finish = () => { observer.disconnect(); resolve(marks); };
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  })`, 300_000);
}

/** Resident memory of a process and all its descendants, in KiB, by command. */
function memoryOf(root: number): Array<{ command: string; kib: number }> {
  const parents = new Map<number, number[]>();
  for (const name of readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(parent, [...(parents.get(parent) ?? []), Number(name)]);
    } catch {
      // the process ended meanwhile
    }
  }
  const result: Array<{ command: string; kib: number }> = [];
  const visit = (pid: number) => {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const kib = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      result.push({ command: /Name:\s+(\S+)/.exec(status)?.[1] ?? "?", kib });
    } catch {
      return;
    }
    for (const child of parents.get(pid) ?? []) visit(child);
  };
  visit(root);
  return result;
}

async function main(): Promise<void> {
  const display = process.env.DISPLAY;
  if (!display) throw new Error("no DISPLAY");
  useDisplay(display);
  const build = e2eBuild();
  const board = await PtyBoard.start(build.relay, build.port);
  // The relay holds each reply until its wire time is over, on its own precise clock.
  const boot = attachPacedBootloader(board.sim, { lineHolds: true }, { newVersion: "0.2.0-bench" });
  const app = new DesktopApp(build, display, board);
  try {
    await app.waitForPage();
    const page = new PageDriver(app);
    await page.start();
    await page.waitFor("document.querySelector('.app .conn') !== null", "the application screen");
    await sleep(1000); // the route map's opening animation is over

    const trips = await roundTrips(app, build.port);
    if (trips.lost) {
      throw new Error(`a reply did not come: ${JSON.stringify(trips.lost)}; the board received ${board.sim.received.length} lines, stray ${board.strayBytes}`);
    }
    const times = trips.times.sort((a, b) => a - b);
    const at = (q: number) => times[Math.min(times.length - 1, Math.floor(q * times.length))]!.toFixed(2) + " ms";
    console.log(`desktop: command round trip page → host → pty → board → pty → host → page, ${times.length} × "version":`);
    const mean = times.reduce((sum, t) => sum + t, 0) / times.length;
    // The page's clock counts whole milliseconds here, so the mean is the finer figure.
    console.log(`desktop:   mean ${mean.toFixed(2)} ms, median ${at(0.5)}, 95th percentile ${at(0.95)}, fastest ${at(0)}`);

    const pingCpuBefore = treeCpu(app.child.pid!);
    const pingTimes = await pingPong(app);
    const pingCpu = cpuBetween(pingCpuBefore, treeCpu(app.child.pid!));
    const pings = describeMicros(pingTimes);
    console.log(`desktop: ping-pong worker thread → page → host, ${pingTimes.length} turns, host-side time stamps (load ${loadText()}):`);
    console.log(`desktop:   mean ${pings.mean.toFixed(3)} ms per turn (target at most 0.350), median ${pings.median.toFixed(3)} ms, 95th percentile ${pings.p95.toFixed(3)} ms`);
    console.log(`desktop:   processor time ${((pingCpu.total * 1000) / pingTimes.length).toFixed(3)} ms per turn, all the program's processes (${pingCpu.parts})`);

    await page.click(button("장치 연결"));
    await page.waitForText({ selector: ".conn" }, (text) => text.startsWith("실제 장치 · 펌웨어 "));
    const path = join(app.home, "bench.bin");
    writeFileSync(path, makeImage(IMAGE_SIZE));
    await page.click(button("펌웨어 업데이트"));
    await page.chooseFile("Select File", path);
    const watched = watchUpdate(app);
    const started = Date.now();
    const cpuBefore = treeCpu(app.child.pid!);
    await page.answerConfirm(true);
    const marks = await watched;
    if (marks.error) {
      const tail = board.sim.received.slice(-5).join(" | ");
      throw new Error(`${String(marks.error)} (board: ${board.sim.mode}, open ${JSON.stringify(board.sim.settings)}, last commands ${tail}, stray bytes ${board.strayBytes}, garbage ${board.sim.garbageBytes})`);
    }
    const wholeMs = Date.now() - started;
    const cpu = cpuBetween(cpuBefore, treeCpu(app.child.pid!));

    const paced = boot.current;

    const sim = paced.sim;
    const bytes = sim.bytesIn + sim.bytesOut;
    const wireMs = bytes * BYTE_MS;
    const flashMs = marks["굽기 완료, 다시 연결"]! - marks["연결"]!;
    console.log(`desktop: firmware update of a 128 KB image through the desktop program, paced bootloader at 115200 baud 8E1:`);
    console.log(`desktop:   bytes exchanged      ${bytes} (${sim.bytesIn} to the board, ${sim.bytesOut} back, ${sim.chunksIn} writes)`);
    console.log(`desktop:   wire time            ${fmt(wireMs)}`);
    console.log(`desktop:   bootloader exchange  ${fmt(flashMs)} (from "연결" to "굽기 완료, 다시 연결")`);
    console.log(`desktop:   ratio                ${(flashMs / wireMs).toFixed(3)} (target at most 1.100 on a quiet machine, 1.250 with all but one core busy; load ${loadText()})`);
    const beyondMs = flashMs - wireMs;
    const perTurn = (ms: number, turns: number) => ((ms * 1000) / turns).toFixed(0) + " µs";
    console.log(`desktop:   beyond the wire      ${perTurn(beyondMs, sim.chunksIn)} per turn over ${sim.chunksIn} turns`);
    const turns = [...paced.pageTurnsMs].sort((a, b) => a - b);
    const programMs = turns.reduce((sum, t) => sum + t, 0);
    const slow = turns.filter((t) => t > 10);
    const turnAt = (q: number) => (turns[Math.floor(q * (turns.length - 1))]! * 1000).toFixed(0) + " µs";
    console.log(`desktop:     program and page   ${perTurn(programMs, turns.length)} per turn (the board's reply due → the program's next bytes read off the terminal)`);
    console.log(`desktop:       median ${turnAt(0.5)}, 95th percentile ${turnAt(0.95)}; ${slow.length} turns over 10 ms take ${fmt(slow.reduce((sum, t) => sum + t, 0))} in all`);
    console.log(`desktop:   whole update         ${fmt(wholeMs)} (confirmation to reconnected, with the 300, 800 and 200 ms waits)`);
    console.log(`desktop:   processor time       ${cpu.total.toFixed(2)} CPU-s, the program and its web processes over the whole update (target at most 3): ${cpu.parts}`);

    await sleep(3000); // polling for a while
    const memory = memoryOf(app.child.pid!);
    for (const p of memory) console.log(`desktop:   resident memory while connected: ${p.command} ${(p.kib / 1024).toFixed(1)} MiB`);
    const total = memory.reduce((sum, p) => sum + p.kib, 0);
    console.log(`desktop: resident memory while connected and polling, program and web processes: ${(total / 1024).toFixed(1)} MiB`);
  } finally {
    await app.stop();
    await board.stop();
  }
}

main().then(
  () => process.exit(0),
  (error: unknown) => {
    console.error(error);
    process.exit(1);
  },
);
