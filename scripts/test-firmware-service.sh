#!/usr/bin/env bash
# End-to-end test of the window's firmware service, as root: installs the Runtime
# component, starts a private system bus whose configuration includes the installed
# bus policy and service directory, runs Debian's polkitd on it with a test rule,
# and drives the window (under Xvfb, as unprivileged users) against a root-owned
# 0600 NVRAM image:
#   - user "daemon" is authorized by the rule: unlock, Full, password twice, Save;
#     keelwardctl then reads "full" and the image holds the encoded password;
#   - user "nobody" is refused by the rule: the window says so, nothing changes;
#   - user "bin" has no authorization: direct calls of the setters are refused
#     and change nothing.
# Everything runs in a mount namespace of its own: the installed files and polkit's
# rule and action folders are bind mounts seen by this test only.
# Usage: scripts/test-firmware-service.sh [build folder, default build/default]
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  echo "test-firmware-service: needs root (it runs polkitd and switches users)" >&2
  exit 1
fi
if [[ -z ${KEELWARD_FIRMWARE_SERVICE_TEST_NAMESPACE:-} ]]; then
  export KEELWARD_FIRMWARE_SERVICE_TEST_NAMESPACE=1
  exec timeout --kill-after=10 300 unshare --mount --propagation private "$0" "$@"
fi

build=$(realpath "${1:-build/default}")
cmake --build "$build" --target Keelward keelward-firmware-service keelwardctl keelward_window_end_to_end >/dev/null

work=$(mktemp -d /tmp/keelward-firmware-service.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  # The service that the bus started goes with the test too (it would leave with
  # its bus anyway).
  if [[ -n ${DBUS_SYSTEM_BUS_ADDRESS:-} ]]; then
    pid=$(gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.keelward.Firmware1 2>/dev/null |
      sed -n 's/^(uint32 \([0-9]*\),)$/\1/p') || true
    if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check <description> <command...>
  local description=$1
  shift
  if "$@"; then
    echo "ok: $description"
    passed=$((passed + 1))
  else
    echo "FAILED: $description" >&2
    failed=$((failed + 1))
  fi
}

# The Runtime component, as a packager installs it, seen at its prefix.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/install" cmake --install "$build" --component Runtime >/dev/null
mkdir -p "$prefix"
mount --bind "$work/install$prefix" "$prefix"

# polkit: the installed action, and a rule that answers for two users.
mkdir -m 755 "$work/actions" "$work/rules" "$work/no-rules"
cp "$prefix/share/polkit-1/actions/org.keelward.Keelward.policy" "$work/actions/"
cat >"$work/rules/50-keelward-test.rules" <<'RULES'
polkit.addRule(function(action, subject) {
    if (action.id != "org.keelward.Keelward.change-firmware-security") return polkit.Result.NOT_HANDLED;
    if (subject.user == "daemon") return polkit.Result.YES;
    if (subject.user == "nobody") return polkit.Result.NO;
    return polkit.Result.NOT_HANDLED;
});
RULES
chmod 644 "$work/actions"/* "$work/rules"/*
mount --bind "$work/actions" /usr/share/polkit-1/actions
mount --bind "$work/rules" /etc/polkit-1/rules.d
mount --bind "$work/no-rules" /usr/share/polkit-1/rules.d

# A root-owned image holding "command" and a password.
mkdir -m 700 "$work/nvram"
image=$work/nvram/nvram
export KEELWARD_NVRAM=$image
"$build/tool/keelwardctl" -passOld-pw1 -modecommand >/dev/null
chmod 600 "$image"
mode_of_image() { "$build/tool/keelwardctl"; }
stored_password() { tr '\0' '\n' <"$1" | sed -n 's/^security-password=//p'; }

# The private system bus. Its activated services inherit its environment, which
# is where the service learns of the image; no caller can name a path.
mkdir -m 755 "$work/bus"
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Peer"/>
  </policy>
  <servicedir>$prefix/share/dbus-1/system-services</servicedir>
  <include>$prefix/share/dbus-1/system.d/org.keelward.Firmware1.conf</include>
  <include>/usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf</include>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus/address" 2>"$work/bus.log" &
pids+=($!)
timeout 10 bash -c "until [[ -s '$work/bus/address' ]]; do sleep 0.1; done"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus/socket

/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
pids+=($!)
timeout 20 bash -c 'until gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner org.freedesktop.PolicyKit1 >/dev/null 2>&1; do sleep 0.2; done'

Xvfb -displayfd 4 -nolisten tcp -ac -screen 0 1024x768x24 4>"$work/display" >/dev/null 2>&1 &
pids+=($!)
timeout 20 bash -c "until [[ -s '$work/display' ]]; do sleep 0.1; done"
display=:$(cat "$work/display")

# Programs and homes the unprivileged users can reach.
mkdir -m 755 "$work/bin"
cp "$build/app/keelward_window_end_to_end" "$work/bin/"
as_user() {  # as_user <user> <command...>
  local user=$1 uid gid
  shift
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  mkdir -p -m 700 "$work/home-$user"
  chown "$uid:$gid" "$work/home-$user"
  setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$work/home-$user" XDG_RUNTIME_DIR="$work/home-$user" \
    DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    LANG=C.UTF-8 "$@"
}
window() { as_user "$1" timeout 120 "$work/bin/keelward_window_end_to_end" "$2" "$3"; }

# Authorized: the stored mode shows while unlocking, and the save reaches the image.
output=$(window daemon 2 Secret12)
echo "$output" | sed 's/^/  window (daemon): /'
check "authorized user unlocks and sees the stored mode" test "$(head -2 <<<"$output")" = $'unlocked\nmode 1'
check "authorized save succeeds" grep -qxF "alert SaveSucceededTitle" <<<"$output"
check "keelwardctl reads full" test "$(mode_of_image)" = full
expected=$(printf 'Secret12' | od -An -v -tu1 | xargs -n1 | while read -r byte; do printf "\\$(printf %03o $((byte ^ 0x5D)))"; done)
check "the image holds the encoded password" test "$(stored_password "$image")" = "$expected"
cp "$image" "$work/reference"
KEELWARD_NVRAM=$work/reference "$build/tool/keelwardctl" -passSecret12 >/dev/null
check "keelwardctl stores the same encoded password" test "$(stored_password "$work/reference")" = "$expected"

# Refused: the window says so and nothing changes.
before=$(sha256sum <"$image")
output=$(window nobody 0 Other-pw2)
echo "$output" | sed 's/^/  window (nobody): /'
check "refused user stays locked" grep -qx "locked" <<<"$output"
check "refused user is told" grep -qxF "alert AuthorizationRefusedTitle" <<<"$output"
check "refusal leaves the image unchanged" test "$(sha256sum <"$image")" = "$before"

# No authorization at all: the setters refuse a direct call.
call() {  # call <method> <arguments...>
  local method=$1
  shift
  as_user bin gdbus call --system --dest org.keelward.Firmware1 --object-path /org/keelward/Firmware1 \
    --method "org.keelward.Firmware1.$method" "$@" 2>&1 || true
}
refused() {  # refused <method> <arguments...>: the call is answered "not authorized"
  grep -q "org.keelward.Firmware1.Error.NotAuthorized" <<<"$(call "$@")"
}
check "direct mode change is refused" refused SetSecurityMode 0
check "direct password change is refused" refused SetSecurityPassword "[byte 0x7a, 0x7a]"
check "a password with a zero byte is refused before anything" grep -qF "(-536870206,)" \
  <<<"$(call SetSecurityPassword "[byte 0x41, 0x00, 0x42]")"
check "anyone may read the mode" grep -qF "(0, uint32 2)" <<<"$(call GetSecurityMode)"
check "refused calls leave the image unchanged" test "$(sha256sum <"$image")" = "$before"

# The window tells an action polkit does not know by polkit's words for it.
unknown=$(gdbus call --system --dest org.freedesktop.PolicyKit1 --object-path /org/freedesktop/PolicyKit1/Authority \
  --method org.freedesktop.PolicyKit1.Authority.CheckAuthorization \
  "('unix-process', {'pid': <uint32 $$>, 'start-time': <uint64 0>})" org.keelward.Keelward.no-such-action \
  '@a{ss} {}' 0 '' 2>&1 || true)
check "polkit names an unknown action as not registered" grep -q "org.keelward.Keelward.no-such-action is not registered" \
  <<<"$unknown"

if [[ $failed -ne 0 ]]; then
  sed 's/^/  bus: /' "$work/bus.log" >&2
  sed 's/^/  polkitd: /' "$work/polkitd.log" >&2
fi
echo "firmware-service: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
