#!/usr/bin/env bash
# Start-up of the desktop program against a floor window: time from the start
# of the process to the page's first paint, both started alternately under
# their own Xvfb server; then the resident memory of the host with its web
# processes at rest on the demo device. Runs the harness build (the release
# program plus the harness commands).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVEX_BENCH=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target morvex_startup_floor morvex-config-harness -j "$(nproc)" >/dev/null
MORVEX_BENCH_BUILD="$build" exec xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" node tests/bench/startup-measure.mjs "${1:-11}"
