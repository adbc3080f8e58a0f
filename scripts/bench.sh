#!/usr/bin/env bash
# Runs every benchmark and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in tests/bench/*.sh; do
  [[ -f "$b" ]] && bash "$b"
done
