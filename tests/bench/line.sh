#!/usr/bin/env bash
# Bundles the long-line benchmark of the text link for Node and runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/bench
mkdir -p "$out"
npx rolldown tests/bench/lineBench.ts --platform node --format esm --file "$out/line.mjs" >/dev/null
node "$out/line.mjs" "$@"
