// Drives the desktop program's page as a person does: real pointer clicks at
// the window (xdotool through the X server) on the element the test names,
// found and measured by a script in the page; waits on what the page shows.
import { screenshot, sleep, xdotool } from "../host.ts";
import type { DesktopApp } from "./desktopApp.ts";

/** An element by CSS selector, optionally the one of them whose trimmed text is `text`. */
export interface Target {
  selector: string;
  text?: string;
}

export const button = (text: string): Target => ({ selector: "button", text });

/** The page-side expression that finds a target (or null). */
function finder(target: Target): string {
  return `[...document.querySelectorAll(${JSON.stringify(target.selector)})].find((element) =>
    ${target.text === undefined ? "true" : `element.textContent.trim() === ${JSON.stringify(target.text)}`}) ?? null`;
}

export class PageDriver {
  private window = "";

  constructor(readonly app: DesktopApp) {}

  async start(): Promise<void> {
    this.window = await this.app.windowId();
  }

  /** Clicks the middle of the target with the real pointer, once it shows. */
  async click(target: Target): Promise<void> {
    const spot = await this.waitFor<{ x: number; y: number }>(`(() => {
      const element = ${finder(target)};
      if (element === null || element.disabled) return null;
      element.scrollIntoView({ block: "center", inline: "center" });
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) return null;
      return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
    })()`, `${JSON.stringify(target)} to click`);
    await this.clickAt(spot.x, spot.y);
  }

  /** A real click at a point of the page (window coordinates, which are the page's: the view fills the window). */
  async clickAt(x: number, y: number): Promise<void> {
    await xdotool(["mousemove", "--window", this.window, String(x), String(y), "click", "1"]);
  }

  /** The trimmed text of the target, or null while it does not exist. */
  text(target: Target): Promise<string | null> {
    return this.app.eval<string | null>(`(() => { const element = ${finder(target)}; return element && element.textContent.trim(); })()`);
  }

  /** Polls a page expression until it gives something other than null, false or undefined. */
  async waitFor<T>(script: string, what = script, timeoutMs = 15_000): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    let last: unknown = null;
    while (Date.now() < deadline) {
      last = await this.app.eval(script);
      if (last !== null && last !== false) return last as T;
      await sleep(50);
    }
    throw new Error(`waited ${timeoutMs} ms for ${what}; last value ${JSON.stringify(last)}`);
  }

  /** Waits until the target's text satisfies the test. */
  async waitForText(target: Target, test: (text: string) => boolean, timeoutMs = 15_000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    let last: string | null = null;
    while (Date.now() < deadline) {
      last = await this.text(target);
      if (last !== null && test(last)) return last;
      await sleep(50);
    }
    throw new Error(`waited ${timeoutMs} ms on the text of ${JSON.stringify(target)}; last ${JSON.stringify(last)}`);
  }

  async screenshot(file: string): Promise<void> {
    // Two animation frames: what the page last changed has been painted.
    await this.app.eval("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))");
    await sleep(100);
    await screenshot(this.window, file);
  }

  /** The window of another top-level window titled `title` (a dialog of the program). */
  async dialog(title: string, timeoutMs = 15_000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const ids = await xdotool(["search", "--all", "--onlyvisible", "--pid", String(this.app.child.pid), "--name", `^${title}$`]);
      if (ids.length > 0) return ids[0]!;
      await sleep(100);
    }
    throw new Error(`no dialog "${title}" appeared`);
  }

  /** Types into a window as the keyboard does, after giving it the focus. */
  async type(window: string, text: string): Promise<void> {
    await xdotool(["windowfocus", "--sync", window]);
    await xdotool(["type", "--delay", "20", text]);
  }

  /**
   * Clicks a text field and types into it, then waits until the field holds
   * the text, as a person looks before going on: the web view handles key
   * presses and pointer clicks in separate queues, so a click can overtake
   * keys the page has not drawn yet.
   */
  async fill(target: Target, text: string): Promise<void> {
    await this.click(target);
    await this.type(this.window, text);
    await this.waitFor(`(${finder(target)})?.value === ${JSON.stringify(text)}`, `${JSON.stringify(text)} in ${JSON.stringify(target)}`);
  }

  /** Waits for the page's confirmation dialog, answers it with the keyboard and gives its text. */
  async answerConfirm(accept: boolean): Promise<string> {
    const text = await this.app.nextDialog();
    await sleep(200); // the dialog is drawn once the page's script has blocked in it
    await this.key(this.window, accept ? "Return" : "Escape");
    return text;
  }

  /**
   * Answers a file dialog of the program (titled `title`) with a path, as a
   * person does: the location field (Ctrl+L), the path, Enter.
   */
  async chooseFile(title: string, path: string): Promise<void> {
    const dialog = await this.dialog(title);
    await this.key(dialog, "ctrl+l");
    await sleep(300);
    await this.key(dialog, "ctrl+a");
    await this.type(dialog, path);
    await sleep(200);
    await this.key(dialog, "Return");
    await this.waitForWindowGone(dialog);
  }

  async waitForWindowGone(window: string, timeoutMs = 15_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const visible = await xdotool(["search", "--all", "--onlyvisible", "--pid", String(this.app.child.pid), "--name", "."]);
      if (!visible.includes(window)) return;
      await sleep(100);
    }
    throw new Error(`window ${window} is still open`);
  }

  async key(window: string, ...keys: string[]): Promise<void> {
    await xdotool(["windowfocus", "--sync", window]);
    await xdotool(["key", "--delay", "50", ...keys]);
  }
}
