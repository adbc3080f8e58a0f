// The end-to-end build of the desktop program under the layer's Xvfb server,
// wired to a PtyBoard: its port opens and closes reach the board simulator,
// and scripts run in its page through the test channel (descriptor 3).
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Duplex } from "node:stream";
import { endProgram, LineReader, programEnvironment, repoRoot, withTimeout, xdotool } from "../host.ts";
import type { PtyBoard } from "./ptyBoard.ts";

export interface E2eBuild {
  program: string;
  relay: string;
  port: string;
}

/** What the end-to-end build made, as its configuration recorded it. */
export function e2eBuild(): E2eBuild {
  const dir = join(repoRoot, process.env.MORVEX_E2E_BUILD ?? "build/e2e");
  return JSON.parse(readFileSync(join(dir, "e2e.json"), "utf8")) as E2eBuild;
}

type ChannelMessage =
  | { kind: "ready" }
  | { kind: "open"; path: string; baud: number; even: boolean }
  | { kind: "close" }
  | { kind: "dialog"; text: string }
  | { kind: "result"; id: number; ok: boolean; value?: unknown; error?: string };

export class DesktopApp {
  readonly child: ChildProcess;
  readonly home: string;
  stderr = "";
  readonly exited: Promise<number | null>;
  /** How many pages have loaded their test script (1 after start, 2 after a reload, ...). */
  pagesLoaded = 0;

  private readonly channel: Duplex;
  private readonly lines = new LineReader();
  private nextId = 1;
  private readonly results = new Map<number, (message: ChannelMessage & { kind: "result" }) => void>();
  private readyWaiters: Array<() => void> = [];
  private readonly dialogs: string[] = [];
  private dialogWaiters: Array<(text: string) => void> = [];

  constructor(
    build: E2eBuild,
    display: string,
    private readonly board: PtyBoard,
  ) {
    this.home = mkdtempSync(join(tmpdir(), "morvex-e2e-"));
    const env = programEnvironment(this.home, {
      GSETTINGS_BACKEND: "memory", // the file dialogs keep their settings in the process
      DISPLAY: display,
    });
    if (process.env.XAUTHORITY) env.XAUTHORITY = process.env.XAUTHORITY; // a server that asks for it (xvfb-run)
    this.child = spawn(build.program, [], { env, stdio: ["ignore", "ignore", "pipe", "pipe"] });
    this.child.stderr!.on("data", (chunk: Buffer) => (this.stderr += chunk.toString()));
    this.channel = this.child.stdio[3] as Duplex;
    this.channel.on("data", (chunk: Buffer) => this.take(chunk.toString()));
    this.exited = new Promise((resolve) => this.child.once("exit", (code) => resolve(code)));
  }

  /** Waits until `count` pages in all have loaded (the first one at start). */
  async waitForPage(count = 1, timeoutMs = 30_000): Promise<void> {
    const reached = new Promise<void>((resolve) => {
      const check = () => (this.pagesLoaded >= count ? resolve() : this.readyWaiters.push(check));
      check();
    });
    await withTimeout(reached, timeoutMs, () => `page ${count} did not load; stderr: ${this.stderr}`);
  }

  /** Runs a script (an expression, or a promise of a value) in the page and gives its JSON value. */
  async eval<T = unknown>(script: string, timeoutMs = 15_000): Promise<T> {
    const id = this.nextId++;
    const answered = new Promise<ChannelMessage & { kind: "result" }>((resolve) => this.results.set(id, resolve));
    this.send({ kind: "eval", id, script });
    const result = await withTimeout(answered, timeoutMs, () => `no answer to ${script}; stderr: ${this.stderr}`);
    if (!result.ok) throw new Error(`page script failed: ${result.error}\n  script: ${script}`);
    return result.value as T;
  }

  /** The text of the next confirmation dialog that the page shows (it stays up until answered). */
  nextDialog(timeoutMs = 15_000): Promise<string> {
    const shown = this.dialogs.shift();
    if (shown !== undefined) return Promise.resolve(shown);
    const waited = new Promise<string>((resolve) => this.dialogWaiters.push(resolve));
    return withTimeout(waited, timeoutMs, () => "no confirmation dialog appeared");
  }

  /** Processor time (user and system) that the program's own process has used so far, in seconds. */
  cpuSeconds(): number {
    const fields = readFileSync(`/proc/${this.child.pid}/stat`, "utf8").split(") ")[1]!.split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100; // utime, stime in clock ticks
  }

  /** The id of the program's window. */
  async windowId(): Promise<string> {
    for (let tries = 0; tries < 200; tries++) {
      const ids = await xdotool([
        "search",
        "--all",
        "--onlyvisible",
        "--pid",
        String(this.child.pid),
        "--name",
        "^Morvex 설정 도구$",
      ]);
      if (ids.length > 0) return ids[0]!;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error("the program's window did not appear");
  }

  async stop(): Promise<void> {
    await endProgram(this.child, this.exited, [this.home]);
  }

  private send(message: object): void {
    this.channel.write(JSON.stringify(message) + "\n");
  }

  private take(text: string): void {
    for (const message of this.lines.take(text) as ChannelMessage[]) {
      switch (message.kind) {
        case "ready":
          // A new page has replaced one that may have held the port: the
          // program has closed it without a command.
          if (this.pagesLoaded > 0 && this.board.sim.isOpen) this.board.portClosed();
          this.pagesLoaded++;
          for (const check of this.readyWaiters.splice(0)) check();
          break;
        case "open":
          this.board.portOpened({ baud: message.baud, even: message.even });
          this.send({ kind: "ack" });
          break;
        case "close":
          this.board.portClosed();
          break;
        case "dialog": {
          const waiter = this.dialogWaiters.shift();
          if (waiter) waiter(message.text);
          else this.dialogs.push(message.text);
          break;
        }
        case "result":
          this.results.get(message.id)?.(message);
          this.results.delete(message.id);
          break;
      }
    }
  }
}
