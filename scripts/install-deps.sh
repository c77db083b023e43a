#!/usr/bin/env bash
# Installs the Debian 12 packages that the named groups need, when missing.
# As root it runs apt-get itself; anyone else is told the one line to run.
#
#   scripts/install-deps.sh [GROUP...]
#
#   tool        build the library and keelwardctl
#   tests       build and run the test suites (with "window", the window's too)
#   window      build the Keelward window and its firmware service
#   benchmarks  build the benchmark programs (preset "release")
#   format      check the sources' layout and names (scripts/check-format.sh,
#               scripts/check-naming.sh)
#   fuzz        build the fuzz targets (preset "fuzz")
#   cross       build for other architectures and run there (scripts/cross-test.sh)
#   package     build and check the Debian packages (scripts/package.sh)
#   powermac    build a PowerPC kernel and boot it on an emulated PowerMac
#               (scripts/test-powermac.sh)
#
# Without a group it installs what the local builds and checks use: tool, tests,
# window, benchmarks, format and fuzz.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
}

declare -A chosen=()
choose() {
  local group
  for group in "$@"; do
    case "$group" in
      tool | tests | window | benchmarks | format | fuzz) ;;
      cross) choose tool tests ;;
      package) choose tool window ;;
      powermac) choose tool ;;
      *)
        echo "install-deps.sh: unknown group '$group'" >&2
        usage >&2
        exit 2
        ;;
    esac
    chosen[$group]=1
  done
}

case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
  "") choose tool tests window benchmarks format fuzz ;;
  *) choose "$@" ;;
esac
chosen[tool]=1
has() { [[ -n ${chosen[$1]:-} ]]; }

packages=(g++ cmake ninja-build zlib1g-dev libicu-dev)
if has tests; then
  # groff formats the manual's check; the locales group digits in the number tests;
  # python3 runs the layering check.
  packages+=(libgtest-dev libgmock-dev pkg-config groff-base locales python3)
fi
if has window; then
  packages+=(qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-qpa-plugins libgl-dev libqt6svg6)
  if has tests; then
    # The window's tests and scripts/test-firmware-service.sh: a private system bus,
    # polkitd, a display, and the validators of the desktop entry and metainfo.
    packages+=(dbus-daemon polkitd libglib2.0-bin xvfb xauth appstream desktop-file-utils)
  fi
fi
if has benchmarks; then
  packages+=(libbenchmark-dev libdeflate-dev libisal-dev libssl-dev pkg-config)
fi
if has format; then
  packages+=(clang-format-14 clang-tidy-14)
fi
if has fuzz; then
  packages+=(clang libclang-rt-14-dev)
fi
if has cross; then
  packages+=(g++-powerpc-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu
             qemu-user-static icu-devtools dpkg-dev)
fi
if has package; then
  packages+=(debhelper dpkg-dev lintian pkg-config appstream)
fi
if has powermac; then
  packages+=(linux-source-6.1 gcc-powerpc-linux-gnu g++-powerpc-linux-gnu make bc flex bison
             cpio xz-utils patch dpkg-dev qemu-system-ppc)
fi

# Locales the number-format tests group digits with (a dot, a narrow no-break
# space, a Latin-1 no-break space); without them those tests skip.
locales=("de_DE.UTF-8 UTF-8" "fr_FR.UTF-8 UTF-8" "fr_FR ISO-8859-1")

generate_locales() {
  has tests || return 0
  local wanted=() entry
  for entry in "${locales[@]}"; do
    grep -qxF "$entry" /etc/locale.gen 2>/dev/null || wanted+=("$entry")
  done
  if [[ ${#wanted[@]} -gt 0 ]] || ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
    printf '%s\n' "${wanted[@]}" >>/etc/locale.gen
    locale-gen >/dev/null
  fi
}

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# One entry for a package that two groups name.
if [[ ${#missing[@]} -gt 0 ]]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
fi
if [[ ${#missing[@]} -eq 0 ]]; then
  [[ $(id -u) -eq 0 ]] && generate_locales
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Keelward needs packages that are not installed. Run:" >&2
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

# apt-get's own output goes to a log, shown when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt_get() {
  if ! apt-get "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}
export DEBIAN_FRONTEND=noninteractive
echo "Installing ${missing[*]} (and what they need)" >&2
apt_get update -q
before=$(dpkg-query -W -f='${Status}\n' | grep -c ' installed$' || true)
apt_get install -y -q --no-install-recommends "${missing[@]}"
after=$(dpkg-query -W -f='${Status}\n' | grep -c ' installed$' || true)
echo "Installed $((after - before)) packages" >&2
generate_locales
