// Runs the desktop program under the layer's Xvfb server and looks at its
// window with the X tools (xdotool, xwininfo, xprop, ImageMagick's import).
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Duplex } from "node:stream";
import { promisify } from "node:util";

const run = promisify(execFile);

export const repoRoot = resolve(import.meta.dirname, "../..");
export const hostBuild = resolve(repoRoot, process.env.MORVEX_HOST_BUILD ?? "build/host");

// The release program, the harness build (harness commands and a harness script, for
// tests only) and a build whose built-in configuration does not parse.
export const programs = {
  release: join(hostBuild, "morvex-config"),
  harness: join(hostBuild, "morvex-config-harness"),
  brokenContext: join(hostBuild, "morvex-config-broken-context"),
  closeWindow: join(hostBuild, "x-close-window"),
};

export const windowTitle = "Morvex 설정 도구";

/**
 * The environment of a program started by a test: a home of its own, where the
 * web view's storage, downloads and saved files stay, and nothing else of the
 * caller's session but PATH.
 */
export function programEnvironment(home: string, extra: Record<string, string> = {}): Record<string, string> {
  return {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
    NO_AT_BRIDGE: "1",
    LANG: "C.UTF-8",
    ...extra,
  };
}

export interface Exit {
  code: number | null;
  signal: NodeJS.Signals | null;
}

export interface HostOptions {
  program: string;
  display?: string | undefined; // none: the program gets no display at all
  script?: string; // script text that runs in every page (harness build only, sent on the test channel)
  home?: string; // the home folder of an earlier run, to start again on its storage
  env?: Record<string, string>;
}

export class HostProcess {
  readonly child: ChildProcess;
  readonly home: string;
  private readonly madeFolders: string[] = [];
  stdout = "";
  stderr = "";
  readonly exited: Promise<Exit>;
  private reportWaiters: Array<(report: unknown) => void> = [];
  private reports: unknown[] = [];
  private readonly channelLines = new LineReader();

  constructor(options: HostOptions) {
    this.home = options.home ?? this.makeFolder("morvex-host-");
    const env = programEnvironment(this.home, options.env);
    if (options.display) env.DISPLAY = options.display;
    // The test channel (descriptor 3) carries the harness script in and its reports out.
    const withChannel = options.script !== undefined;
    this.child = spawn(options.program, [], {
      env,
      stdio: ["ignore", "pipe", "pipe", withChannel ? "pipe" : "ignore"],
    });
    this.child.stdout!.on("data", (chunk: Buffer) => (this.stdout += chunk.toString()));
    this.child.stderr!.on("data", (chunk: Buffer) => (this.stderr += chunk.toString()));
    if (withChannel) {
      const channel = this.child.stdio[3] as Duplex;
      channel.on("data", (chunk: Buffer) => this.takeChannel(chunk.toString()));
      channel.write(JSON.stringify({ kind: "script", text: options.script }) + "\n");
    }
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve({ code, signal })));
  }

  private makeFolder(prefix: string): string {
    const folder = mkdtempSync(join(tmpdir(), prefix));
    this.madeFolders.push(folder);
    return folder;
  }

  private takeChannel(text: string): void {
    for (const message of this.channelLines.take(text) as Array<{ kind: string; value: unknown }>) {
      if (message.kind !== "report") continue;
      const report = message.value;
      const waiter = this.reportWaiters.shift();
      if (waiter) waiter(report);
      else this.reports.push(report);
    }
  }

  // The next report of the harness script (the harness_report command's arguments).
  nextReport(timeoutMs = 20_000): Promise<unknown> {
    const ready = this.reports.shift();
    if (ready !== undefined) return Promise.resolve(ready);
    return withTimeout(
      new Promise((resolve) => this.reportWaiters.push(resolve)),
      timeoutMs,
      () => `no harness report; stdout: ${this.stdout}; stderr: ${this.stderr}`,
    );
  }

  // The id of the program's visible top-level window titled `title`.
  async waitForWindow(title = windowTitle, timeoutMs = 20_000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (this.child.exitCode !== null) throw new Error(`the program ended: ${this.stderr}`);
      const ids = await xdotool(["search", "--onlyvisible", "--pid", String(this.child.pid), "--name", `^${title}$`]);
      if (ids.length > 0) return ids[0]!;
      await sleep(100);
    }
    throw new Error(`no window "${title}" appeared; stderr: ${this.stderr}`);
  }

  // Closes the window as the window manager's close button does.
  async closeWindow(id: string): Promise<void> {
    await run(programs.closeWindow, [id], { env: { ...process.env, DISPLAY: currentDisplay } });
  }

  // Ends the program if it still runs and removes the folders made for it
  // (a home handed in by the test stays).
  async stop(): Promise<void> {
    await endProgram(this.child, this.exited, this.madeFolders);
  }
}

/**
 * Ends a program if it still runs and removes the given folders of it. Left
 * behind, the homes piled up in the temporary folder by the hundred; the file
 * chooser completes a typed path from that folder's listing, and then now and
 * then lost the path it was given.
 */
export async function endProgram(child: ChildProcess, exited: Promise<unknown>, folders: readonly string[]) {
  const webProcesses = child.pid ? childProcesses(child.pid) : [];
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  await exited;
  // The web processes end on their own once the host has gone; they may
  // still be writing into the home until then.
  for (let i = 0; i < 50 && webProcesses.some((pid) => existsSync(`/proc/${pid}`)); i++) await sleep(100);
  for (const folder of folders) rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// The ids of the processes whose parent is `parent`.
function childProcesses(parent: number): number[] {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((name) => {
      try {
        const stat = readFileSync(`/proc/${name}/stat`, "utf8");
        return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === parent;
      } catch {
        return false;
      }
    })
    .map(Number);
}

let currentDisplay = "";

// Sets the display that the X tools below talk to.
export function useDisplay(name: string): void {
  currentDisplay = name;
}

export async function xdotool(args: string[]): Promise<string[]> {
  try {
    const { stdout } = await run("xdotool", args, { env: { ...process.env, DISPLAY: currentDisplay } });
    return stdout.split("\n").filter((line) => line.length > 0);
  } catch {
    return []; // xdotool search ends with 1 when it finds nothing
  }
}

export interface WindowFacts {
  width: number;
  height: number;
  minWidth: number | undefined;
  minHeight: number | undefined;
  maxWidth: number | undefined;
  maxHeight: number | undefined;
}

export async function windowFacts(id: string): Promise<WindowFacts> {
  const env = { ...process.env, DISPLAY: currentDisplay };
  const info = (await run("xwininfo", ["-id", id], { env })).stdout;
  const hints = (await run("xprop", ["-id", id, "WM_NORMAL_HINTS"], { env })).stdout;
  const number = (text: string, pattern: RegExp): number | undefined => {
    const match = pattern.exec(text);
    return match ? Number(match[1]) : undefined;
  };
  const pair = (pattern: RegExp): [number | undefined, number | undefined] => {
    const match = pattern.exec(hints);
    return match ? [Number(match[1]), Number(match[2])] : [undefined, undefined];
  };
  const [minWidth, minHeight] = pair(/minimum size: (\d+) by (\d+)/);
  const [maxWidth, maxHeight] = pair(/maximum size: (\d+) by (\d+)/);
  return {
    width: number(info, /Width: (\d+)/)!,
    height: number(info, /Height: (\d+)/)!,
    minWidth,
    minHeight,
    maxWidth,
    maxHeight,
  };
}

export async function screenshot(id: string, file: string): Promise<void> {
  await run("import", ["-window", id, file], { env: { ...process.env, DISPLAY: currentDisplay } });
}

// A harness script: runs `body` (the text of an async function body that may use
// `host`, the bridge object, and `sleep`) once the page has loaded, and
// reports {ok: true, value} or {ok: false, error}.
export function harnessScript(body: string): string {
  return `window.addEventListener("load", async () => {
  const host = window.__MORVEX_HOST__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  let report;
  try {
    report = { ok: true, value: await (async () => { ${body} })() };
  } catch (error) {
    report = { ok: false, error: String(error) + (error && error.stack ? " | " + error.stack : "") };
  }
  await host.invoke("harness_report", report);
});
`;
}

/** Splits the text of a test channel into its messages, one JSON object a line. */
export class LineReader {
  private pending = "";

  take(text: string): unknown[] {
    const lines = (this.pending + text).split("\n");
    this.pending = lines.pop()!;
    return lines.map((line) => JSON.parse(line) as unknown);
  }
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function withTimeout<T>(promise: Promise<T>, ms: number, message: () => string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message())), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}
