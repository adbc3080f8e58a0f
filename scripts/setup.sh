#!/usr/bin/env bash
# Installs the system packages the build and the tests need, then makes sure
# there is a Node that the page's tools accept. Quick when they are all
# present: apt is only called for the ones that are missing, and shows its
# progress when it is.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  nodejs npm ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libbrotli-dev libudev-dev
  libgtest-dev libgmock-dev
  clang-format clang-tidy
  chromium
  xvfb xauth xdotool x11-utils imagemagick
  fonts-noto-cjk
  binutils-mingw-w64-x86-64
  desktop-file-utils file     # the Debian package (CPack reads the programs with file) and its test
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node and npm may come from elsewhere than Debian; only ask apt for them when
# the commands are absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  # Another apt on the machine (unattended upgrades, a second set-up) is waited for.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  $SUDO "${apt[@]}" update
  $SUDO "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi

bash scripts/setup-node.sh
