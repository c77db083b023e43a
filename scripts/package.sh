#!/usr/bin/env bash
# Builds the Debian packages from this checkout, checks them with lintian (no error
# or warning allowed), builds the library's consumer program through pkg-config
# against the same build installed under a second prefix, installs the packages
# with apt-get, runs keelwardctl and the consumer program from the installed
# files, validates the metainfo offline, then removes the packages.
# Run as root on Debian 12; the test suites run elsewhere, so the packages are
# built with "nocheck".
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
scripts/install-deps.sh package

packages=(keelward keelward-gui libkeelward1 libkeelward-dev)
work=$(mktemp -d)
installed=false
cleanup() {
  if $installed; then
    apt-get purge -y -qq "${packages[@]}" >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "package.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

# dpkg-buildpackage writes the packages beside the source folder: build a copy.
version=$(dpkg-parsechangelog -S Version)
copy="$work/keelward-$version"
mkdir "$copy"
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude=./.cache -cf - . | tar -C "$copy" -xf -
echo "Building the packages"
if ! (cd "$copy" && DEB_BUILD_OPTIONS="nocheck parallel=2" DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1); then
  tail -60 "$work/build.log"
  exit 1
fi

echo "lintian (informational tags shown too):"
lintian --fail-on error,warning --display-info "$work"/keelward_"$version"_*.changes

# The library's files from the same build, installed under a second prefix (not
# /usr, which the build was configured for) before the packages are: a consumer
# built through pkg-config must find the headers and the library there alone.
echo "The consumer through pkg-config from a second prefix"
consumer=util/tests/consumer
second="$work/second-prefix"
for component in Library Development; do
  cmake --install "$copy"/obj-* --prefix "$second" --component "$component" >/dev/null
done
pc_file=$(find "$second" -name keelward.pc)
[[ -n $pc_file ]]
export PKG_CONFIG_PATH=${pc_file%/*}
read -ra pkg_flags <<<"$(pkg-config --cflags --libs keelward)"
c++ -std=c++20 "$consumer/main.cpp" -o "$work/consumer-second-prefix" "${pkg_flags[@]}"
LD_LIBRARY_PATH=$(dirname "$(find "$second" -name 'libkeelward.so.1')") "$work/consumer-second-prefix"
unset PKG_CONFIG_PATH

export DEBIAN_FRONTEND=noninteractive
installed=true
(cd "$work" && apt-get install -y -qq --no-install-recommends ./*.deb >/dev/null)

echo "Smoke test of the installed files"
# keelwardctl on a scratch firmware image, its manual.
export KEELWARD_NVRAM="$work/nvram"
[[ $(/usr/bin/keelwardctl) == none ]]
[[ $(/usr/bin/keelwardctl -passhunter2 -modefull) == full ]]
[[ $(/usr/bin/keelwardctl) == full ]]
[[ -e /usr/share/man/man1/keelwardctl.1.gz ]]
# The window finds every library it needs, and polkit finds its action.
if ldd /usr/bin/Keelward | grep 'not found'; then exit 1; fi
[[ -e /usr/share/polkit-1/actions/org.keelward.Keelward.policy ]]
# The metainfo as software centres read it; online checks (the homepage) left out.
appstreamcli validate --no-net /usr/share/metainfo/org.keelward.Keelward.metainfo.xml >/dev/null

# The consumer program through pkg-config and through the CMake package, both
# against the shared library.
read -ra pkg_flags <<<"$(pkg-config --cflags --libs keelward)"
c++ -std=c++20 "$consumer/main.cpp" -o "$work/consumer-pkg-config" "${pkg_flags[@]}"
cmake -S "$consumer" -B "$work/consumer-cmake" -G Ninja >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
for program in "$work/consumer-pkg-config" "$work/consumer-cmake/consumer"; do
  ldd "$program" | grep -Eq "libkeelward\.so\.1 => (/usr)?/lib/"
  "$program"
done
echo "Packages built, checked, installed, used and removed"
