#!/usr/bin/env bash
# Makes sure the build has a Node that the page's tools accept (the range in
# package.json "engines"). The system's Node serves when it is recent enough.
# Otherwise (Debian 12 ships Node 18) a Node LTS release comes from the npm
# registry, which publishes each release as the package node-<platform>-<arch>
# with the binary in bin/node, into build/tools/node; the system's Node stays
# as it is. The Makefile puts build/tools/node/node_modules/.bin first on PATH.
# npm stays the system's, run by that Node, so that the system's npm settings
# (registry, certificates) keep applying.
set -euo pipefail
cd "$(dirname "$0")/.."

release=24.24.0
prefix=build/tools/node
brought=$prefix/node_modules/.bin/node

if [[ -x $brought ]]; then
  "$brought" scripts/node-supported.mjs >/dev/null && exit 0
  node=$brought
else
  node=$(command -v node) || { echo "setup: no node command" >&2; exit 1; }
  reason=$("$node" scripts/node-supported.mjs) && exit 0
  echo "setup: $reason"
fi

package=node-$("$node" -p 'process.platform + "-" + process.arch')@$release
echo "setup: installing $package from the npm registry into $prefix"
mkdir -p "$prefix"
PATH=$(dirname "$node"):$PATH npm install --prefix "$prefix" --no-audit --no-fund --loglevel=http "$package"
"$brought" scripts/node-supported.mjs
echo "setup: using Node $("$brought" --version) from $prefix"
