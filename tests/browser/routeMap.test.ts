// The route map in Chromium: its drawing read back from the Konva nodes in
// both layouts and at the widths where the layout changes, the routes'
// draw-on animation, hover, and the clicks and taps it reports.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { defaultConfig, type BoardConfig } from "../../page/model/settings.ts";
import type { Monitor, SwitchState } from "../../page/model/switch.ts";
import { callsOf, mount, setProps, setWidth, useBrowser, type OpenOptions } from "./browser.ts";
import { layerItems, stageBox, texts, type DrawnNode } from "./routeMapView.ts";

const session = useBrowser();

const ink = "#1c1c1c";
const mute = "#5b6168";
const paper = "#fff";
const line = ["", "#00843d", "#0052a4", "#b85300", "#85509b"];
const font = "'Noto Sans KR', sans-serif";

const follow = (a: number, b: number, mon: Monitor = "A"): SwitchState => ({ a, b, km: { mode: "follow", mon } });
const direct = (a: number, b: number, pc: number): SwitchState => ({ a, b, km: { mode: "direct", pc } });
const locks = (lockA: number, lockB: number): BoardConfig => ({ ...defaultConfig(), lockA, lockB });

interface MapProps {
  st: SwitchState;
  cfg?: BoardConfig;
  fiveV?: boolean[];
}

async function openMap(width: number, props: MapProps, options: OpenOptions = {}): Promise<Page> {
  const fresh = Object.keys(options).length > 0;
  const page = fresh ? await session.open("harness", options) : await session.harness();
  await mount(
    page,
    "screens/RouteMap",
    "RouteMap",
    { cfg: locks(0, 0), fiveV: [true, true, false, true], ...props },
    { callbacks: ["onPcClick", "onMonClick"], width },
  );
  await nextFrame(page);
  return page;
}

// Lets the size observer report and React draw again.
async function nextFrame(page: Page): Promise<void> {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// The layer's items by role, from the fixed drawing order.
function parts(items: DrawnNode[]) {
  const stubCount = items.length - 10;
  return {
    stubs: items.slice(0, stubCount),
    routes: items.slice(stubCount, stubCount + 2),
    kmLine: items[stubCount + 2]!,
    kmBox: items[stubCount + 3]!,
    pcGroups: items.slice(stubCount + 4, stubCount + 8),
    monGroups: items.slice(stubCount + 8),
  };
}

async function waitForRoutesDrawn(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    type Node = { dash(): number[] | undefined };
    const konva = (window as unknown as { __Konva: { stages: { find(s: string): Node[] }[] } }).__Konva;
    const stage = konva.stages[konva.stages.length - 1]!;
    // Only the dotted line keeps a dash once every route is solid.
    return stage.find("Line").every((node) => (node.dash() ?? []).length !== 2 || node.dash()![0] === 1);
  });
}

describe("wide layout", () => {
  it("draws routes, stubs, the focus marks and the labels at scale 1", async () => {
    const page = await openMap(820, { st: follow(1, 2) });
    expect(await stageBox(page)).toMatchObject({ width: 820, height: 520 });
    const { stubs, routes, kmLine, kmBox, pcGroups, monGroups } = parts(await layerItems(page));

    expect(stubs.map((g) => [g.opacity, g.children!.map((l) => [l.points, l.stroke, l.strokeWidth, l.lineCap])])).toEqual([
      [0.25, [[[48, 302, 330, 302], line[3], 10, "round"], [[330, 291, 330, 313], line[3], 6, "round"]]],
      [0.25, [[[48, 414, 330, 414], line[4], 10, "round"], [[330, 403, 330, 425], line[4], 6, "round"]]],
    ]);
    expect(routes.map((r) => [r.points, r.stroke, r.strokeWidth, r.lineCap, r.lineJoin])).toEqual([
      [[48, 78, 508, 78, 580, 150, 640, 150], line[1], 12, "round", "round"],
      [[48, 190, 440, 190, 580, 330, 640, 330], line[2], 12, "round", "round"],
    ]);
    expect(kmLine).toMatchObject({ points: [300, 478, 18, 478, 18, 78, 27, 78], stroke: ink, strokeWidth: 3, dash: [1, 8], lineCap: "round", lineJoin: "round" });
    expect(kmBox).toMatchObject({ type: "Group", x: 300, y: 458 });
    expect(kmBox.children![0]).toMatchObject({ type: "Rect", width: 210, height: 40, cornerRadius: 20, fill: paper, stroke: ink, strokeWidth: 3 });
    expect(kmBox.children!.slice(1).map((t) => [t.x, t.y, t.text, t.fontSize, t.fontStyle, t.fill])).toEqual([
      [18, 7, "키보드·마우스", 14, "900", ink],
      [18, 23, "모니터 A 따라감", 11, undefined, mute],
    ]);

    const [pc1, , pc3] = pcGroups;
    expect(pc1!.children!.map((n) => n.type)).toEqual(["Circle", "Circle", "Text", "Text", "Text", "Rect"]);
    expect(pc1!.children![0]).toMatchObject({ x: 48, y: 78, radius: 23, stroke: ink, strokeWidth: 3 });
    expect(pc1!.children![0]!.fill).toBeUndefined();
    expect(pc3!.children!.map((n) => n.type)).toEqual(["Circle", "Text", "Text", "Text", "Rect"]);
    expect(pc3!.children![0]).toMatchObject({ x: 48, y: 302, radius: 17, fill: line[3] });
    expect(pc3!.children![0]!.opacity).toBeUndefined();
    expect(pc3!.children!.slice(1, 4).map((t) => [t.x, t.y, t.width, t.align, t.text, t.fontSize, t.fontStyle, t.fill])).toEqual([
      [38, 293, 20, "center", "3", 18, "bold", paper],
      [76, 262, undefined, undefined, "PC3", 18, "900", mute],
      [128, 267, undefined, undefined, "HDMI 입력 3 · 신호 없음", 12, undefined, mute],
    ]);
    expect(pc3!.children![4]).toMatchObject({ x: 76, y: 284, width: 260, height: 36, opacity: 0 });
    expect(pc3!.children![4]!.fill).toBeUndefined();
    expect(pcGroups.map((g) => g.children!.find((n) => n.text?.startsWith("PC"))!.fill)).toEqual([ink, ink, mute, mute]);
    expect(texts(pcGroups[1]!)).toContain("HDMI 입력 2 · +5V 감지");

    const [monA] = monGroups;
    expect(monA!.children!.map((n) => [n.type, n.x, n.y, n.text ?? n.radius, n.fill])).toEqual([
      ["Circle", 640, 150, 22, paper],
      ["Text", 676, 120, "모니터 A", ink],
      ["Text", 676, 148, "HDMI 출력 1", mute],
      ["Circle", 686, 178, 10, line[1]],
      ["Text", 676, 171, "1", paper],
      ["Text", 702, 171, "PC1", ink],
      ["Rect", 618, 114, undefined, undefined],
    ]);
    expect(monA!.children![0]).toMatchObject({ stroke: ink, strokeWidth: 8 });
    expect(texts(monGroups[1]!)).toEqual(["모니터 B", "HDMI 출력 2", "2", "PC2"]);
    const allTexts = (await layerItems(page)).flatMap(function flat(n: DrawnNode): DrawnNode[] {
      return [n, ...(n.children ?? []).flatMap(flat)];
    }).filter((n) => n.type === "Text");
    expect(new Set(allTexts.map((t) => t.fontFamily))).toEqual(new Set([font]));
  });

  it.each([
    ["follow B, B on PC2", follow(3, 2, "B"), 2, "모니터 B 따라감"],
    ["direct on an idle PC4", direct(1, 2, 4), 4, "직접 지정 · PC4"],
  ])("puts the ring, the dotted line and the caption on the focus: %s", async (_name, st, target, caption) => {
    const page = await openMap(820, { st });
    const { stubs, kmLine, kmBox, pcGroups } = parts(await layerItems(page));
    const y = 78 + (target - 1) * 112;
    expect(kmLine.points).toEqual([300, 478, 18, 478, 18, y, 27, y]);
    expect(kmBox.children![2]!.text).toBe(caption);
    expect(pcGroups.map((g) => g.children![0]!.radius)).toEqual([1, 2, 3, 4].map((pc) => (pc === target ? 23 : 17)));
    if (target === 4) {
      expect(stubs.some((s) => s.children![0]!.stroke === line[4])).toBe(true);
      expect(pcGroups[3]!.children!.find((n) => n.text === "PC4")!.fill).toBe(mute);
    }
  });

  it("marks a locked monitor with the pill whatever PC the lock names, and a free one with none", async () => {
    const page = await openMap(820, { st: follow(1, 2), cfg: locks(3, 0) });
    const { monGroups } = parts(await layerItems(page));
    const pill = monGroups[0]!.children!.find((n) => n.type === "Group")!;
    expect(pill).toMatchObject({ x: 748, y: 168 });
    expect(pill.children!.map((n) => [n.type, n.width, n.height, n.cornerRadius ?? n.text, n.fill])).toEqual([
      ["Rect", 44, 20, 10, ink],
      ["Text", 44, undefined, "고정", paper],
    ]);
    expect(pill.children![1]).toMatchObject({ x: 0, y: 4, align: "center", fontSize: 12, fontStyle: "bold" });
    expect(monGroups[1]!.children!.some((n) => n.type === "Group")).toBe(false);
  });

  it("draws two routes in one colour and three stubs when both monitors show one PC", async () => {
    const page = await openMap(820, { st: follow(3, 3) });
    const { stubs, routes, pcGroups } = parts(await layerItems(page));
    expect(stubs).toHaveLength(3);
    expect(routes.map((r) => r.stroke)).toEqual([line[3], line[3]]);
    expect(pcGroups.map((g) => g.children!.find((n) => n.text?.startsWith("PC"))!.fill)).toEqual([mute, mute, ink, mute]);
  });

  it("reads the colour tokens again at each render", async () => {
    const page = await openMap(820, { st: follow(1, 2) });
    await page.evaluate(() => document.documentElement.style.setProperty("--line-1", " #123456 "));
    await setProps(page, { st: follow(1, 2) });
    const { routes, pcGroups } = parts(await layerItems(page));
    expect(routes[0]!.stroke).toBe("#123456");
    expect(pcGroups[0]!.children![1]!.fill).toBe("#123456");
  });
});

describe("layout by width", () => {
  it.each([
    [1000, "wide", 820, 520, 12, 11],
    [820, "wide", 820, 520, 12, 11],
    [600, "wide", 600, (520 * 600) / 820, 11 / (600 / 820), 11 / (600 / 820)],
    [599, "narrow", 599, 450, undefined, 11],
    [320, "narrow", 320, 450, undefined, 11],
  ])("at %i px: %s layout, stage %s", async (width, layout, stageWidth, stageHeight, hdmiSize, captionSize) => {
    const page = await openMap(width, { st: follow(1, 2) });
    const box = await stageBox(page);
    expect(box.width).toBeCloseTo(stageWidth, 1);
    expect(box.height).toBeCloseTo(stageHeight, 1);
    const items = await layerItems(page);
    const { kmBox, pcGroups } = parts(items);
    expect(kmBox.x).toBeCloseTo(layout === "wide" ? 300 : width / 2 - 95);
    const hdmi = pcGroups[0]!.children!.find((n) => n.text?.startsWith("HDMI"));
    if (hdmiSize === undefined) expect(hdmi).toBeUndefined();
    else expect(hdmi!.fontSize).toBeCloseTo(hdmiSize);
    expect(kmBox.children![2]!.fontSize).toBeCloseTo(captionSize);
  });

  it("follows the wrapper's width across the 600 px boundary", async () => {
    const page = await openMap(820, { st: follow(1, 2) });
    for (const [width, expected] of [[599, 450], [600, 380.49], [500, 450], [900, 520]] as const) {
      await setWidth(page, width);
      await nextFrame(page);
      expect((await stageBox(page)).height).toBeCloseTo(expected, 1);
    }
  });
});

describe("narrow layout", () => {
  it("draws the PCs across the top and the monitors below at 480 px", async () => {
    const page = await openMap(480, { st: follow(1, 3), cfg: locks(0, 4), fiveV: [true, false, true, true] });
    const { stubs, routes, kmLine, kmBox, pcGroups, monGroups } = parts(await layerItems(page));
    const round = (points: number[] | undefined) => points!.map((v) => Math.round(v * 1000) / 1000);
    expect(routes.map((r) => [round(r.points), r.stroke, r.strokeWidth])).toEqual([
      [[36, 84, 36, 196.4, 129.6, 290, 129.6, 320], line[1], 10],
      [[308, 84, 308, 247.6, 350.4, 290, 350.4, 320], line[3], 10],
    ]);
    expect(stubs.map((g) => [g.opacity, g.children!.map((l) => [l.points, l.strokeWidth])])).toEqual([
      [0.25, [[[172, 84, 172, 170], 9], [[162, 170, 182, 170], 5]]],
      [0.25, [[[444, 84, 444, 170], 9], [[434, 170, 454, 170], 5]]],
    ]);
    expect(kmLine).toMatchObject({ points: [240, 416, 8, 416, 8, 10, 36, 10, 36, 12], strokeWidth: 2.5, dash: [1, 7] });
    expect(kmBox).toMatchObject({ x: 145, y: 396 });
    expect(kmBox.children![0]).toMatchObject({ width: 190, height: 40, cornerRadius: 20, strokeWidth: 2.5 });
    expect(kmBox.children!.slice(1).map((t) => [t.x, t.y, t.width, t.align, t.text, t.fontSize])).toEqual([
      [0, 6, 190, "center", "키보드·마우스", 13],
      [0, 22, 190, "center", "모니터 A 따라감", 11],
    ]);

    const discs = pcGroups.map((g) => g.children!.find((n) => n.type === "Circle" && n.fill)!);
    expect(discs.map((d) => [d.x, d.y, d.radius, d.opacity])).toEqual([
      [36, 84, 16, 1], [172, 84, 16, 0.5], [308, 84, 16, 1], [444, 84, 16, 1],
    ]);
    expect(pcGroups[0]!.children![0]).toMatchObject({ x: 36, y: 84, radius: 22, strokeWidth: 2.5 });
    expect(pcGroups[1]!.children!.filter((n) => n.type === "Text").map((t) => [t.x, t.y, t.width, t.text, t.fontSize, t.fill])).toEqual([
      [162, 76, 20, "2", 16, paper],
      [142, 22, 60, "PC2", 13, mute],
      [138, 38, 68, "신호 없음", 11, mute],
    ]);
    expect(texts(pcGroups[2]!)).toEqual(["3", "PC3", "+5V"]);
    expect(pcGroups.every((g) => !g.children!.some((n) => n.type === "Rect"))).toBe(true);

    expect(monGroups.map((g) => g.children!.map((n) => [n.type, n.x, n.y, n.text ?? n.radius]))).toEqual([
      [["Circle", 129.6, 320, 18], ["Text", 59.6, 346, "모니터 A"], ["Text", 59.6, 367, "← PC1"]],
      [["Circle", 350.4, 320, 18], ["Text", 280.4, 346, "모니터 B"], ["Text", 280.4, 367, "← PC3 · 고정"]],
    ].map((group) => group.map(([type, x, y, v]) => [type, expect.closeTo(x as number, 6), y, v])));
    expect(monGroups[0]!.children![0]).toMatchObject({ fill: paper, stroke: ink, strokeWidth: 7 });
  });

  it.each([
    [599, 84],
    [400, 34],
  ])("keeps the farthest routes' first bend on the stage at %i px", async (width, bendY) => {
    const page = await openMap(width, { st: follow(4, 1) });
    const { routes } = parts(await layerItems(page));
    for (const route of routes) {
      expect(route.points![3]).toBeCloseTo(bendY);
      expect(route.points!.slice(4).filter((_, i) => i % 2 === 1)).toEqual([290, 320]);
    }
  });
});

describe("route animation", () => {
  it("draws a new route on from its PC end, then leaves it solid", async () => {
    const page = await session.harness();
    const samples = await page.evaluate(async () => {
      const w = window as unknown as {
        __mount(m: string, e: string, p: unknown, o: unknown): Promise<void>;
        __Konva: { stages: { find(s: string): { dash(): number[]; dashOffset(): number; points(): number[] }[] }[] };
      };
      const st = { a: 2, b: 4, km: { mode: "follow", mon: "A" } };
      const cfg = { di: [], do: [], lockA: 0, lockB: 0 };
      await w.__mount("screens/RouteMap", "RouteMap", { st, cfg, fiveV: [true, true, true, true] }, { callbacks: ["onPcClick", "onMonClick"], width: 820 });
      const route = () => w.__Konva.stages[w.__Konva.stages.length - 1]!.find("Line").find((l) => l.points()[0] === 48 && l.points().length === 8)!;
      const start = performance.now();
      const out: { t: number; dash: number[]; offset: number }[] = [];
      for (;;) {
        const node = route();
        out.push({ t: performance.now() - start, dash: [...node.dash()], offset: node.dashOffset() });
        if (node.dash().length === 0 || out.length > 2000) break;
        await new Promise((done) => requestAnimationFrame(done));
      }
      return out;
    });
    const length = Math.hypot(0, 540 - 48 + 0) - 0 + Math.hypot(40, 40) + 60; // PC2 to A: 492 + 40·√2 + 60
    const first = samples[0]!;
    expect(first.dash[0]).toBeCloseTo(length);
    expect(first.dash[1]).toBeCloseTo(length);
    expect(first.offset).toBeCloseTo(length);
    const offsets = samples.map((s) => s.offset);
    expect(offsets.every((v, i) => i === 0 || v <= offsets[i - 1]!)).toBe(true);
    expect(samples.some((s) => s.offset > 0 && s.offset < length)).toBe(true);
    const last = samples[samples.length - 1]!;
    expect(last.dash).toEqual([]);
    expect(last.offset).toBe(0);
    expect(last.t).toBeGreaterThanOrEqual(450);
  });

  it("animates only routes whose PC changed, and both again at a layout change", async () => {
    const page = await openMap(820, { st: follow(1, 2) });
    await waitForRoutesDrawn(page);
    const routeState = async () =>
      parts(await layerItems(page)).routes.map((r) => ({ id: r.id, drawing: (r.dash ?? []).length === 2 }));
    const [a0, b0] = await routeState();

    await setProps(page, { st: follow(1, 2) });
    expect(await routeState()).toEqual([{ id: a0!.id, drawing: false }, { id: b0!.id, drawing: false }]);

    await setProps(page, { st: follow(1, 3) });
    const [a1, b1] = await routeState();
    expect(a1).toEqual({ id: a0!.id, drawing: false });
    expect(b1!.id).not.toBe(b0!.id);
    expect(b1!.drawing).toBe(true);
    await waitForRoutesDrawn(page);

    await setProps(page, { st: follow(3, 1) });
    const swapped = await routeState();
    expect(swapped.every((r) => r.drawing && r.id !== a1!.id && r.id !== b1!.id)).toBe(true);
    await waitForRoutesDrawn(page);

    await setWidth(page, 599);
    await nextFrame(page);
    expect((await routeState()).every((r) => r.drawing)).toBe(true);
    await waitForRoutesDrawn(page);
    const narrowIds = (await routeState()).map((r) => r.id);
    await setWidth(page, 560);
    await nextFrame(page);
    expect(await routeState()).toEqual(narrowIds.map((id) => ({ id, drawing: false })));
  });

  it("shows routes whole at once when reduced motion is preferred", async () => {
    const page = await openMap(820, { st: follow(1, 2) }, { reducedMotion: "reduce" });
    await setProps(page, { st: follow(4, 2) });
    const { routes } = parts(await layerItems(page));
    expect(routes.map((r) => r.dash)).toEqual([undefined, undefined]);
  });

  it("draws its texts again once the fonts are ready, without drawing the routes on again", async () => {
    const holdFonts = () => {
      let release!: () => void;
      const ready = new Promise<FontFaceSet>((done) => (release = () => done(document.fonts)));
      Object.defineProperty(document.fonts, "ready", { get: () => ready, configurable: true });
      (window as unknown as { __releaseFonts: () => void }).__releaseFonts = release;
    };
    const page = await openMap(820, { st: follow(1, 2) }, { initScripts: [holdFonts] });
    await waitForRoutesDrawn(page);
    const ids = async () => {
      const items = await layerItems(page);
      const all = items.flatMap(function flat(n: DrawnNode): DrawnNode[] {
        return [n, ...(n.children ?? []).flatMap(flat)];
      });
      return { texts: all.filter((n) => n.type === "Text").map((n) => n.id), routes: parts(items).routes };
    };
    const before = await ids();
    await page.evaluate(() => (window as unknown as { __releaseFonts: () => void }).__releaseFonts());
    await nextFrame(page);
    const after = await ids();
    expect(after.texts).toHaveLength(before.texts.length);
    expect(after.texts.some((id) => before.texts.includes(id))).toBe(false);
    expect(after.routes.map((r) => [r.id, r.dash])).toEqual(before.routes.map((r) => [r.id, r.dash]));
  });
});

describe("pointer", () => {
  // Points in drawing units and what a click there reports.
  const wideHits: Array<[string, number, number, unknown]> = [
    ["PC1's disc", 48, 78, { pc: 1 }],
    ["PC2's row over its route", 300, 200, { pc: 2 }],
    ["the right end of PC4's hit area", 334, 430, { pc: 4 }],
    ["monitor A's station", 640, 150, { mon: "A" }],
    ["monitor B's lock pill", 770, 358, { mon: "B" }],
    ["the corner of monitor A's hit area", 796, 192, { mon: "A" }],
    ["a route's diagonal", 510, 260, null],
    ["the KM box", 400, 478, null],
    ["the dotted line", 18, 300, null],
    ["between the stations", 700, 250, null],
    ["past the PC rows' hit areas", 345, 414, null],
  ];

  async function reports(page: Page) {
    return { pc: await callsOf(page, "onPcClick"), mon: await callsOf(page, "onMonClick") };
  }

  it.each([
    [820, 1],
    [600, 600 / 820],
  ])("reports clicks once each in the wide layout at %i px", async (width, scale) => {
    const page = await openMap(width, { st: follow(1, 2), cfg: locks(0, 2) });
    const box = await stageBox(page);
    const expected = { pc: [] as unknown[][], mon: [] as unknown[][] };
    for (const [, x, y, report] of wideHits) {
      await page.mouse.click(box.x + x * scale, box.y + y * scale);
      if (report && "pc" in (report as object)) expected.pc.push([(report as { pc: number }).pc]);
      if (report && "mon" in (report as object)) expected.mon.push([(report as { mon: string }).mon]);
    }
    expect(await reports(page)).toEqual(expected);
  });

  it("reports taps once each, and clicks on shapes only, in the narrow layout", async () => {
    const page = await openMap(480, { st: follow(1, 2) }, { contextOptions: { hasTouch: true } });
    const box = await stageBox(page);
    const at = (x: number, y: number) => [box.x + x, box.y + y] as const;
    await page.touchscreen.tap(...at(308, 84)); // PC3's disc
    await page.touchscreen.tap(...at(444, 28)); // "PC4"
    await page.touchscreen.tap(...at(350.4, 320)); // monitor B's station
    await page.mouse.click(...at(129.6, 373)); // "← PC1"
    await page.mouse.click(...at(240, 416)); // the KM box
    await page.mouse.click(...at(36, 150)); // PC1's route
    await page.mouse.click(...at(444, 150)); // PC4's idle stub
    expect(await reports(page)).toEqual({ pc: [[3], [4]], mon: [["B"], ["A"]] });
  });

  it("shows the pointer cursor over PCs and monitors only", async () => {
    const page = await openMap(820, { st: follow(1, 2) });
    const box = await stageBox(page);
    const cursor = () => page.evaluate(() => (document.querySelector(".konvajs-content")!.parentElement as HTMLElement).style.cursor);
    await page.mouse.move(box.x + 48, box.y + 190);
    expect(await cursor()).toBe("pointer");
    await page.mouse.move(box.x + 400, box.y + 478);
    expect(await cursor()).toBe("");
    await page.mouse.move(box.x + 640, box.y + 330);
    expect(await cursor()).toBe("pointer");
    await page.mouse.move(box.x + 700, box.y + 250);
    expect(await cursor()).toBe("");
  });

  it("raised no page errors", () => {
    expect(session.errors).toEqual([]);
  });
});
