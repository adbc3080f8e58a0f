#!/usr/bin/env bash
# Sizes of the page's built files, raw and gzipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node tests/bench/page-size.mjs
