// Starts one Xvfb server for the desktop tests and hands its display name to
// them (inject("display")). The display number is taken well above those that
// xvfb-run -a and a desktop use, so that other X servers on the machine do not
// race for it; Xvfb reports on a pipe once it accepts connections. -noreset:
// by default Xvfb resets itself when its last client leaves, and a program
// that connects during that reset is refused ("cannot open display"); the
// tests start one program after another, so that happened now and then.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import type { Readable } from "node:stream";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    display: string;
  }
}

let server: ChildProcess | undefined;

function startServer(number: number): Promise<ChildProcess | undefined> {
  const child = spawn(
    "Xvfb",
    [`:${number}`, "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"],
    {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    },
  );
  return new Promise((resolve, reject) => {
    (child.stdio[3] as Readable).once("data", () => resolve(child));
    child.once("exit", () => resolve(undefined)); // the number is taken after all
    child.once("error", reject);
  });
}

export async function setup(project: TestProject): Promise<void> {
  const first = 400 + (process.pid % 400);
  for (let number = first; number < first + 50; number++) {
    if (existsSync(`/tmp/.X${number}-lock`) || existsSync(`/tmp/.X11-unix/X${number}`)) continue;
    server = await startServer(number);
    if (server) {
      project.provide("display", `:${number}`);
      return;
    }
  }
  throw new Error("no free display for Xvfb");
}

export async function teardown(): Promise<void> {
  if (!server || server.exitCode !== null) return;
  const ended = new Promise((resolve) => server!.once("exit", resolve));
  server.kill("SIGTERM");
  await ended;
}
