#!/usr/bin/env bash
# Bundles the firmware update benchmark for Node and runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/bench
mkdir -p "$out"
npx rolldown tests/bench/firmwareBench.ts --platform node --format esm --file "$out/firmware.mjs" >/dev/null
node "$out/firmware.mjs" "$@"
