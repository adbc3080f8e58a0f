#!/usr/bin/env bash
# Re-plug soak of the desktop program, optionally under load. A tool, not part
# of `make test`; it needs the end-to-end build (`make e2e-host`).
#
#   tests/desktop/e2e/soak/replug-soak.sh [seconds] [period in seconds] [stressors]
#
# With stressors > 0, stress-ng runs that many CPU workers and four memory
# workers for the soak's length on every core but the first, and the soak
# itself runs on those cores too, so that it competes with the load while the
# first core stays free for others. SOAK_QUICK=1 puts the cable back at once
# and clicks as soon as the page offers "장치 연결"; SOAK_VERBOSE=1 prints
# every attempt's steps.
set -euo pipefail
cd "$(dirname "$0")/../../../.."
seconds=${1:-180}
period=${2:-30}
stressors=${3:-0}
last=$(( $(nproc) - 1 ))
pin=()
if (( stressors > 0 )); then
  command -v stress-ng >/dev/null || { echo "stress-ng is not installed (apt-get install stress-ng)" >&2; exit 1; }
  stress-ng --cpu "$stressors" --vm 4 --vm-bytes 300M --taskset "1-$last" --timeout "$(( seconds + 40 ))s" >/dev/null 2>&1 &
  stress=$!
  trap 'kill "$stress" 2>/dev/null || true' EXIT
  pin=(taskset -c "1-$last")
  sleep 10
fi
echo "load before the soak: $(cut -d' ' -f1-3 /proc/loadavg)"
SOAK_SECONDS=$seconds SOAK_PERIOD_S=$period "${pin[@]}" npx vitest run --config tests/desktop/e2e/soak/vitest.config.ts
echo "load after the soak: $(cut -d' ' -f1-3 /proc/loadavg)"
