// Re-plug soak of the desktop program: the board's cable is pulled and put
// back every period, then "장치 연결" is clicked with the real pointer, and
// each attempt is followed for 20 s. For every attempt it records what the
// page saw (the click reaching the button, the host's port log, the header's
// changes) and what the board saw (the port opened, the commands received),
// with times from the click, and prints one line per attempt and a summary.
//
// SOAK_SECONDS (default 180) and SOAK_PERIOD_S (default 30) set its length;
// SOAK_VERBOSE=1 prints every attempt's steps, not only the slow ones.
import { loadavg } from "node:os";
import { it } from "vitest";
import { sleep } from "../../host.ts";
import { button } from "../pageDriver.ts";
import { CABLE_LOSS, conn, openHarness, pill, type Harness } from "../harness.ts";

const soakMs = Number(process.env.SOAK_SECONDS ?? 180) * 1000;
const periodMs = Number(process.env.SOAK_PERIOD_S ?? 30) * 1000;
const FOLLOW_MS = 20_000;
// SOAK_QUICK=1: the cable goes back at once and the click comes as soon as the
// page offers "장치 연결", while the page may still be handling the loss.
const quick = process.env.SOAK_QUICK === "1";

/** The connection area's text while the board is the connected device. */
const showsBoard = (text: string | null) => (text ?? "").startsWith("실제 장치 · 펌웨어 ");
const seconds = (ms: number) => (ms / 1000).toFixed(2);

// Installed in the page: a record of clicks on buttons, of the host's
// "serial-log" lines and of every change of the header, with Date.now() times.
const recorder = `(() => {
  const seen = (window.__soak = { clicks: [], hostLog: [], header: [] });
  addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target.closest("button") : null;
    seen.clicks.push([Date.now(), target ? target.textContent.trim() : String(event.target && event.target.nodeName)]);
  }, true);
  window.__MORVEX_HOST__.listen("serial-log", ({ payload }) => seen.hostLog.push([Date.now(), String(payload)]));
  const header = document.querySelector("header.top");
  const record = () => {
    const part = (selector) => header.querySelector(selector)?.textContent ?? "";
    const text = part("p.now") + " | " + part(".conn");
    if (seen.header.at(-1)?.[1] !== text) seen.header.push([Date.now(), text]);
  };
  new MutationObserver(record).observe(header, { subtree: true, childList: true, characterData: true });
  record();
  return true;
})()`;

interface PageRecord {
  clicks: [number, string][];
  hostLog: [number, string][];
  header: [number, string][];
}

interface Attempt {
  n: number;
  subscribeMs: number;
  connectedMs: number | null;
  /** When a connection made in the attempt went back to the demo device, within the 20 s. */
  droppedMs: number | null;
  clickReached: boolean;
  steps: string[];
  finalHeader: string;
}

const since = (t0: number, t: number) => `${seconds(t - t0)}s`;

async function takeRecord(harness: Harness): Promise<PageRecord> {
  return harness.app.eval<PageRecord>(
    `(({ clicks, hostLog, header }) =>
      ({ clicks: clicks.splice(0), hostLog: hostLog.splice(0), header: header.splice(0) }))(window.__soak)`,
  );
}

async function oneAttempt(harness: Harness, n: number): Promise<Attempt> {
  const { board, page } = harness;
  board.hangUp();
  if (!quick) {
    await page.waitForText(pill, (text) => text === CABLE_LOSS, FOLLOW_MS).catch(() => undefined);
    await sleep(1000);
  }
  await board.plugIn();
  await takeRecord(harness); // drop what came before this attempt
  // How long the two event subscriptions of an opening take right now (the
  // link sends its first command 200 ms after the open, not after them).
  const subscribeMs = await harness.app.eval<number>(`(async () => {
    const t = performance.now();
    const a = await window.__MORVEX_HOST__.listen("serial-data", () => undefined);
    const b = await window.__MORVEX_HOST__.listen("serial-error", () => undefined);
    const ms = performance.now() - t;
    a(); b();
    return ms;
  })()`);
  const receivedBefore = board.sim.received.length;
  const opensBefore = board.opens.length;
  const t0 = Date.now();
  await page.click(button("장치 연결"));
  let connectedMs: number | null = null;
  let header = "";
  while (Date.now() - t0 < FOLLOW_MS) {
    header = (await page.text(conn)) ?? "";
    if (showsBoard(header)) {
      connectedMs = Date.now() - t0;
      break;
    }
    await sleep(100);
  }
  // Still connected at the end of the 20 s? Polls that fail four times in a
  // row would have put the page back on the demo device.
  let droppedMs: number | null = null;
  while (connectedMs !== null && droppedMs === null && Date.now() - t0 < FOLLOW_MS) {
    await sleep(250);
    if (!showsBoard(await page.text(conn))) droppedMs = Date.now() - t0;
  }
  const record = await takeRecord(harness);
  const timed: [number, string][] = [
    ...record.clicks.map(([t, text]): [number, string] => [t, `click on ${JSON.stringify(text)}`]),
    // The host's port opens and closes; its lines per write are counted below instead.
    ...record.hostLog
      .filter(([, text]) => !text.startsWith("write "))
      .map(([t, text]): [number, string] => [t, `host: ${text}`]),
    ...record.header.map(([t, text]): [number, string] => [t, `header: ${text}`]),
  ];
  const received = board.sim.received.slice(receivedBefore);
  const at = board.receivedAt.slice(receivedBefore);
  const toDate = (performanceMs: number) => performanceMs - performance.now() + Date.now();
  received.forEach((line, i) => {
    if (line !== "status" && line !== "io") timed.push([toDate(at[i]!), `board got ${JSON.stringify(line)}`]);
  });
  const steps = timed.sort((a, b) => a[0] - b[0]).map(([t, text]) => `${since(t0, t)} ${text}`);
  const polls = received.filter((line) => line === "status" || line === "io").length;
  steps.push(`opens since the click: ${board.opens.length - opensBefore}; polls the board got: ${polls}`);
  if (connectedMs === null || droppedMs !== null) {
    const log = await harness.app.eval<string[]>(
      `[...document.querySelectorAll(".log > div")].slice(0, 6).map((line) => line.textContent)`,
    );
    steps.push(`screen log, newest first: ${JSON.stringify(log)}`);
  }
  return {
    n,
    subscribeMs,
    connectedMs,
    droppedMs,
    clickReached: record.clicks.some(([, text]) => text === "장치 연결"),
    steps,
    finalHeader: `${await page.text(pill)} | ${header}`,
  };
}

it("re-plugs the board again and again and connects each time", async () => {
  const harness = await openHarness();
  try {
    await harness.app.eval(recorder);
    await harness.page.click(button("장치 연결"));
    await harness.page.waitForText(conn, showsBoard, FOLLOW_MS);
    const attempts: Attempt[] = [];
    const started = Date.now();
    for (let n = 1; Date.now() - started < soakMs; n++) {
      const cycleStart = Date.now();
      const attempt = await oneAttempt(harness, n);
      attempts.push(attempt);
      const verdict =
        attempt.connectedMs === null
          ? "NOT connected"
          : `connected after ${seconds(attempt.connectedMs)} s` +
            (attempt.droppedMs === null ? "" : `, LOST again at ${seconds(attempt.droppedMs)} s`);
      console.log(
        `attempt ${n}: ${verdict}; click reached the button: ${attempt.clickReached}; ` +
          `two subscriptions took ${attempt.subscribeMs.toFixed(0)} ms; load ${loadAverage()}`,
      );
      const slow = attempt.connectedMs === null || attempt.droppedMs !== null || attempt.connectedMs > 1500;
      if (slow || process.env.SOAK_VERBOSE) {
        for (const step of attempt.steps) console.log("    " + step);
        console.log("    final: " + attempt.finalHeader);
      }
      const rest = periodMs - (Date.now() - cycleStart);
      const holding = attempt.connectedMs !== null && attempt.droppedMs === null;
      if (rest > 0 && holding) await sleep(rest);
      if (!holding) {
        // Back to a known state for the next attempt: connected.
        await harness.page.click(button("장치 연결")).catch(() => undefined);
        await harness.page.waitForText(conn, showsBoard, FOLLOW_MS).catch(() => undefined);
      }
    }
    const good = attempts.filter((a) => a.connectedMs !== null && a.droppedMs === null);
    const times = good.map((a) => a.connectedMs!).sort((a, b) => a - b);
    console.log(
      `soak: ${good.length} of ${attempts.length} re-plugs connected and stayed so ` +
        `${FOLLOW_MS / 1000} s after the click (${attempts.filter((a) => a.droppedMs !== null).length} ` +
        `connected but went back to the demo device); time to connect: median ` +
        `${seconds(times[Math.floor(times.length / 2)] ?? 0)} s, max ${seconds(times.at(-1) ?? 0)} s; ` +
        `clicks that never reached the button: ` +
        `${attempts.filter((a) => !a.clickReached).length}; two subscriptions took up to ` +
        `${Math.max(...attempts.map((a) => a.subscribeMs)).toFixed(0)} ms`,
    );
  } finally {
    await harness.app.stop();
    await harness.board.stop();
  }
});

function loadAverage(): string {
  return loadavg()[0]!.toFixed(1);
}
