#!/usr/bin/env bash
# Tries the README's two commands as a new user would on a fresh Debian 12: a
# minimal root made with debootstrap, git and this clone in it, this machine's
# package-client settings copied in, run as root in a clean environment with
# no locale. The test command comes first, as the first command typed; then
# the run command opens the program under an Xvfb inside the root and the
# window is photographed; then the Debian package is made, installed in the
# root and the installed program started the same way.
#
# Each step prints its time and result; its full output is in build/fresh/,
# with the screenshots. Needs root (debootstrap, chroot, mounts) and minutes;
# it is not part of `make test`. Whatever happens, the mounts are undone in
# reverse order and the root is removed.
#
#   tests/fresh/check.sh
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
logs=$repo/build/fresh
mirror=${MORVEX_FRESH_MIRROR:-http://deb.debian.org/debian}
clone=/root/morvex-config
# The program's window is found by its class: with no locale xdotool cannot
# read its Korean title.
class=morvex-config

[[ $(id -u) -eq 0 ]] || { echo "check: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
rm -rf "$logs" && mkdir -p "$logs"
exec 3>&1 4>&2 # the terminal, for the teardown, which may run inside a step
root=$(mktemp -d /var/tmp/morvex-fresh.XXXXXX)
mounts=()   # below the root, in the order mounted
guard=""    # pid of the display guard
failures=0
number=0

# ---- steps ----------------------------------------------------------------------

# step <name> <command...>: runs the command with its output in the step's log
# and prints the step's time and result (the log's last lines when it fails).
step() {
  local name=$1; shift
  number=$((number + 1))
  local log
  log=$logs/$(printf '%02d' "$number")-${name//[^A-Za-z0-9.]/-}.log
  local start=$EPOCHREALTIME
  "$@" </dev/null >"$log" 2>&1
  local rc=$?
  local seconds
  seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  if ((rc == 0)); then
    printf '%-40s ok     %7ss\n' "$name" "$seconds"
  else
    printf '%-40s FAILED %7ss  (exit %d, %s)\n' "$name" "$seconds" "$rc" "${log#"$repo"/}"
    tail -n 25 "$log" | sed 's/\x1b\[[0-9;]*m//g; s/^/    | /'
    failures=$((failures + 1))
  fi
  return $rc
}

# in_root <command...>: the command inside the root, as root, with nothing of
# this session's environment: HOME and PATH as a login would set them, no
# locale. Extra variables go first as NAME=value words.
in_root() {
  chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# ---- the root -----------------------------------------------------------------

have_debootstrap() {
  command -v debootstrap || apt-get install -y --no-install-recommends debootstrap
}

make_root() {
  debootstrap --variant=minbase bookworm "$root" "$mirror"
}

# This machine's apt settings (sources, keys, proxies and options) and npm's
# global settings, with the certificate authorities they rely on: the bundle
# itself for the start, and the machine's own authorities where Debian's
# ca-certificates adds them to the bundle it writes.
copy_client_settings() {
  rm -rf "$root/etc/apt" && cp -a /etc/apt "$root/etc/apt" || return
  local file
  for file in /etc/npmrc /usr/etc/npmrc; do
    if [[ -f $file ]]; then
      mkdir -p "$root$(dirname "$file")" && cp -a "$file" "$root$file" && echo "copied $file"
    fi
  done
  mkdir -p "$root/etc/ssl/certs" "$root/usr/local/share/ca-certificates"
  [[ -f /etc/ssl/certs/ca-certificates.crt ]] && cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
  for file in /usr/local/share/ca-certificates/*.crt /etc/ssl/certs/*.pem; do
    [[ -f $file && ! -L $file ]] || continue
    cp "$file" "$root/usr/local/share/ca-certificates/$(basename "${file%.*}").crt" && echo "authority $file"
  done
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# mount_below <target below the root> <mount arguments...>: a mount made
# private, so that nothing mounted in the root reaches this machine's own tree.
mount_below() {
  local target=$root$1; shift
  mount "$@" "$target" || return
  mounts+=("$target")
  mount --make-private "$target"
}

mount_all() {
  mount_below /proc --bind /proc &&
    mount_below /sys --bind /sys &&
    mount_below /dev --bind /dev &&
    mount_below /dev/pts --bind /dev/pts &&
    mount_below /dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs &&
    mounted_below
}

mounted_below() {
  findmnt -rn -o TARGET | grep -F "$root/"
}

clone_in() {
  in_root apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends git || return
  git clone --quiet --no-hardlinks "$repo" "$root$clone" &&
    git -C "$root$clone" checkout --quiet --detach "$(git -C "$repo" rev-parse HEAD)" &&
    git -C "$root$clone" log -1 --format='clone at %h %s'
  git -C "$repo" diff --quiet HEAD || echo "note: uncommitted changes in $repo are not in the clone"
}

# ---- X displays -------------------------------------------------------------------

# The root shares this machine's network namespace, where X servers also
# listen on abstract sockets, but not its /tmp, where their lock files are.
# The guard keeps a lock file in the root's /tmp for every display number in
# use on the machine, so that an X server started in the root (xvfb-run -a,
# the desktop tests) picks a free number.
displays_in_use() {
  grep -o '@/tmp/.X11-unix/X[0-9]*' /proc/net/unix | sed 's/.*X//' | sort -un
}

guard_displays() {
  mkdir -p "$root/tmp"
  while :; do
    for n in $(displays_in_use); do
      [[ -e $root/tmp/.X$n-lock ]] || printf '%10d\n' $$ >"$root/tmp/.X$n-lock"
    done
    sleep 1
  done
}

xvfb_display=""
xvfb_pid=""

start_xvfb() {
  local n
  for ((n = 720; n < 800; n++)); do
    displays_in_use | grep -qx "$n" || [[ -e $root/tmp/.X$n-lock ]] || break
  done
  in_root Xvfb ":$n" -nolisten tcp -screen 0 1600x1000x24 >"$logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -S $root/tmp/.X11-unix/X$n ]] && { xvfb_display=:$n; echo "Xvfb on :$n"; return 0; }
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$logs/xvfb.log"
  return 1
}

# on_display <command...>: a command in the root on the Xvfb.
on_display() {
  in_root DISPLAY="$xvfb_display" "$@"
}

# window_shows <program's pid> <screenshot>: waits for the program's window,
# photographs the screen once the page has painted (many colours), then
# closes the window as a window manager would and expects the program to end
# on its own.
window_shows() {
  local pid=$1 shot=$2 id="" colours=0
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended without a window"; return 1; }
    id=$(on_display xdotool search --onlyvisible --class "^$class\$" 2>/dev/null | head -1)
    [[ -n $id ]] && break
    sleep 1
  done
  [[ -n $id ]] || { echo "no window"; return 1; }
  on_display LC_ALL=C.UTF-8 xwininfo -id "$id" | grep -E 'xwininfo|Width|Height' # a locale to show the title
  for _ in $(seq 60); do
    on_display import -window root /tmp/screen.png || return
    colours=$(on_display identify -format '%k' /tmp/screen.png)
    ((colours > 200)) && break
    sleep 1
  done
  cp "$root/tmp/screen.png" "$shot"
  echo "screenshot: $shot, $colours colours"
  ((colours > 200)) || { echo "the page did not paint"; return 1; }
  on_display "$clone/build/host/x-close-window" "$id"
  local waited
  for waited in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  wait "$pid"
  local rc=$?
  echo "the program ended with $rc after the window closed"
  return $rc
}

# ---- the two commands and the package ---------------------------------------------

test_command() {
  in_root bash -c "cd $clone && scripts/make.sh test"
}

run_command() {
  in_root DISPLAY="$xvfb_display" bash -c "cd $clone && exec scripts/make.sh run" &
  window_shows $! "$logs/run.png"
}

make_package() {
  in_root bash -c "cd $clone && make package && ls -l build/host/package/*.deb"
}

install_package() {
  in_root bash -c "apt-get -o DPkg::Lock::Timeout=600 install -y $clone/build/host/package/morvex-config_*.deb" &&
    in_root dpkg -L morvex-config &&
    in_root bash -c 'desktop-file-validate /usr/share/applications/*.desktop' &&
    in_root bash -c '! ldd /usr/bin/morvex-config /usr/lib/morvex-config/web-extension/*.so | grep "not found"'
}

installed_program() {
  on_display morvex-config &
  window_shows $! "$logs/installed.png"
}

# ---- teardown ---------------------------------------------------------------------

# Every process still running in the root (all of them started by this
# script), so that nothing keeps a mount busy.
stop_root_processes() {
  local signal p pids
  for signal in TERM KILL; do
    pids=()
    for p in /proc/[0-9]*; do
      [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]] && pids+=("${p#/proc/}")
    done
    ((${#pids[@]})) || return 0
    echo "stopping ${pids[*]} with $signal"
    kill "-$signal" "${pids[@]}" 2>/dev/null
    sleep 2
  done
}

unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" || umount --lazy "${mounts[i]}" || return
    echo "unmounted ${mounts[i]}"
  done
  mounts=()
}

# Removes the root only when nothing is mounted below it any more.
remove_root() {
  if mounted_below; then
    echo "still mounted below $root (above); the root stays"
    return 1
  fi
  rm -rf --one-file-system "$root"
}

teardown() {
  trap - EXIT INT TERM
  exec 1>&3 2>&4
  [[ -n $guard ]] && kill "$guard" 2>/dev/null && wait "$guard" 2>/dev/null
  step "stop the root's processes" stop_root_processes
  step "unmount in reverse order" unmount_all
  step "remove the root" remove_root
  if mount | grep -F "$root"; then
    echo "mounts left: the ones above"
    failures=$((failures + 1))
  else
    echo "mounts left: none (mount | grep $root)"
  fi
  echo
  if ((failures)); then
    echo "check: $failures step(s) failed; logs in ${logs#"$repo"/}"
    exit 1
  fi
  echo "check: every step passed; logs and screenshots in ${logs#"$repo"/}"
  exit 0
}
trap teardown EXIT
trap 'exit 130' INT TERM

# ---- the check ------------------------------------------------------------------

echo "check: fresh Debian 12 root in $root, clone of $(git -C "$repo" rev-parse --short HEAD)"
step "debootstrap on this machine" have_debootstrap || exit
step "minbase root" make_root || exit
step "package-client settings" copy_client_settings || exit
step "mount /proc /sys /dev /dev/pts /dev/shm" mount_all || exit
guard_displays &
guard=$!
step "git and the clone" clone_in || exit
step "scripts/make.sh test" test_command
grep -hE '^[0-9]+ passed, [0-9]+ failed$' "$logs"/*scripts-make.sh-test.log | sed 's/^/    test command: /'
step "Xvfb in the root" start_xvfb || exit
step "scripts/make.sh run" run_command
step "make package" make_package
step "install the package" install_package
step "start the installed program" installed_program
