#!/usr/bin/env bash
# Start-up of the desktop program: time from the start of the process to the
# page's first paint, and the resident memory of the host with its web
# processes at rest on the demo device. Runs the probe build (the release
# program plus the probe commands) under its own Xvfb server.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec xvfb-run -a -s "-screen 0 1920x1200x24" node tests/bench/startup-measure.mjs "${1:-5}"
