/**
 * Helpers for the browser test layer (vitest.browser.config.ts).
 *
 * Before the tests run, the real page and the harness (tests/browser/harness)
 * are built with Vite and served on 127.0.0.1; Chromium is Debian's
 * /usr/bin/chromium driven by playwright-core.
 *
 *   const session = useBrowser();                  // one browser per test file
 *   const page = await session.open("page");       // the real page
 *   const page = await session.harness({ width: 700, height: 900 }); // one
 *                                       // harness page reused by the file
 *   const page = await session.open("harness", {   // the harness ...
 *     viewport: { width: 700, height: 900 },
 *     initScripts: [fakeSerialSource],             // ... with scripts run
 *     reducedMotion: "reduce",                     //     before the page's own
 *   });
 *   await mount(page, "screens/RouteMap", "RouteMap", { st, cfg, fiveV },
 *     { callbacks: ["onPcClick"], width: 480 });
 *   await setProps(page, { st: other });           // re-render with new props
 *   const calls = await callsOf(page, "onPcClick"); // [[2], ...]
 *
 * `mount` takes a module path below page/ and the name of its export; props
 * must be plain data. Callback props named in `callbacks` record each call's
 * arguments; `controlled: { onChange: "cfg" }` also feeds the callback's first
 * argument back as the prop `cfg`, like a parent that holds the state.
 * Errors thrown in the page (and console errors) are collected in
 * `session.errors` so a test can assert there were none. Requests to any
 * other host than the local server are aborted, as on a machine without
 * network (the web font then falls back to the system fonts); their
 * addresses are kept in `session.blocked`.
 */
import { afterAll, beforeAll, inject } from "vitest";
import { chromium, type Browser, type BrowserContextOptions, type Page, type Route } from "playwright-core";

export const chromiumPath = "/usr/bin/chromium";
export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

/** Base address of the served builds: `${base}/page/` and `${base}/harness/`. */
export function baseUrl(): string {
  return inject("browserBaseUrl");
}

/**
 * The caller's environment with a UTF-8 locale that every Debian system has:
 * without one Chromium loses non-ASCII text such as a download's Korean name,
 * and a caller's own locale must not change what the tests see.
 */
function chromiumEnvironment(): Record<string, string> {
  const env: Record<string, string> = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (value !== undefined && name !== "LANGUAGE" && !name.startsWith("LC_")) env[name] = value;
  }
  return { ...env, LANG: "C.UTF-8", LC_ALL: "C.UTF-8" };
}

/** A fresh headless Chromium (a new temporary profile each launch). */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    env: chromiumEnvironment(),
  });
}

export interface OpenOptions {
  viewport?: { width: number; height: number };
  /** Script sources (or functions) run in every frame before the page's script. */
  initScripts?: Array<string | (() => void)>;
  reducedMotion?: "reduce" | "no-preference";
  /** Answers a request to another host (default: aborted as if offline). */
  otherHosts?: (route: Route) => Promise<void>;
  /** How far the page loads before `open` returns (default: its load event). */
  waitUntil?: "load" | "domcontentloaded";
  /** Extra path or query after the build's folder, e.g. "?x=1". */
  suffix?: string;
  contextOptions?: BrowserContextOptions;
}

export interface BrowserSession {
  readonly browser: Browser;
  /** Page errors and console errors seen so far, in order. */
  readonly errors: string[];
  /** Addresses of the requests to other hosts that were aborted. */
  readonly blocked: string[];
  open(which: "page" | "harness", options?: OpenOptions): Promise<Page>;
  /**
   * One harness page kept for the whole file, resized to `viewport`: cheaper
   * than a fresh page when a test needs no init scripts of its own. Each
   * `mount` replaces what was mounted before.
   */
  harness(viewport?: { width: number; height: number }): Promise<Page>;
}

/** Launches one browser for the test file and closes it afterwards. */
export function useBrowser(): BrowserSession {
  let browser: Browser | undefined;
  const errors: string[] = [];
  const blocked: string[] = [];
  let shared: Promise<Page> | undefined;
  beforeAll(async () => {
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
  });
  const session: BrowserSession = {
    get browser() {
      if (!browser) throw new Error("the browser starts in beforeAll");
      return browser;
    },
    errors,
    blocked,
    async open(which, options = {}) {
      if (!browser) throw new Error("the browser starts in beforeAll");
      const context = await browser.newContext({
        viewport: options.viewport ?? { width: 1280, height: 820 },
        reducedMotion: options.reducedMotion ?? "no-preference",
        ...options.contextOptions,
      });
      const local = baseUrl();
      await context.route(
        (url) => !url.href.startsWith(local),
        (route) => {
          blocked.push(route.request().url());
          return options.otherHosts ? options.otherHosts(route) : route.abort("internetdisconnected");
        },
      );
      for (const script of options.initScripts ?? []) {
        await context.addInitScript(typeof script === "string" ? { content: script } : script);
      }
      const page = await context.newPage();
      page.on("pageerror", (error) => errors.push(`pageerror: ${error.message}`));
      page.on("console", (message) => {
        // The aborted web-font request is expected offline; anything else counts.
        if (message.type() !== "error") return;
        if (message.text().includes("ERR_INTERNET_DISCONNECTED")) return;
        errors.push(`console: ${message.text()}`);
      });
      await page.goto(`${local}/${which}/${options.suffix ?? ""}`, { waitUntil: options.waitUntil ?? "load" });
      if (which === "harness") await page.waitForFunction(() => "__ready" in window);
      return page;
    },
    async harness(viewport = { width: 1280, height: 820 }) {
      shared ??= session.open("harness", { viewport });
      const page = await shared;
      await page.setViewportSize(viewport);
      await page.evaluate(() => document.documentElement.removeAttribute("style"));
      return page;
    },
  };
  return session;
}

export interface MountOptions {
  callbacks?: string[];
  controlled?: Record<string, string>;
  width?: number;
}

type HarnessApi = {
  __mount(m: string, e: string, p: unknown, o: MountOptions): Promise<void>;
  __setProps(p: unknown): void;
  __setWidth(w: number | null): void;
  __calls: Record<string, unknown[][]>;
};

/** Mounts `exportName` of page/`module` in the harness with the given props. */
export async function mount(
  page: Page,
  module: string,
  exportName: string,
  props: Record<string, unknown>,
  options: MountOptions = {},
): Promise<void> {
  await page.evaluate(([m, e, p, o]) => (window as unknown as HarnessApi).__mount(m, e, p, o), [
    module,
    exportName,
    props,
    options,
  ] as const);
}

/** Re-renders the mounted component with some props replaced. */
export async function setProps(page: Page, patch: Record<string, unknown>): Promise<void> {
  await page.evaluate((p) => (window as unknown as HarnessApi).__setProps(p), patch);
}

/** Sets the width of the element that holds the component (null: automatic). */
export async function setWidth(page: Page, width: number | null): Promise<void> {
  await page.evaluate((w) => (window as unknown as HarnessApi).__setWidth(w), width);
}

/** The argument lists of every call of a recording callback, in order. */
export async function callsOf(page: Page, name: string): Promise<unknown[][]> {
  return page.evaluate((n) => (window as unknown as HarnessApi).__calls[n] ?? [], name);
}

/** Empties the record of a callback's calls. */
export async function clearCalls(page: Page, name: string): Promise<void> {
  await page.evaluate((n) => {
    (window as unknown as HarnessApi).__calls[n] = [];
  }, name);
}
