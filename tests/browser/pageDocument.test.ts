// The page document, the logo file and the style sheet's tokens and
// breakpoints, in Chromium.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useBrowser } from "./browser.ts";

const session = useBrowser();

describe("page document", () => {
  it("has the head, the title and an empty root, in order", async () => {
    const page = await session.open("page");
    const doc = await page.evaluate(async () => {
      const html = await (await fetch("./")).text();
      const parsed = new DOMParser().parseFromString(html, "text/html");
      const head = [...parsed.head.children].map((el) => {
        const attrs = Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
        return { tag: el.tagName.toLowerCase(), attrs, text: el.textContent };
      });
      return {
        doctype: parsed.doctype?.name,
        lang: parsed.documentElement.lang,
        head,
        body: parsed.body.innerHTML.trim(),
        liveTitle: document.title,
      };
    });
    expect(doc.doctype).toBe("html");
    expect(doc.lang).toBe("ko");
    expect(doc.body).toBe('<div id="root"></div>');
    expect(doc.liveTitle).toBe("Morvex 설정 데모");

    const [charset, viewport, preconnect, font, title, script, sheet] = doc.head;
    expect(doc.head).toHaveLength(7);
    expect(charset!.attrs.charset?.toUpperCase()).toBe("UTF-8");
    expect(viewport!.attrs).toMatchObject({ name: "viewport", content: "width=device-width, initial-scale=1.0" });
    expect(preconnect!.attrs.rel).toBe("preconnect");
    expect(font!.attrs.rel).toBe("stylesheet");
    const fontUrl = new URL(font!.attrs.href!);
    expect(fontUrl.origin).toBe(new URL(preconnect!.attrs.href!).origin);
    expect(fontUrl.searchParams.get("family")).toBe("Noto Sans KR:wght@400;500;700;900");
    expect(fontUrl.searchParams.get("display")).toBe("swap");
    expect(title).toMatchObject({ tag: "title", text: "Morvex 설정 데모" });
    expect(script!.attrs).toMatchObject({ type: "module", crossorigin: "" });
    expect(script!.attrs.src).toMatch(/^\.\/assets\/index-[\w-]{8}\.js$/);
    expect(sheet!.attrs).toMatchObject({ rel: "stylesheet", crossorigin: "" });
    expect(sheet!.attrs.href).toMatch(/^\.\/assets\/index-[\w-]{8}\.css$/);
  });

  it("loads without the web-font service and falls back to the system fonts", async () => {
    const page = await session.open("page");
    await page.evaluate(() => document.fonts.ready);
    expect(session.blocked.some((url) => url.includes("Noto+Sans+KR"))).toBe(true);
    const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    expect(family).toBe('"Noto Sans KR", system-ui, sans-serif');
    // Korean text gets a real font: a hangul line is wider than the box of
    // a missing glyph times its length would make it zero.
    const width = await page.evaluate(() => {
      const sample = document.createElement("span");
      sample.textContent = "설정 편집";
      document.body.append(sample);
      return sample.getBoundingClientRect().width;
    });
    expect(width).toBeGreaterThan(40);
    expect(session.errors).toEqual([]);
  });
});

describe("the real page's layout", () => {
  it("shows the logo under its hashed name, 36 px high", async () => {
    const page = await session.open("page");
    const logo = page.locator("img.logo");
    await logo.evaluate((img: HTMLImageElement) => img.decode());
    const shown = await logo.evaluate((img: HTMLImageElement) => ({
      src: img.getAttribute("src"),
      natural: [img.naturalWidth, img.naturalHeight],
      box: [img.getBoundingClientRect().width, img.getBoundingClientRect().height],
    }));
    expect(shown.src).toMatch(/(^|\/)assets\/quorvel_logo-[\w-]{8}\.jpg$/);
    expect(shown.natural).toEqual([308, 261]);
    expect(shown.box[1]).toBe(36);
    expect(shown.box[0]).toBeCloseTo((36 * 308) / 261, 0);
  });

  it.each([
    [700, 900, false],
    [1280, 820, false],
    [1400, 900, false],
    [1401, 900, true],
  ])("at %i by %i: columns side by side %s", async (width, height, sideBySide) => {
    const page = await session.open("page", { viewport: { width, height } });
    // Under the left column, the right one shows once the first frame is painted.
    await page.locator(".right").waitFor();
    const [left, right] = await page.evaluate(() =>
      [".left", ".right"].map((s) => {
        const box = document.querySelector(s)!.getBoundingClientRect();
        return { top: box.top, left: box.left, right: box.right };
      }),
    );
    if (sideBySide) {
      expect(right!.left).toBeGreaterThan(left!.right);
      expect(right!.top).toBe(left!.top);
    } else {
      expect(right!.left).toBe(left!.left);
      expect(right!.top).toBeGreaterThan(left!.top);
    }
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
  });
});

describe("logo file", () => {
  // Reads the JPEG markers: JFIF header, then the frame header.
  const bytes = readFileSync(resolve(import.meta.dirname, "../../page/quorvel_logo.jpg"));

  it("is a baseline JFIF 1.01 JPEG of 308 by 261 pixels, three components, 96 dpi", () => {
    expect(bytes.subarray(0, 2)).toEqual(Buffer.from([0xff, 0xd8]));
    const app0 = bytes.indexOf(Buffer.from("JFIF\0"));
    expect(app0).toBe(6);
    expect([bytes[app0 + 5], bytes[app0 + 6]]).toEqual([1, 1]);
    expect(bytes[app0 + 7]).toBe(1); // density in dots per inch
    expect([bytes.readUInt16BE(app0 + 8), bytes.readUInt16BE(app0 + 10)]).toEqual([96, 96]);
    let at = 2;
    let frame: { marker: number; height: number; width: number; components: number } | null = null;
    while (at < bytes.length && !frame) {
      const marker = bytes.readUInt16BE(at);
      const length = bytes.readUInt16BE(at + 2);
      if (marker >= 0xffc0 && marker <= 0xffcf && ![0xffc4, 0xffc8, 0xffcc].includes(marker)) {
        frame = {
          marker,
          height: bytes.readUInt16BE(at + 5),
          width: bytes.readUInt16BE(at + 7),
          components: bytes[at + 9]!,
        };
      }
      at += 2 + length;
    }
    expect(frame).toEqual({ marker: 0xffc0, height: 261, width: 308, components: 3 });
    expect(bytes.length).toBeLessThan(12_000);
  });
});

const tokens: Array<[string, string]> = [
  ["--paper", "#fff"],
  ["--wash", "#f4f5f6"],
  ["--hair", "#e1e4e7"],
  ["--edge", "#868c92"],
  ["--ink", "#1c1c1c"],
  ["--mute", "#5b6168"],
  ["--line-1", "#00843d"],
  ["--line-2", "#0052a4"],
  ["--line-3", "#b85300"],
  ["--line-4", "#85509b"],
  ["--lit", "#f5a300"],
  ["--alert", "#c01622"],
  ["--alert-wash", "#fdeced"],
  ["--radius", "10px"],
  ["--pill", "999px"],
];

describe("design tokens", () => {
  it("are set on the root element with the root's font and number style", async () => {
    const page = await session.harness();
    const root = await page.evaluate((names) => {
      const style = getComputedStyle(document.documentElement);
      return {
        tokens: names.map((name) => [name, style.getPropertyValue(name).trim()]),
        font: [style.fontWeight, style.fontSize, style.lineHeight, style.fontFamily],
        numeric: style.fontVariantNumeric,
        accent: style.accentColor,
        scheme: style.colorScheme,
      };
    }, tokens.map(([name]) => name));
    expect(root.tokens).toEqual(tokens);
    expect(root.font).toEqual(["400", "14px", "21px", '"Noto Sans KR", system-ui, sans-serif']);
    expect(root.numeric).toBe("tabular-nums");
    expect(root.accent).toBe("rgb(28, 28, 28)");
    expect(root.scheme).toBe("light only");
  });
});

// Shows markup in the shared harness page, in place of the last fixture.
async function showFixture(html: string, viewport = { width: 1280, height: 820 }): Promise<Page> {
  const page = await session.harness(viewport);
  await page.evaluate((markup) => {
    window.scrollTo(0, 0);
    document.getElementById("fixture")?.remove();
    const fixture = document.createElement("div");
    fixture.id = "fixture";
    fixture.innerHTML = markup;
    document.body.append(fixture);
  }, html);
  return page;
}

// A skeleton of the screen's markup that carries the layout classes.
const skeleton = `
  <div class="app">
    <div id="top-msg" class="topmsg"></div>
    <main>
      <div class="left"><div class="map"></div>
        <section class="try"><div class="di"><button>1</button><button>2</button><button>3</button><button>4</button></div></section>
      </div>
      <div class="right">
        <table class="do-table"><thead><tr><th>DO</th></tr></thead>
          <tbody><tr><td>DO1</td><td></td><td></td><td><label class="inv"><input type="checkbox"><span>반전</span></label></td></tr></tbody></table>
      </div>
    </main>
  </div>`;

async function layoutAt(page: Page, width: number) {
  await page.setViewportSize({ width, height: 900 });
  return page.evaluate(() => {
    const q = (selector: string) => getComputedStyle(document.querySelector(selector)!);
    const columns = (selector: string) => q(selector).gridTemplateColumns.split(" ").length;
    return {
      mainColumns: columns("main"),
      leftPosition: q(".left").position,
      diColumns: columns(".di"),
      thead: q(".do-table thead").display,
      invWordShown: q(".inv span").display !== "none",
      rowDisplay: q(".do-table tbody tr").display,
    };
  });
}

describe("breakpoints", () => {
  it.each([
    [1401, { mainColumns: 2, leftPosition: "sticky", diColumns: 4, thead: "table-header-group", invWordShown: false, rowDisplay: "table-row" }],
    [1400, { mainColumns: 1, leftPosition: "static", diColumns: 4, thead: "table-header-group", invWordShown: false, rowDisplay: "table-row" }],
    [1280, { mainColumns: 1, leftPosition: "static", diColumns: 4, thead: "table-header-group", invWordShown: false, rowDisplay: "table-row" }],
    [701, { mainColumns: 1, leftPosition: "static", diColumns: 4, thead: "table-header-group", invWordShown: false, rowDisplay: "table-row" }],
    [700, { mainColumns: 1, leftPosition: "static", diColumns: 2, thead: "none", invWordShown: true, rowDisplay: "grid" }],
  ])("at a viewport %i px wide", async (width, expected) => {
    const page = await showFixture(skeleton);
    expect(await layoutAt(page, width)).toEqual(expected);
  });

  it("keeps the two columns side by side above 1400 px, the left one sticky", async () => {
    const page = await showFixture(skeleton, { width: 1401, height: 600 });
    await page.evaluate(() => {
      (document.querySelector(".right") as HTMLElement).style.height = "3000px";
    });
    const before = await page.evaluate(() => {
      const left = document.querySelector(".left")!.getBoundingClientRect();
      const right = document.querySelector(".right")!.getBoundingClientRect();
      return { leftTop: left.top, rightLeft: right.left, leftRight: left.right };
    });
    expect(before.rightLeft).toBeGreaterThan(before.leftRight);
    await page.evaluate(() => window.scrollTo(0, 1000));
    const leftTop = await page.evaluate(() => document.querySelector(".left")!.getBoundingClientRect().top);
    expect(leftTop).toBe(0);
  });

  it("gives the empty message slot no space", async () => {
    const page = await showFixture(skeleton);
    const slot = () =>
      page.evaluate(() => {
        const el = document.getElementById("top-msg")!;
        return [getComputedStyle(el).display, el.getBoundingClientRect().height];
      });
    expect(await slot()).toEqual(["none", 0]);
    await page.evaluate(() => {
      document.getElementById("top-msg")!.textContent = "메시지";
    });
    const [display, height] = await slot();
    expect(display).toBe("block");
    expect(height).toBeGreaterThan(0);
  });
});

// A few classes of the vocabulary, each with what it must look like.
const vocabulary = `
  <header class="top"><p class="now err"><span class="k">A</span>x<span class="k">B</span></p><div id="top-write"><button class="btn primary" disabled>w</button></div></header>
  <button class="btn" id="plain">b</button>
  <span class="badge l3">3</span>
  <div class="lamp on"><span></span><b>DO1</b><small>켜짐</small></div>
  <table class="cmp"><tbody><tr class="diff"><td>x</td></tr><tr><td>y</td></tr></tbody></table>
  <p class="selected">선택</p>`;

describe("class vocabulary", () => {
  it.each([
    [".badge", { width: "22px", height: "22px", backgroundColor: "rgb(184, 83, 0)", color: "rgb(255, 255, 255)", borderRadius: "50%", fontWeight: "900" }],
    [".now", { color: "rgb(192, 22, 34)", backgroundColor: "rgb(253, 236, 237)", borderTopColor: "rgb(192, 22, 34)", borderTopLeftRadius: "999px", whiteSpace: "nowrap" }],
    [".now .k", { marginLeft: "0px", color: "rgb(91, 97, 104)" }],
    [".now .k:last-child", { marginLeft: "6px" }],
    [".btn.primary", { backgroundColor: "rgb(28, 28, 28)", color: "rgb(255, 255, 255)", opacity: "0.4", cursor: "not-allowed", height: "32px" }],
    [".lamp span", { backgroundColor: "rgb(245, 163, 0)", borderTopWidth: "4px", borderTopColor: "rgb(28, 28, 28)", width: "14px" }],
    [".cmp tr.diff td", { backgroundColor: "rgb(253, 236, 237)", borderBottomWidth: "1px" }],
    [".cmp tr:last-child td", { borderBottomWidth: "0px" }],
  ])("%s", async (selector, expected) => {
    const page = await showFixture(vocabulary);
    const actual = await page.evaluate(
      ([sel, keys]) => {
        const style = getComputedStyle(document.querySelector(sel)!) as unknown as Record<string, string>;
        return Object.fromEntries(keys.map((key) => [key, style[key]]));
      },
      [selector, Object.keys(expected)] as const,
    );
    expect(actual).toEqual(expected);
  });

  it("fills an enabled button on hover, pushes the write slot to the right and tints selected text", async () => {
    const page = await showFixture(vocabulary);
    await page.hover("#plain");
    await page.waitForFunction(() => getComputedStyle(document.getElementById("plain")!).backgroundColor === "rgb(244, 245, 246)");
    await page.hover("#top-write button", { force: true });
    expect(await page.evaluate(() => getComputedStyle(document.querySelector(".btn.primary")!).backgroundColor)).toBe("rgb(28, 28, 28)");
    const edges = await page.evaluate(() => [
      document.getElementById("top-write")!.getBoundingClientRect().right,
      document.querySelector(".top")!.getBoundingClientRect().right,
    ]);
    expect(edges[0]).toBeCloseTo(edges[1]!);
    const selection = await page.evaluate(() => getComputedStyle(document.querySelector(".selected")!, "::selection").backgroundColor);
    // 18 % of --ink (28/255 = 0.1098) over transparent.
    expect(selection).toMatch(/^color\(srgb (0\.1098\d* ){3}\/ 0\.18\)$/);
  });
});
