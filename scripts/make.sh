#!/usr/bin/env bash
# `make` for a machine that may not have it yet: a fresh Debian 12 has only
# bash, apt and the clone. Set-up installs make along with every other system
# package the build needs; then make does the rest (`scripts/make.sh run`,
# `scripts/make.sh test`). Where make is present this is plain `make`.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v make >/dev/null || bash scripts/setup.sh
exec make "$@"
