// Draws the application icon with ImageMagick and writes every icon file the
// program and its packaging use into icons/:
//   32x32.png, 128x128.png, 128x128@2x.png  (Linux sizes)
//   icon.icns                                (PNG-based Apple icon)
//   icon.ico                                 (PNG-compressed images 32, 16, 24, 48, 64, 256, in that order)
// Run: node tools/make-icons.mjs   (the results are committed; the build only reads them)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const out = new URL("../icons/", import.meta.url).pathname;
const work = mkdtempSync(join(tmpdir(), "morvex-icons-"));

// The drawing, on a 256-pixel canvas: two monitors above a four-input switch.
const light = "#e8f1fa";
const draw = [
  "fill #17324d roundrectangle 8,8 248,248 48,48",
  `fill ${light} roundrectangle 36,44 122,108 8,8`,
  `fill ${light} roundrectangle 134,44 220,108 8,8`,
  "fill #17324d rectangle 46,54 112,98",
  "fill #17324d rectangle 144,54 210,98",
  `fill ${light} rectangle 73,108 85,126`,
  `fill ${light} rectangle 171,108 183,126`,
  `stroke ${light} stroke-width 7 line 128,150 79,126 line 128,150 177,126`,
  `stroke none fill ${light} roundrectangle 36,150 220,212 14,14`,
  "fill #e4572e circle 68,181 68,193",
  "fill #f3a712 circle 108,181 108,193",
  "fill #29bf12 circle 148,181 148,193",
  "fill #4f9dde circle 188,181 188,193",
];
const master = join(work, "master.png");
execFileSync("convert", ["-size", "256x256", "xc:none", "-draw", draw.join(" "), `PNG32:${master}`]);

function png(size) {
  const file = join(work, `${size}.png`);
  execFileSync("convert", [master, "-filter", "Lanczos", "-resize", `${size}x${size}`, "-strip", `PNG32:${file}`]);
  return readFileSync(file);
}

writeFileSync(join(out, "32x32.png"), png(32));
writeFileSync(join(out, "128x128.png"), png(128));
writeFileSync(join(out, "128x128@2x.png"), png(256));

// ICO: 6-byte header, one 16-byte directory entry per image, then the PNG data.
const icoSizes = [32, 16, 24, 48, 64, 256];
const images = icoSizes.map(png);
const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(images.length, 4);
let offset = header.length;
images.forEach((data, i) => {
  const e = 6 + 16 * i;
  const size = icoSizes[i] === 256 ? 0 : icoSizes[i];
  header.writeUInt8(size, e);
  header.writeUInt8(size, e + 1);
  header.writeUInt8(0, e + 2); // no palette
  header.writeUInt8(0, e + 3);
  header.writeUInt16LE(1, e + 4); // colour planes
  header.writeUInt16LE(32, e + 6); // bits per pixel
  header.writeUInt32LE(data.length, e + 8);
  header.writeUInt32LE(offset, e + 12);
  offset += data.length;
});
writeFileSync(join(out, "icon.ico"), Buffer.concat([header, ...images]));

// ICNS: "icns" and the total length, then typed PNG entries.
const icnsTypes = [
  ["icp4", 16],
  ["icp5", 32],
  ["icp6", 64],
  ["ic07", 128],
  ["ic08", 256],
];
const entries = icnsTypes.map(([type, size]) => {
  const data = png(size);
  const head = Buffer.alloc(8);
  head.write(type, 0, "ascii");
  head.writeUInt32BE(data.length + 8, 4);
  return Buffer.concat([head, data]);
});
const icnsHead = Buffer.alloc(8);
icnsHead.write("icns", 0, "ascii");
icnsHead.writeUInt32BE(8 + entries.reduce((n, e) => n + e.length, 0), 4);
writeFileSync(join(out, "icon.icns"), Buffer.concat([icnsHead, ...entries]));

rmSync(work, { recursive: true });
console.log(`icons written to ${out}`);
