#!/usr/bin/env bash
# Installs the page's packages from the committed lock file when they are
# missing or were installed from another lock file, by another Node version or
# on another platform: npm picks the packages with native parts (the bundler's
# binding) for the Node that installs them. node_modules/.installed names what
# the tree was installed for and is only written when the tree is.
set -euo pipefail
cd "$(dirname "$0")/.."
stamp=node_modules/.installed
want="node $(node -p 'process.version + " " + process.platform + " " + process.arch'), lock $(cat package.json package-lock.json | sha256sum | cut -c1-16)"
if [[ -f $stamp && $(<"$stamp") == "$want" ]]; then
  exit 0
fi
npm ci --no-audit --no-fund
printf '%s\n' "$want" >"$stamp"
