// The end-to-end harness itself: the program's page reaches the board simulator on
// the pseudo-terminal through the real bridge, and the simulator learns each
// opening's parity.
import { afterEach, beforeEach, describe, expect, inject, it } from "vitest";
import { readFileSync } from "node:fs";
import { programs, useDisplay } from "../host.ts";
import { DesktopApp, e2eBuild } from "./desktopApp.ts";
import { PtyBoard } from "./ptyBoard.ts";

const build = e2eBuild();
let board: PtyBoard;
let app: DesktopApp;

beforeEach(async () => {
  useDisplay(inject("display"));
  board = await PtyBoard.start(build.relay, build.port);
  app = new DesktopApp(build, inject("display"), board);
  await app.waitForPage();
});
afterEach(async () => {
  await app.stop();
  await board.stop();
});

describe("the end-to-end harness", () => {
  it("exists only in the end-to-end build: the release program has neither the channel nor the terminal port", () => {
    const release = readFileSync(programs.release);
    const e2e = readFileSync(build.program);
    for (const mark of ["e2e-eval", build.port]) {
      expect(e2e.includes(mark)).toBe(true);
      expect(release.includes(mark)).toBe(false);
    }
  });

  it("gives every port entry its members in the order path, label, ch340", async () => {
    const texts = await app.eval<string[]>(`(async () => {
      const texts = new Set();
      for (let i = 0; i < 20; i++) texts.add(JSON.stringify(await window.__MORVEX_HOST__.invoke("serial_list", {})));
      return [...texts];
    })()`);
    expect(texts).toEqual([
      JSON.stringify([
        { path: "/dev/ttyUSB9", label: "FT232R USB UART (0403:6001)", ch340: false },
        { path: build.port, label: "USB-SERIAL CH340 (1a86:7523)", ch340: true },
      ]),
    ]);
  });

  it("lists the terminal as the CH340 port and carries a command and its reply both ways", async () => {
    const reply = await app.eval<{ ports: unknown; text: string }>(`(async () => {
      const host = window.__MORVEX_HOST__;
      const ports = await host.invoke("serial_list", {});
      let text = "";
      const unlisten = await host.listen("serial-data", ({ payload }) => { text += String.fromCharCode(...payload); });
      await host.invoke("serial_open", { path: ports[1].path, baud: 115200, even: false });
      await host.invoke("serial_write", { data: Array.from(new TextEncoder().encode("version\\n")) });
      for (let i = 0; i < 100 && !text.includes("OK"); i++) await new Promise((r) => setTimeout(r, 20));
      unlisten();
      await host.invoke("serial_close", {});
      return { ports, text };
    })()`);
    expect(reply.ports).toEqual([
      { path: "/dev/ttyUSB9", label: "FT232R USB UART (0403:6001)", ch340: false },
      { path: build.port, label: "USB-SERIAL CH340 (1a86:7523)", ch340: true },
    ]);
    expect(reply.text).toBe("version\r\nOK fw=0.1.0 proto=1 hw=Morvex\r\n");
    expect(board.sim.received).toEqual(["version"]);
    expect(board.opens).toEqual([{ baud: 115200, even: false }]);
    expect(board.sim.isOpen).toBe(false);
  });
});
