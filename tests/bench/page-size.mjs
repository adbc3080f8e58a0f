// The page's built files: size raw and gzipped (level 9). Beside the script,
// the same page built with Konva's and react-konva's full entries, to show
// what importing their cores with only the map's shapes saves.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { build } from "vite";

// What the cores saved when first tried: 609 kB -> 542 kB, 190 kB -> 170 kB.
const savingTarget = { raw: 67_000, gzip: 19_000 };

const kB = (bytes) => `${(bytes / 1000).toFixed(1)} kB`;
const sizes = (dir) =>
  readdirSync(join(dir, "assets"))
    .sort()
    .map((name) => {
      const bytes = readFileSync(join(dir, "assets", name));
      return { name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
    });

const page = sizes("dist/page");
for (const file of page) console.log(`page size: ${file.name}: ${kB(file.raw)} raw, ${kB(file.gzip)} gzip`);

const fullDir = mkdtempSync(join(tmpdir(), "morvex-full-konva-"));
try {
  await build({
    configFile: "vite.config.ts",
    logLevel: "silent",
    build: { outDir: fullDir, emptyOutDir: true },
    resolve: { alias: { "konva/lib/Core": "konva", "react-konva/lib/ReactKonvaCore": "react-konva" } },
  });
  const script = page.find((f) => f.name.endsWith(".js"));
  const full = sizes(fullDir).find((f) => f.name.endsWith(".js"));
  const saved = { raw: full.raw - script.raw, gzip: full.gzip - script.gzip };
  const met = saved.raw >= savingTarget.raw && saved.gzip >= savingTarget.gzip;
  console.log(
    `page size: script ${kB(script.raw)} raw, ${kB(script.gzip)} gzip; with the full Konva and react-konva ` +
      `entries ${kB(full.raw)} raw, ${kB(full.gzip)} gzip; saved ${kB(saved.raw)} raw, ${kB(saved.gzip)} gzip ` +
      `(target >= ${kB(savingTarget.raw)} raw, >= ${kB(savingTarget.gzip)} gzip) ${met ? "met" : "NOT met"}`,
  );
} finally {
  rmSync(fullDir, { recursive: true, force: true });
}
