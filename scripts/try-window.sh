#!/usr/bin/env bash
# Starts the Keelward window by hand against a private system bus, with Debian's
# polkitd on it and a polkit rule that answers yes (or no) for the user who runs
# the window, over a scratch NVRAM image: nothing of the machine's own bus, polkit
# or firmware is touched. For developers and packagers trying the window, the
# firmware service and the polkit action together.
#
# Run as root (polkitd and the service run as root), from the desktop session of
# the user who is to see the window:
#   sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR \
#     scripts/try-window.sh [--answer yes|no] [--user NAME] [build folder]
# --answer   what the rule answers for the window's user (default yes; "no" shows
#            the refusal)
# --user     who runs the window (default: the user who ran sudo)
# The build folder defaults to build/default and is built first. When the window
# closes, the image's settings are printed and everything is taken down.
set -euo pipefail
. "$(dirname "$0")/private-bus.sh"
cd "$(dirname "$0")/.."

answer=yes
user=${SUDO_USER:-}
while [[ $# -gt 0 ]]; do
  case $1 in
    --answer) answer=${2:-}; shift 2 ;;
    --answer=*) answer=${1#*=}; shift ;;
    --user) user=${2:-}; shift 2 ;;
    --user=*) user=${1#*=}; shift ;;
    -h | --help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "try-window: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) break ;;
  esac
done
case $answer in
  yes) result=YES ;;
  no) result=NO ;;
  *) echo "try-window: --answer takes yes or no" >&2; exit 2 ;;
esac
if [[ $(id -u) -ne 0 ]]; then
  echo "try-window: run it as root (sudo), see --help: polkitd and the firmware service run as root" >&2
  exit 1
fi
if [[ -z $user || $user == root ]]; then
  echo "try-window: name the user who runs the window with --user (the window never runs as root)" >&2
  exit 1
fi
if [[ -z ${KEELWARD_TRY_WINDOW_NAMESPACE:-} ]]; then
  export KEELWARD_TRY_WINDOW_NAMESPACE=1
  exec unshare --mount --propagation private "$0" --answer "$answer" --user "$user" "$@"
fi

build=$(realpath "${1:-build/default}")
cmake --build "$build" --target Keelward keelward-firmware-service keelwardctl >/dev/null

work=$(mktemp -d /tmp/keelward-try-window.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The Runtime component, as a packager installs it, seen at its prefix (in this
# mount namespace only).
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/install" cmake --install "$build" --component Runtime >/dev/null
mkdir -p "$prefix"
mount --bind "$work/install$prefix" "$prefix"

# polkit: the installed action and a rule answering for the window's user.
use_private_polkit "$work" "$prefix" <<RULES
polkit.addRule(function(action, subject) {
    if (action.id == "org.keelward.Keelward.change-firmware-security" && subject.user == "$user")
        return polkit.Result.$result;
    return polkit.Result.NOT_HANDLED;
});
RULES

# A scratch image only root can read; the activated service inherits the bus's
# environment, which is where it learns of the image.
mkdir -m 700 "$work/nvram"
export KEELWARD_NVRAM=$work/nvram/nvram
"$build/tool/keelwardctl" -modenone >/dev/null 2>&1 || true
chmod 600 "$KEELWARD_NVRAM"

write_private_bus_config "$work" "$prefix"
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus/address" 2>"$work/bus.log" &
pids+=($!)
timeout 10 bash -c "until [[ -s '$work/bus/address' ]]; do sleep 0.1; done"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus/socket
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
pids+=($!)
timeout 20 bash -c 'until gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner org.freedesktop.PolicyKit1 >/dev/null 2>&1; do sleep 0.2; done'

echo "try-window: private system bus $DBUS_SYSTEM_BUS_ADDRESS; polkit answers $answer for $user;" \
  "image $KEELWARD_NVRAM. Close the window to finish."
uid=$(id -u "$user")
gid=$(id -g "$user")
# The session's variables go along only when set (an empty WAYLAND_DISPLAY would
# still make Qt try Wayland).
session=()
for variable in LANG LANGUAGE DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_SESSION_TYPE; do
  if [[ -n ${!variable:-} ]]; then session+=("$variable=${!variable}"); fi
done
status=0
setpriv --reuid="$uid" --regid="$gid" --init-groups \
  env -i PATH=/usr/bin:/bin HOME="$(getent passwd "$user" | cut -d: -f6)" "${session[@]}" \
  DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$prefix/bin/Keelward" || status=$?
echo "try-window: the window ended with status $status; the image now holds:"
tr '\0' '\n' <"$KEELWARD_NVRAM" | sed -n 's/^security-mode=/  security-mode=/p'
if [[ -n $(tr '\0' '\n' <"$KEELWARD_NVRAM" | sed -n 's/^security-password=.//p') ]]; then
  echo "  a password"
else
  echo "  no password"
fi
