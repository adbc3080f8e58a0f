#!/usr/bin/env bash
# Installs the desktop program into a staging folder as `cmake --install` does
# and makes its Debian package, then reads both back: the program and its web
# process extension, a desktop entry that desktop-file-validate accepts, the
# icons in each size of the icon set, the udev rule for the board's CH340
# adapter; the package holds the same files and declares the libraries the
# program needs.
set -euo pipefail
build=$1
id=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "$*" >&2; exit 1; }
expect_line() { grep -qxF -- "$2" "$1" || fail "$1 lacks the line: $2"; }

expected="/usr/bin/morvex-config
/usr/lib/morvex-config/web-extension/libmorvex-page-host.so
/usr/lib/udev/rules.d/70-morvex-config.rules
/usr/share/applications/$id.desktop
/usr/share/icons/hicolor/128x128/apps/$id.png
/usr/share/icons/hicolor/128x128@2/apps/$id.png
/usr/share/icons/hicolor/32x32/apps/$id.png"

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
installed=$(cd "$root" && find . -type f | sed 's|^\.||' | sort)
[[ $installed == "$expected" ]] || fail "installed: $installed"
[[ -x $root/usr/bin/morvex-config ]] || fail "the program is not executable"

entry=$root/usr/share/applications/$id.desktop
desktop-file-validate "$entry"
expect_line "$entry" "Name=Morvex"
expect_line "$entry" "Exec=morvex-config"
expect_line "$entry" "Icon=$id"

for size in 32x32:32x32 128x128:128x128 128x128@2:256x256; do
  icon=$root/usr/share/icons/hicolor/${size%%:*}/apps/$id.png
  pixels=$(identify -format '%wx%h' "$icon")
  [[ $pixels == "${size#*:}" ]] || fail "$icon is $pixels"
done

rule=$(grep -v '^#' "$root/usr/lib/udev/rules.d/70-morvex-config.rules")
[[ $rule == 'SUBSYSTEM=="tty", ATTRS{idVendor}=="1a86", TAG+="uaccess"' ]] || fail "udev rule: $rule"

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(echo "$work"/package/morvex-config_0.1.0_*.deb)
[[ -f $deb ]] || fail "no package in $work/package"
packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | sort)
[[ $packaged == "$expected" ]] || fail "packaged: $packaged"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libudev1 libbrotli1; do
  [[ ", $depends" == *", $library "* || ", $depends," == *", $library,"* ]] || fail "Depends lacks $library: $depends"
done
echo "bundle: program, desktop entry, icons 32x32 128x128 128x128@2, udev rule; package depends on $depends"
