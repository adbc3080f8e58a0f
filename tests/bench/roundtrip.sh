#!/usr/bin/env bash
# Round trip of a 10-byte line through the serial bridge and a pseudo-terminal
# echo: builds the benchmark and prints its median and 95th percentile.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVEX_BENCH=ON >/dev/null
cmake --build "$build" --target morvex_roundtrip_bench -j "$(nproc)" >/dev/null
"$build/morvex_roundtrip_bench" 1000
