// Exits 0 when the Node running this script is one that the page's tools
// accept (package.json "engines"), 1 otherwise, naming both versions.
import { readFileSync } from "node:fs";
import { satisfies } from "./node-range.mjs";

const manifest = JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8"));
const range = manifest.engines.node;
if (!satisfies(process.versions.node, range)) {
  console.log(`Node ${process.versions.node} is not in ${range}`);
  process.exit(1);
}
