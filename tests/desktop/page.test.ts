// The embedded page in the real window, through the harness build: its files on
// the shell's own scheme, the bridge's commands and events, navigation and
// downloads.
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { HostProcess, harnessScript, programs, repoRoot, screenshot, sleep, useDisplay, xdotool } from "./host.ts";

let host: HostProcess | undefined;

beforeAll(() => useDisplay(inject("display")));
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

interface Report {
  ok: boolean;
  value?: unknown;
  error?: string;
}

async function runHarnessScript(body: string): Promise<unknown> {
  host = new HostProcess({ program: programs.harness, display: inject("display"), script: harnessScript(body) });
  const report = (await host.nextReport()) as Report;
  if (!report.ok) throw new Error(report.error);
  return report.value;
}

// Gives the window the keyboard (there is no window manager to do it) and
// types through the X test extension, as a keyboard would.
async function typeInto(window: string, text: string, key: string): Promise<void> {
  await xdotool(["windowfocus", "--sync", window]);
  await sleep(300);
  if (text) await xdotool(["type", "--delay", "20", text]);
  await sleep(500);
  await xdotool(["key", key]);
}

function pageFiles(): Array<{ key: string; size: number }> {
  const root = join(repoRoot, "dist/page");
  const walk = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      return statSync(path).isDirectory() ? walk(path) : [path];
    });
  return walk(root).map((path) => ({ key: "/" + relative(root, path), size: statSync(path).size }));
}

const expectedType: Record<string, string> = {
  html: "text/html",
  js: "text/javascript",
  css: "text/css",
  jpg: "image/jpeg",
};

describe("the embedded page", () => {
  it("loads from the shell's scheme with its script, style sheet and logo", async () => {
    const files = pageFiles();
    const value = (await runHarnessScript(`
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const files = ${JSON.stringify(files)};
      const answers = [];
      for (const { key } of files) {
        const answer = await fetch(key);
        const body = await answer.arrayBuffer();
        answers.push({ key, status: answer.status, type: answer.headers.get("content-type"),
                       size: body.byteLength, csp: answer.headers.get("content-security-policy") });
      }
      const images = [...document.images].map((image) => ({ src: image.src, width: image.naturalWidth }));
      return { href: location.href, answers, images, rendered: document.getElementById("root").childElementCount,
               sheets: document.styleSheets.length, missing: (await fetch("/no/such/file.js")).status };
    `)) as {
      href: string;
      answers: Array<{ key: string; status: number; type: string; size: number; csp: string | null }>;
      images: Array<{ src: string; width: number }>;
      rendered: number;
      sheets: number;
      missing: number;
    };

    expect(value.href).toBe("morvex://localhost/index.html");
    expect(value.rendered).toBeGreaterThan(0);
    expect(value.missing).toBe(404);
    for (const { key, size } of files) {
      const extension = key.split(".").pop()!;
      expect(value.answers.find((a) => a.key === key)).toEqual({
        key,
        status: 200,
        type: expectedType[extension] ?? expect.any(String),
        size,
        csp: null,
      });
    }
    const css = files.filter((f) => f.key.endsWith(".css")).length;
    expect(value.sheets).toBeGreaterThanOrEqual(css);
    for (const image of value.images) expect(image.width, image.src).toBeGreaterThan(0);

    const shots = join(repoRoot, "build/test-results");
    mkdirSync(shots, { recursive: true });
    await screenshot(await host!.waitForWindow(), join(shots, "desktop-page.png"));
  });

  it("answers commands through the bridge: values, refusals, unknown names", async () => {
    const value = await runHarnessScript(`
      const refusal = (promise) => promise.then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
      return {
        echo: await host.invoke("harness_echo", { data: [0, 255], text: "한글 \\"q\\" \\\\ </script> \\u2028" }),
        noArgs: await host.invoke("harness_echo"),
        refused: await refusal(host.invoke("harness_refuse", { text: "이미 열린 포트가 있음" })),
        unknown: await refusal(host.invoke("serial_List", {})),
        list: Array.isArray(await host.invoke("serial_list", {})),
      };
    `);
    expect(value).toEqual({
      echo: { data: [0, 255], text: '한글 "q" \\ </script> \u2028' },
      noArgs: {},
      refused: { rejected: "이미 열린 포트가 있음" },
      unknown: { rejected: "Command serial_List not found" },
      list: true,
    });
  });

  it("carries answers and refusals whole: member order, a NUL, a lone surrogate", async () => {
    const value = await runHarnessScript(`
      const refusal = (promise) => promise.then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
      const keyOrders = new Set();
      for (let i = 0; i < 20; i++) {
        keyOrders.add(Object.keys(await host.invoke("harness_echo", { e: 1, d: 2, c: 3, b: 4, a: 5 })).join());
      }
      return {
        keyOrders: [...keyOrders],
        unknown: await refusal(host.invoke("serial_list\\u0000")),
        refused: await refusal(host.invoke("harness_refuse", { text: "앞\\u0000뒤 \\ud800" })),
        nul: await refusal(host.invoke("serial_open", { path: "/dev/null\\u0000x", baud: 115200, even: false })),
        lone: await refusal(host.invoke("serial_open", { path: "/dev/tty\\udc00", baud: 115200, even: false })),
        echo: await host.invoke("harness_echo", { text: "\\ud83d\\ude00 \\ud83d \\u0000" }),
      };
    `);
    expect(value).toEqual({
      keyOrders: ["a,b,c,d,e"], // as the host wrote them, every time
      unknown: { rejected: "Command serial_list\u0000 not found" },
      refused: { rejected: "앞\u0000뒤 \ud800" },
      nul: { rejected: "/dev/null\u0000x 열기 실패: No such file or directory" },
      lone: { rejected: "/dev/tty\udc00 열기 실패: No such file or directory" },
      echo: { text: "\ud83d\ude00 \ud83d \u0000" },
    });
  });

  it("delivers events to the listeners of their moment, main-thread ones before the worker's", async () => {
    const value = await runHarnessScript(`
      const seen = [];
      await host.invoke("harness_emit", { event: "harness-event", main_before: ["too early"] });
      const unlisten = await host.listen("harness-event", (e) => seen.push(e));
      const worker = Array.from({ length: 50 }, (_, i) => i);
      await host.invoke("harness_emit", { event: "harness-event", main_before: ["first"], worker,
                                        main_after: [{ text: "한\\"글\\\\", bytes: [0, 255] }] });
      await sleep(300);
      unlisten();
      await host.invoke("harness_emit", { event: "harness-event", main_before: ["too late"], worker: [99] });
      await sleep(300);
      return seen;
    `);
    const seen = value as Array<{ event: string; payload: unknown }>;
    expect(seen.every((e) => e.event === "harness-event")).toBe(true);
    expect(seen.map((e) => e.payload)).toEqual([
      "first",
      { text: '한"글\\', bytes: [0, 255] },
      ...Array.from({ length: 50 }, (_, i) => i),
    ]);
  });

  it("never leaves the embedded page for a link, a script or a dropped file", async () => {
    const value = await runHarnessScript(`
      window.stillHere = "yes";
      const click = (href, target) => {
        const a = document.createElement("a");
        a.href = href;
        if (target) a.target = target;
        document.body.append(a);
        a.click();
      };
      click("https://example.com/");
      click("file:///etc/hostname");
      click("https://example.com/", "_blank");
      const opened = window.open("file:///etc/hostname");
      location.href = "file:///tmp/";
      await sleep(1500);
      return { href: location.href, stillHere: window.stillHere, opened: opened === null };
    `);
    expect(value).toEqual({ href: "morvex://localhost/index.html", stillHere: "yes", opened: true });
  });

  it("hands a download to a save dialog and writes the file where the user saves it", async () => {
    const content = '{"format":"kvm-config","version":1,"name":"실험실"}';
    host = new HostProcess({
      program: programs.harness,
      display: inject("display"),
      // As the page offers a settings file: a detached link to a blob URL
      // that is revoked a second later, while the dialog is still open.
      script: harnessScript(`
        const url = URL.createObjectURL(new Blob([${JSON.stringify(content)}], { type: "application/json" }));
        const link = document.createElement("a");
        link.href = url;
        link.download = "실험실.kvm";
        link.click();
        setTimeout(() => URL.revokeObjectURL(url), 1000);
        return "clicked";
      `),
    });
    expect(await host.nextReport()).toEqual({ ok: true, value: "clicked" });
    const dialog = await host.waitForWindow("저장");
    await sleep(2000);
    await typeInto(dialog, "", "Return");
    const saved = join(host.home, "실험실.kvm");
    for (let i = 0; i < 50 && !existsSync(saved); i++) await sleep(100);
    await sleep(200);
    expect(readFileSync(saved, "utf8")).toBe(content);
  });
});

describe("the page's platform in the window", () => {
  it("shows confirmation dialogs and gives the page the user's answer", async () => {
    host = new HostProcess({
      program: programs.harness,
      display: inject("display"),
      script: harnessScript(`return [confirm("설정을 덮어쓸까요?"), confirm("정말?")];`),
    });
    const id = await host.waitForWindow();
    for (const key of ["Return", "Escape"]) {
      await sleep(1500);
      await typeInto(id, "", key);
    }
    expect(await host.nextReport()).toEqual({ ok: true, value: [true, false] });
  });

  it("lets a file input choose a file through the file dialog", async () => {
    host = new HostProcess({
      program: programs.harness,
      display: inject("display"),
      script: harnessScript(`
        const input = document.createElement("input");
        input.type = "file";
        input.accept = ".kvm";
        input.style.cssText = "position:fixed;left:0;top:0;width:400px;height:200px;font-size:40px;z-index:2147483647";
        document.body.append(input);
        const chosen = new Promise((resolve) => input.addEventListener("change", () => resolve(input.files[0])));
        await host.invoke("harness_report", { ok: true, value: "ready" });
        const file = await chosen;
        return { name: file.name, text: await file.text() };
      `),
    });
    const chosenFile = join(host.home, "lab.kvm");
    writeFileSync(chosenFile, '{"format":"kvm-config"}');
    const main = await host.waitForWindow();
    expect(await host.nextReport()).toEqual({ ok: true, value: "ready" });
    await xdotool(["mousemove", "--window", main, "100", "100", "click", "1"]);
    const dialog = await host.waitForWindow("Select File"); // WebKit's file dialog, in the C locale
    await sleep(1500); // the dialog draws itself and takes input only some time after it is mapped
    await xdotool(["windowfocus", "--sync", dialog]);
    await xdotool(["key", "ctrl+l"]); // the location field, then the path into it
    await sleep(500);
    await typeInto(dialog, chosenFile, "Return");
    expect(await host.nextReport()).toEqual({ ok: true, value: { name: "lab.kvm", text: '{"format":"kvm-config"}' } });
  });

  it("keeps the page's storage when the program is closed and started again", async () => {
    const store = harnessScript(`
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open("kvm-config-demo", 1);
        request.onupgradeneeded = () => request.result.createObjectStore("handles");
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      const read = () => new Promise((resolve, reject) => {
        const request = db.transaction("handles").objectStore("handles").get("dir");
        request.onsuccess = () => resolve(request.result ?? null);
        request.onerror = () => reject(request.error);
      });
      const before = await read();
      await new Promise((resolve, reject) => {
        const tx = db.transaction("handles", "readwrite");
        tx.objectStore("handles").put("실험실 폴더", "dir");
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      return before;
    `);
    const home = mkdtempSync(join(tmpdir(), "morvex-storage-"));
    try {
      host = new HostProcess({ program: programs.harness, display: inject("display"), script: store, home });
      expect(await host.nextReport()).toEqual({ ok: true, value: null });
      await host.closeWindow(await host.waitForWindow());
      expect((await host.exited).code).toBe(0);

      host = new HostProcess({ program: programs.harness, display: inject("display"), script: store, home });
      expect(await host.nextReport()).toEqual({ ok: true, value: "실험실 폴더" });
      await host.stop();
    } finally {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  });
});
