// Measures start-up to first paint: the program's harness build and the floor
// window (tests/bench/startup_floor.cpp, a bare GTK + WebKitGTK window on a
// trivial page) started alternately, N times each, under the same harness script, and
// the program once more with a slow network in front of the web-font service.
// Then the memory of the program at rest.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

const runs = Number(process.argv[2] ?? 11);
const build = process.env.MORVEX_BENCH_BUILD ?? "build/bench";
const programs = {
  program: join(build, "morvex-config-harness"),
  floor: join(build, "morvex_startup_floor"),
};
const restMs = 3000;
const target = 1.3;
// The page asks a public web-font service for a style sheet; this machine has
// no route to it. A local proxy that holds each connection this long and then
// drops it stands in for a slow network in the third series.
const slowNetworkMs = 300;

// Reports the wall-clock time of the page's first contentful paint, and of the
// first frame that shows a drawn canvas (the route map; the floor's page, which
// has no root element for a screen, has none).
const script = `(() => {
  const report = { navigationStart: performance.timeOrigin };
  let pending = 2;
  const done = () => { if (--pending === 0) window.__MORVEX_HOST__.invoke("harness_report", report); };
  new PerformanceObserver((list, observer) => {
    const paint = list.getEntries().find((e) => e.name === "first-contentful-paint");
    if (!paint) return;
    observer.disconnect();
    report.firstPaint = performance.timeOrigin + paint.startTime;
    done();
  }).observe({ type: "paint", buffered: true });
  const givenUpAt = performance.now() + 5000;
  const watch = () => {
    if (document.querySelector("canvas")) {
      // The frame that draws the canvas is painted before the next one starts.
      requestAnimationFrame(() => { report.canvasFrame = performance.timeOrigin + performance.now(); done(); });
    } else if (performance.now() > givenUpAt || (document.readyState !== "loading" && !document.getElementById("root"))) {
      done();
    } else {
      requestAnimationFrame(watch);
    }
  };
  requestAnimationFrame(watch);
})();`;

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

function slowProxy() {
  return new Promise((resolve) => {
    const server = createServer((socket) => {
      socket.on("error", () => {});
      setTimeout(() => socket.destroy(), slowNetworkMs);
    });
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

function startOnce(which, measureMemory, extraEnv = {}) {
  return new Promise((resolve, reject) => {
    const home = mkdtempSync(join(tmpdir(), "morvex-bench-"));
    const started = performance.timeOrigin + performance.now();
    // The harness script goes in and its report comes out on the test channel, descriptor 3.
    const child = spawn(programs[which], [], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
             NO_AT_BRIDGE: "1", ...extraEnv },
      stdio: ["ignore", "ignore", "inherit", "pipe"],
    });
    child.stdio[3].write(JSON.stringify({ kind: "script", text: script }) + "\n");
    let out = "";
    child.stdio[3].on("data", async (chunk) => {
      out += chunk;
      const lines = out.split("\n").slice(0, -1);
      const message = lines.map((l) => JSON.parse(l)).find((m) => m.kind === "report");
      if (!message || child.measured) return;
      child.measured = true;
      const report = message.value;
      const result = {
        firstPaintMs: report.firstPaint - started,
        navigationMs: report.navigationStart - started,
        canvasFrameMs: report.canvasFrame === undefined ? undefined : report.canvasFrame - started,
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
    child.once("exit", (code) => { if (!child.measured) reject(new Error(`${programs[which]} ended with ${code}`)); });
  });
}

// The floor and the program alternate, so that all see the same machine.
const proxy = await slowProxy();
const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;
const slowNetwork = { http_proxy: proxyUrl, https_proxy: proxyUrl };
const results = { program: [], floor: [], slowNetwork: [] };
const loadBefore = loadavg()[0];
for (let i = 0; i < runs; i++) {
  results.floor.push(await startOnce("floor", false));
  results.program.push(await startOnce("program", false));
  results.slowNetwork.push(await startOnce("program", false, slowNetwork));
}
const loadAfter = loadavg()[0];
proxy.close();
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length / 2;
  return sorted.length % 2 ? sorted[Math.floor(mid)] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return "none seen";
  return `median ${median(values).toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms`;
};
const pick = (which, key) => results[which].map((r) => r[key]);
console.log(`startup: ${runs} runs each, floor and program alternating; load average ${loadBefore.toFixed(1)} before, ` +
  `${loadAfter.toFixed(1)} after`);
for (const which of ["floor", "program"]) {
  console.log(`startup: ${which}: process start to the page's navigation start: ${summary(pick(which, "navigationMs"))}`);
  console.log(`startup: ${which}: process start to first contentful paint: ${summary(pick(which, "firstPaintMs"))}`);
}
console.log(`startup: program: process start to the first frame with the route map drawn: ` +
  summary(pick("program", "canvasFrameMs").filter((v) => v !== undefined)));
console.log(`startup: program, the web-font service ${slowNetworkMs} ms away: process start to first contentful paint: ` +
  summary(pick("slowNetwork", "firstPaintMs")));
const ratio = median(pick("program", "firstPaintMs")) / median(pick("floor", "firstPaintMs"));
const pairRatios = results.program.map((r, i) => r.firstPaintMs / results.floor[i].firstPaintMs);
console.log(`startup: first paint, program / floor: ${ratio.toFixed(2)} of the medians ` +
  `(pairs: median ${median(pairRatios).toFixed(2)}, min ${Math.min(...pairRatios).toFixed(2)}, ` +
  `max ${Math.max(...pairRatios).toFixed(2)}) (target <= ${target}) ${ratio <= target ? "met" : "NOT met"}`);

const last = await startOnce("program", true);
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
for (const p of last.memory) {
  console.log(`startup: memory at rest: ${p.command} (${p.pid}): resident ${mib(p.kib)}, proportional ${mib(p.pss)}`);
}
const total = (key) => last.memory.reduce((n, p) => n + p[key], 0);
console.log(`startup: memory at rest, host and web processes, after ${restMs / 1000} s on the demo device: ` +
  `resident ${mib(total("kib"))} (shared pages counted in each), proportional ${mib(total("pss"))}`);
