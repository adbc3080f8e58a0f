// Builds the real page and the test harness with Vite into a fresh temporary
// folder (never dist/page, which other builds write) and serves both on
// 127.0.0.1 for the whole browser test run.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { serveFolder } from "./staticServer.ts";

const repo = resolve(import.meta.dirname, "../..");

export default async function setup(project: TestProject) {
  const out = await mkdtemp(join(tmpdir(), "morvex-browser-"));
  await build({
    configFile: join(repo, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir: join(out, "page"), emptyOutDir: true },
  });
  await build({
    configFile: false,
    root: join(repo, "tests/browser/harness"),
    base: "./",
    logLevel: "warn",
    build: { outDir: join(out, "harness"), emptyOutDir: true, assetsInlineLimit: 0 },
  });
  const server = await serveFolder(out);
  project.provide("browserBaseUrl", server.url);
  return async () => {
    await server.close();
    await rm(out, { recursive: true, force: true });
  };
}

declare module "vitest" {
  export interface ProvidedContext {
    browserBaseUrl: string;
  }
}
