#!/usr/bin/env bash
# Tries the quick start as someone new to the project would: makes a fresh Debian 12
# (mmdebstrap, variant minbase, from Debian's archive), clones this repository into
# root's home there (/root/kw, a folder only root may enter), and runs the README's
# first command and its test command in it as root, each timed. It reports how
# many packages each installed and what the first printed.
#
#   scripts/test-fresh-debian.sh [--first-only] [--keep]
#
#   --first-only  run the first command alone (a few minutes; the test command
#                 builds and tests everything, which takes far longer)
#   --keep        leave the new system in place and say where
#
# Run as root on Debian 12 with network access to Debian's archive. The clone
# takes the checkout's committed state. Everything runs in a mount namespace of its
# own, so that no mount outlives the script.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

first_only=false
keep=false
for argument in "$@"; do
  case "$argument" in
    --first-only) first_only=true ;;
    --keep) keep=true ;;
    -h | --help)
      sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
      exit 0
      ;;
    *)
      echo "test-fresh-debian.sh: unknown argument '$argument'" >&2
      exit 2
      ;;
  esac
done
if [[ $(id -u) -ne 0 ]]; then
  echo "test-fresh-debian.sh: run it as root (it makes a system and mounts in it)" >&2
  exit 1
fi
for tool in mmdebstrap git; do
  if ! command -v "$tool" >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap git >/dev/null
    break
  fi
done

root=$(mktemp -d /var/tmp/keelward-fresh-debian.XXXXXX)
cleanup() {
  if $keep; then
    echo "The system is kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

echo "Making a fresh Debian 12 (minbase) in $root"
mmdebstrap --quiet --variant=minbase bookworm "$root" >/dev/null
git clone --quiet "$source_dir" "$root/root/kw"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# As in a container: packages do not start their services.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

# Inside the new system, as root in root's home: the two commands, timed, with the
# package counts around them.
cat >"$root/root/try-quick-start.sh" <<'EOF'
set -uo pipefail
cd /root/kw
count() { dpkg-query -W -f='${Status}\n' | grep -c ' installed$'; }
echo "A fresh system: $(count) packages"
before=$(count)
start=$(date +%s)
scripts/keelwardctl.sh >/root/mode
status=$?
echo "scripts/keelwardctl.sh: exit status $status, $(($(date +%s) - start)) s," \
  "$(($(count) - before)) packages installed, printed \"$(cat /root/mode)\""
[[ $status -eq 0 && $(cat /root/mode) == none ]] || exit 1
[[ ${FIRST_ONLY:-false} == true ]] && exit 0
before=$(count)
start=$(date +%s)
scripts/test.sh
status=$?
echo "scripts/test.sh: exit status $status, $(($(date +%s) - start)) s," \
  "$(($(count) - before)) more packages installed"
exit $status
EOF

# shellcheck disable=SC2016 # expanded by the inner shell
FIRST_ONLY=$first_only unshare --mount --propagation private bash -euc '
  root=$1
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  chmod 1777 "$root/tmp"
  env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    FIRST_ONLY="$FIRST_ONLY" chroot "$root" /bin/bash /root/try-quick-start.sh
' bash "$root"
