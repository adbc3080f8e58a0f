#!/usr/bin/env bash
# The desktop program end to end: command round trip, a 128 KB firmware
# update against the paced bootloader, memory while connected. Needs the
# end-to-end build (make e2e-host); runs under its own Xvfb server.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/bench
mkdir -p "$out"
npx rolldown tests/bench/desktopBench.ts --platform node --format esm --file "$out/desktop.mjs" >/dev/null
exec xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" node "$out/desktop.mjs"
