#!/usr/bin/env bash
# Opens the desktop program on the user's display. It starts on its demo
# device and finds the board's CH340 service port on "장치 연결".
# (The page alone also runs in Chromium: `npx vite preview`, then
# http://127.0.0.1:4173/.)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display to open the window on (DISPLAY is not set)." >&2
  exit 1
fi
exec build/host/morvex-config
