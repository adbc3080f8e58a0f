#!/usr/bin/env bash
# Serves the built page on 127.0.0.1 for a browser; it runs on its demo device
# and reaches a board through Web Serial where the browser offers it.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Open http://127.0.0.1:4173/ in Chromium."
exec npx vite preview --host 127.0.0.1 --port 4173 --strictPort
