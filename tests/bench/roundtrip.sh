#!/usr/bin/env bash
# Round trip of a 10-byte line through the serial bridge and a pseudo-terminal
# echo: through the command handler, and from a page of the desktop program
# (its harness build, under Xvfb) through the real shell. Prints the median and
# the 95th percentile of each.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVEX_BENCH=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target morvex_roundtrip_bench morvex-config-harness -j "$(nproc)" >/dev/null
if command -v xvfb-run >/dev/null; then
  "$build/morvex_roundtrip_bench" 1000 "$PWD/$build/morvex-config-harness"
else
  "$build/morvex_roundtrip_bench" 1000
fi
