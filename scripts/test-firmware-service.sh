#!/usr/bin/env bash
# End-to-end test of the window's firmware service, as root: installs the Runtime
# component, starts a private system bus whose configuration includes the installed
# bus policy and service directory, runs Debian's polkitd on it with a test rule,
# and drives the window (under Xvfb, as unprivileged users) against a root-owned
# 0600 NVRAM image:
#   - user "daemon" is authorized by the rule: unlock, Full, password twice, Save;
#     keelwardctl then reads "full" and the image holds the encoded password;
#   - user "nobody" is refused by the rule: the window says so, nothing changes;
#   - user "bin" has no authorization: direct saves are refused and change nothing;
#     a save that breaks a rule is refused by the rule's error before polkit is
#     asked, and one that passes them all only after polkit's answer;
#   - one save is one transaction: a write that fails (the image's file system
#     full) leaves mode and password as they were;
#   - the service is non-dumpable, and after a save its memory holds the password
#     in no form but the one libdbus received;
#   - no denial by a neighbour: "nobody" floods the service, against real polkitd
#     and against a stand-in for polkitd that never answers "nobody", while
#     "daemon" saves successfully;
#   - scripts/try-window.sh brings the window up as the user it names.
# Everything runs in a mount namespace of its own: the installed files and polkit's
# rule and action folders are bind mounts seen by this test only.
# Usage: scripts/test-firmware-service.sh [build folder, default build/default]
set -euo pipefail
. "$(dirname "$0")/private-bus.sh"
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
cmake --build "$build" --target Keelward keelward-firmware-service keelwardctl keelward_window_end_to_end \
  keelward_firmware_service_probe >/dev/null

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
use_private_polkit "$work" "$prefix" <<'RULES'
polkit.addRule(function(action, subject) {
    if (action.id != "org.keelward.Keelward.change-firmware-security") return polkit.Result.NOT_HANDLED;
    if (subject.user == "daemon") return polkit.Result.YES;
    if (subject.user == "nobody") return polkit.Result.NO;
    return polkit.Result.NOT_HANDLED;
});
RULES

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
write_private_bus_config "$work" "$prefix"
# The bus, and the service it starts, run in a folder of their own and may dump core
# there (which the service must never do).
mkdir -m 755 "$work/cores"
(cd "$work/cores" && ulimit -c unlimited &&
  exec dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus/address" 2>"$work/bus.log") &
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
cp "$build/app/window/keelward_window_end_to_end" "$build/app/service/keelward_firmware_service_probe" "$work/bin/"
probe=$work/bin/keelward_firmware_service_probe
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

# None needs no new password: the window saves the mode and keeps the password.
output=$(window daemon 0 "")
echo "$output" | sed 's/^/  window (daemon, none): /'
check "none is saved with empty password fields" grep -qxF "alert SaveSucceededTitle" <<<"$output"
check "... which set none" test "$(mode_of_image)" = none
check "... and keep the stored password" test "$(stored_password "$image")" = "$expected"
before=$(sha256sum <"$image")

# Direct calls, as any client may make them (gdbus).
call_as() {  # call_as <user> <method> <arguments...>
  local user=$1 method=$2
  shift 2
  as_user "$user" gdbus call --system --dest org.keelward.Firmware1 --object-path /org/keelward/Firmware1 \
    --method "org.keelward.Firmware1.$method" "$@" 2>&1 || true
}
call() { call_as bin "$@"; }
save_as() { call_as "$1" SaveSecuritySettings "${@:2}"; }  # save_as <user> <mode> <password> <bytes>
bytes_of() { printf '%s' "$1" | od -An -v -tx1 | xargs -n1 | sed 's/^/0x/' | paste -sd, | sed 's/^/[byte /; s/$/]/'; }
interface_of() { grep -o 'method name="[^"]*"\|type="[^"]*" direction="[^"]*"'; }
check "the installed interface description is the service's" test \
  "$(gdbus introspect --system --dest org.keelward.Firmware1 --object-path /org/keelward/Firmware1 --xml |
    sed -n '/<interface name="org.keelward.Firmware1">/,/<\/interface>/p' | interface_of)" = \
  "$(interface_of <"$prefix/share/dbus-1/interfaces/org.keelward.Firmware1.xml")"
check "anyone may read the settings, never the password" grep -qxF "(0, uint32 0, true)" <<<"$(call GetSecuritySettings)"
check "a direct save is refused without authorization" grep -q "org.keelward.Firmware1.Error.NotAuthorized" \
  <<<"$(save_as bin none set "$(bytes_of Other-pw2)")"
check "the old split setters are gone" grep -q "UnknownMethod" <<<"$(call SetSecurityMode 0)"
# Each rule, for a client that is not the window: refused by name before polkit is asked.
while IFS='|' read -r rule mode password bytes; do
  check "refused by rule $rule: mode '$mode', password $password $bytes" \
    grep -q "org.keelward.Firmware1.Error.$rule" <<<"$(save_as bin "$mode" "$password" "$bytes")"
done <<'RULES'
UnknownMode|Full|keep|@ay []
UnknownMode|paranoid|keep|@ay []
PasswordEmpty|full|set|@ay []
PasswordTooShort|full|set|[byte 0x61]
PasswordTooLong|full|set|[byte 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61]
PasswordControlCharacter|command|set|[byte 0x61, 0x62, 0x0a]
PasswordControlCharacter|command|set|[byte 0x61, 0x00, 0x62]
PasswordMaskCharacter|full|set|[byte 0x61, 0x5d, 0x62]
RULES
check "a password without \"set\" is refused" grep -q "InvalidArgs" <<<"$(save_as bin full keep "$(bytes_of Other-pw2)")"
check "an unknown password action is refused" grep -q "InvalidArgs" <<<"$(save_as bin full maybe "@ay []")"
check "refused calls leave the image unchanged" test "$(sha256sum <"$image")" = "$before"

# The rule that depends on what is stored, checked in the save itself (authorized).
check "clearing the password with mode none" grep -qxF "(0,)" <<<"$(save_as daemon none clear "@ay []")"
after_clear=$(sha256sum <"$image")
check "full without a password is refused" grep -q "Error.ProtectionWithoutPassword" \
  <<<"$(save_as daemon full keep "@ay []")"
check "clearing alone is refused" grep -q "Error.ProtectionWithoutPassword" <<<"$(save_as daemon "" clear "@ay []")"
check "the refusals leave the image unchanged" test "$(sha256sum <"$image")" = "$after_clear"
check "the settings read back: none, no password" grep -qxF "(0, uint32 0, false)" <<<"$(call GetSecuritySettings)"

# One save, one transaction: with the image's file system full, a save of mode and
# password fails and leaves both as they were (never the mode without the password).
cp "$image" "$work/image.saved"
mount -t tmpfs -o size=64k,mode=700 tmpfs "$work/nvram"
cp "$work/image.saved" "$image"
dd if=/dev/zero of="$work/nvram/filler" bs=4k 2>/dev/null || true
full_before=$(sha256sum <"$image")
outcome=$(save_as daemon full set "$(bytes_of Full-pw-1)")
check "a save that cannot be written fails ($outcome)" grep -qE '^\(-?[1-9][0-9]*,\)$' <<<"$outcome"
check "... and leaves mode and password as they were" test "$(sha256sum <"$image")" = "$full_before"
umount "$work/nvram"

# The service keeps nothing of the password: non-dumpable, and after a save neither
# the stored form nor a copy of its own in its memory.
plain=Kiwi-Me-42x  # no byte that encodes to a line end
check "an authorized save by a client" grep -qxF "(0,)" <<<"$(save_as daemon full set "$(bytes_of "$plain")")"
service_pid=$(gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.keelward.Firmware1 | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
encoded_hex=$(printf '%s' "$plain" | od -An -v -tu1 | xargs -n1 | while read -r byte; do printf '%02x' $((byte ^ 0x5D)); done)
check "the image holds the new password" test "$(hex "$(stored_password "$image")")" = "$encoded_hex"
check "no copy of the stored form in the service's memory" test "$("$probe" memory "$service_pid" "$encoded_hex")" = 0
plain_copies=$("$probe" memory "$service_pid" "$(hex "$plain")")
echo "  plain copies in the service after the save (libdbus's received message and read buffer): $plain_copies"
check "no more plain copies than libdbus holds" test "$plain_copies" -le 2
# Non-dumpable: killed by SIGABRT it leaves no core file where a dumpable process
# of the same folder and limits does.
dumps_core() {  # dumps_core <pid>: kills it with SIGABRT; true if a core file appears
  rm -f "$work/cores"/core*
  kill -ABRT "$1"
  timeout 10 bash -c "while kill -0 $1 2>/dev/null; do sleep 0.1; done"
  sleep 0.5
  compgen -G "$work/cores/core*" >/dev/null
}
check "the service runs where its core would land" test "$(readlink "/proc/$service_pid/cwd")" = "$work/cores"
(cd "$work/cores" && ulimit -c unlimited && exec sleep 60) &
dumpable=$!
disown "$dumpable"
sleep 0.2
if [[ $(cat /proc/sys/kernel/core_pattern) == core* ]] && dumps_core "$dumpable"; then
  leaves_no_core() { ! dumps_core "$1"; }
  check "the service leaves no core file" leaves_no_core "$service_pid"
else
  echo "FAILED: a dumpable process left no core file here (core_pattern $(cat /proc/sys/kernel/core_pattern))" >&2
  failed=$((failed + 1))
fi
rm -f "$work/cores"/core*

# The window tells an action polkit does not know by polkit's words for it.
unknown=$(gdbus call --system --dest org.freedesktop.PolicyKit1 --object-path /org/freedesktop/PolicyKit1/Authority \
  --method org.freedesktop.PolicyKit1.Authority.CheckAuthorization \
  "('unix-process', {'pid': <uint32 $$>, 'start-time': <uint64 0>})" org.keelward.Keelward.no-such-action \
  '@a{ss} {}' 0 '' 2>&1 || true)
check "polkit names an unknown action as not registered" grep -q "org.keelward.Keelward.no-such-action is not registered" \
  <<<"$unknown"

# No denial by a neighbour, against real polkitd: a burst of 400 refused saves by
# "nobody" on one connection while "daemon" saves ten times.
as_user nobody "$probe" flood 400 15 >"$work/flood-polkitd" &
flood=$!
pids+=("$flood")
sleep 0.5
saved=0
for i in 1 2 3 4 5 6 7 8 9 10; do
  if grep -qxF "(0,)" <<<"$(save_as daemon command set "$(bytes_of "Burst-pw$i")")"; then saved=$((saved + 1)); fi
done
wait "$flood" || true
sed 's/^/  flood (nobody, polkitd): /' "$work/flood-polkitd"
check "every save of another user goes through a burst ($saved of 10)" test "$saved" = 10
check "the burst is refused, never left waiting" grep -qxF "unanswered 0" "$work/flood-polkitd"

# ... and against a polkit that never answers "nobody" (a prompt nobody answers) and
# authorizes everyone else: 140 saves, more than the bus's 128 pending replies.
kill "${pids[1]}"
wait "${pids[1]}" 2>/dev/null || true
setpriv --reuid=polkitd --regid=polkitd --clear-groups env DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$probe" polkit-standin "$(id -u nobody)" &
pids+=($!)
timeout 20 bash -c 'until gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner org.freedesktop.PolicyKit1 >/dev/null 2>&1; do sleep 0.2; done'
as_user nobody "$probe" flood 140 20 >"$work/flood-silent" &
flood=$!
pids+=("$flood")
as_user nobody "$probe" flood 10 20 >"$work/flood-silent-2" &
flood2=$!
pids+=("$flood2")
sleep 2
saved=0
for i in 1 2 3; do
  if grep -qxF "(0,)" <<<"$(save_as daemon full set "$(bytes_of "Admin-pw$i")")"; then saved=$((saved + 1)); fi
done
check "another user's saves go through while one waits on polkit ($saved of 3)" test "$saved" = 3
wait "$flood" "$flood2" || true
sed 's/^/  flood (nobody, silent polkit): /' "$work/flood-silent" "$work/flood-silent-2"
waiting=$(($(sed -n 's/^unanswered //p' "$work/flood-silent") + $(sed -n 's/^unanswered //p' "$work/flood-silent-2")))
check "the flooding user has at most 8 saves waiting ($waiting)" test "$waiting" -le 8
check "one connection has at most 4 waiting" grep -qxE "unanswered [0-4]" "$work/flood-silent"
check "the rest is told why at once" grep -qxF "answered org.keelward.Firmware1.Error.TooManyPendingAuthorizations 136" \
  "$work/flood-silent"

# scripts/try-window.sh, as a developer would start it: the window comes up as the
# user named, against a bus and polkitd of its own; closing it prints the image.
DISPLAY=$display KEELWARD_TRY_WINDOW_NAMESPACE= scripts/try-window.sh --user daemon --answer no "$build" \
  >"$work/try-window.log" 2>&1 &
try=$!
pids+=("$try")
descendants() {  # descendants <pid>: every process below it
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants "$child"
  done
}
window_pid=
for _ in $(seq 100); do
  for pid in $(descendants "$try"); do
    if [[ $(ps -o comm= -p "$pid" 2>/dev/null) == Keelward ]]; then window_pid=$pid; fi
  done
  [[ -n $window_pid ]] && break
  sleep 0.2
done
check "try-window.sh starts the window as the user" test "$(ps -o user= -p "${window_pid:-0}" 2>/dev/null)" = daemon
sleep 2
if [[ -n $window_pid ]]; then kill "$window_pid"; fi
wait "$try" || true
sed 's/^/  try-window: /' "$work/try-window.log"
check "... and prints the image's settings when it closes" grep -qxF "  security-mode=none" "$work/try-window.log"

if [[ $failed -ne 0 ]]; then
  sed 's/^/  bus: /' "$work/bus.log" >&2
  sed 's/^/  polkitd: /' "$work/polkitd.log" >&2
fi
echo "firmware-service: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
