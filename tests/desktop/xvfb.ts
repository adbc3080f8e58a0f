// Starts one Xvfb server for the desktop tests and hands its display name to
// them (inject("display")). Xvfb picks a free display number itself and
// reports it on a pipe.
import { spawn, type ChildProcess } from "node:child_process";
import type { Readable } from "node:stream";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    display: string;
  }
}

let server: ChildProcess | undefined;

export async function setup(project: TestProject): Promise<void> {
  server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const displayPipe = server.stdio[3] as Readable;
  const number = await new Promise<string>((resolve, reject) => {
    let text = "";
    let errors = "";
    server!.stderr!.on("data", (chunk: Buffer) => (errors += chunk.toString()));
    displayPipe.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(text.trim());
    });
    server!.once("exit", (code) => reject(new Error(`Xvfb ended with ${code}: ${errors}`)));
    server!.once("error", reject);
  });
  project.provide("display", `:${number}`);
}

export async function teardown(): Promise<void> {
  if (!server || server.exitCode !== null) return;
  const ended = new Promise((resolve) => server!.once("exit", resolve));
  server.kill("SIGTERM");
  await ended;
}
