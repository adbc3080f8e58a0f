// Figures of the page-host path in the desktop program: the ping-pong between
// a worker thread of the program and its page, and the processor time of the
// program's processes.
import { loadavg } from "node:os";
import { readdirSync, readFileSync } from "node:fs";
import type { DesktopApp } from "../desktop/e2e/desktopApp.ts";

export const PING_PONG_TURNS = 3000;

/** Each turn's time in µs, event sent → command back, on the program's own clock. */
export function pingPong(app: DesktopApp, turns = PING_PONG_TURNS): Promise<number[]> {
  return app.eval<number[]>(`(async () => {
    const host = window.__MORVEX_HOST__;
    let finished = () => {};
    const done = new Promise((resolve) => { finished = resolve; });
    const endRally = await host.listen("bench-ping-pong", ({ payload }) => finished(payload));
    const endPing = await host.listen("bench-ping", ({ payload }) => { void host.invoke("bench_pong", { turn: payload }); });
    await host.invoke("bench_ping_pong", { turns: ${turns} });
    const micros = await done;
    endPing();
    endRally();
    return micros;
  })()`, 120_000);
}

/** Mean, median and 95th percentile of times in µs, as milliseconds. */
export function describeMicros(micros: number[]): { mean: number; median: number; p95: number } {
  const sorted = [...micros].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]! / 1000;
  return { mean: sorted.reduce((sum, t) => sum + t, 0) / sorted.length / 1000, median: at(0.5), p95: at(0.95) };
}

/** Processor time (user and system) of a process and all its living descendants, in seconds. */
export function treeCpuSeconds(root: number): number {
  const children = new Map<number, number[]>();
  const ticks = new Map<number, number>();
  for (const name of readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    try {
      const fields = readFileSync(`/proc/${name}/stat`, "utf8").split(") ")[1]!.split(" ");
      const parent = Number(fields[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(name)]);
      ticks.set(Number(name), Number(fields[11]) + Number(fields[12]));
    } catch {
      // the process ended meanwhile
    }
  }
  let total = 0;
  const visit = (pid: number) => {
    total += ticks.get(pid) ?? 0;
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(root);
  return total / 100; // clock ticks
}

/** The machine's load averages over 1, 5 and 15 minutes. */
export const loadText = () => loadavg().map((l) => l.toFixed(1)).join(", ");
