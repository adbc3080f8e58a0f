// Figures of the page-host path in the desktop program: the ping-pong between
// a worker thread of the program and its page, and the processor time of the
// program's processes.
import { loadavg } from "node:os";
import { readdirSync, readFileSync } from "node:fs";
import type { DesktopApp } from "../desktop/e2e/desktopApp.ts";

export const PING_PONG_TURNS = 3000;

/** Each turn's time in µs, event sent → command back, on the program's own clock. */
export function pingPong(app: DesktopApp, turns = PING_PONG_TURNS): Promise<number[]> {
  return app.eval<number[]>(
    `(async () => {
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
  })()`,
    120_000,
  );
}

/** Mean, median and 95th percentile of times in µs, as milliseconds. */
export function describeMicros(micros: number[]): { mean: number; median: number; p95: number } {
  const sorted = [...micros].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]! / 1000;
  return { mean: sorted.reduce((sum, t) => sum + t, 0) / sorted.length / 1000, median: at(0.5), p95: at(0.95) };
}

/** Processor time (user and system) of a process and each of its living descendants, in seconds, by pid. */
export function treeCpu(root: number): Map<number, { command: string; seconds: number }> {
  const children = new Map<number, number[]>();
  const usage = new Map<number, { command: string; seconds: number }>();
  for (const name of readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(") ") + 2).split(" ");
      const parent = Number(fields[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(name)]);
      const command = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(") "));
      usage.set(Number(name), { command, seconds: (Number(fields[11]) + Number(fields[12])) / 100 }); // clock ticks
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = new Map<number, { command: string; seconds: number }>();
  const visit = (pid: number) => {
    const own = usage.get(pid);
    if (own) tree.set(pid, own);
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(root);
  return tree;
}

/** The processor time used between two readings of treeCpu: in all, and by command. */
export function cpuBetween(
  before: ReturnType<typeof treeCpu>,
  after: ReturnType<typeof treeCpu>,
): { total: number; parts: string } {
  let total = 0;
  const parts: string[] = [];
  for (const [pid, { command, seconds }] of after) {
    const used = seconds - (before.get(pid)?.seconds ?? 0);
    total += used;
    parts.push(`${command} ${used.toFixed(2)}`);
  }
  return { total, parts: parts.join(", ") };
}

/** The machine's load averages over 1, 5 and 15 minutes. */
export const loadText = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(", ");
