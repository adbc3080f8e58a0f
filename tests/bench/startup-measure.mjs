// Measures start-up to first paint over N runs, then the memory at rest.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const runs = Number(process.argv[2] ?? 5);
const program = join(process.env.MORVEX_HOST_BUILD ?? "build/host", "morvex-config-probe");
const restMs = 3000;

// Reports the wall-clock time of the first contentful paint (or, where the web
// view gives no paint entry, of the first frame after load).
const probeScript = `window.addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() => {
  const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  const at = performance.timeOrigin + (paint ? paint.startTime : performance.now());
  window.__MORVEX_HOST__.invoke("probe_report", { firstPaint: at, navigationStart: performance.timeOrigin, source: paint ? "first-contentful-paint" : "frame after load" });
})));`;

function residentKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
}

// Proportional set size: shared pages split among the processes that map
// them, so that the sum over the processes does not count a library twice.
function proportionalKiB(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(/Pss:\s+(\d+)/.exec(rollup)?.[1] ?? 0);
}

function processTree(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const parent = Number(fields[1]);
      const command = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push({ pid: Number(name), command });
    } catch {}
  }
  const out = [];
  const visit = (pid, command) => {
    out.push({ pid, command });
    for (const child of children.get(pid) ?? []) visit(child.pid, child.command);
  };
  visit(root, "morvex-config");
  return out;
}

function startOnce(measureMemory) {
  return new Promise((resolve, reject) => {
    const home = mkdtempSync(join(tmpdir(), "morvex-bench-"));
    const script = join(home, "probe.js");
    writeFileSync(script, probeScript);
    const started = performance.timeOrigin + performance.now();
    const child = spawn(program, [], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
             NO_AT_BRIDGE: "1", MORVEX_PROBE_SCRIPT: script },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.on("data", async (chunk) => {
      out += chunk;
      const line = out.split("\n").find((l) => l.startsWith("PROBE "));
      if (!line || child.measured) return;
      child.measured = true;
      const report = JSON.parse(line.slice(6));
      const result = {
        firstPaintMs: report.firstPaint - started,
        navigationMs: report.navigationStart - started,
        source: report.source,
      };
      if (measureMemory) {
        await new Promise((r) => setTimeout(r, restMs));
        result.memory = processTree(child.pid).map((p) => ({ ...p, kib: residentKiB(p.pid), pss: proportionalKiB(p.pid) }));
      }
      child.kill("SIGKILL");
      // Its web processes end soon after it; then its home can go.
      setTimeout(() => {
        try {
          rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        } catch {}
      }, 1000);
      resolve(result);
    });
    child.once("exit", (code) => { if (!child.measured) reject(new Error(`the program ended with ${code}`)); });
  });
}

const results = [];
for (let i = 0; i < runs; i++) results.push(await startOnce(i === runs - 1));
const last = results.at(-1);
const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, ` +
    `min ${sorted[0].toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms`;
};
console.log(`startup: ${runs} runs; process start to the page's navigation start: ` +
  summary(results.map((r) => r.navigationMs)));
console.log(`startup: process start to first paint (${last.source}): ` +
  summary(results.map((r) => r.firstPaintMs)));
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
for (const p of last.memory) {
  console.log(`startup: memory at rest: ${p.command} (${p.pid}): resident ${mib(p.kib)}, proportional ${mib(p.pss)}`);
}
const total = (key) => last.memory.reduce((n, p) => n + p[key], 0);
console.log(`startup: memory at rest, host and web processes, after ${restMs / 1000} s on the demo device: ` +
  `resident ${mib(total("kib"))} (shared pages counted in each), proportional ${mib(total("pss"))}`);
