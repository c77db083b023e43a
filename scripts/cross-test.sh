#!/usr/bin/env bash
# Builds the library, keelwardctl and the test suites for another architecture,
# runs the suites there, then runs the same keelwardctl commands on that target
# and on the host and checks that the NVRAM images and the printed modes are
# byte-identical.
#
#   scripts/cross-test.sh powerpc   32-bit big-endian (PowerPC Macintosh), under qemu-ppc
#   scripts/cross-test.sh s390x     64-bit big-endian, under qemu-s390x
#   scripts/cross-test.sh i386      32-bit little-endian, natively
#
# The target's libraries (ICU, zlib, GoogleTest) and big-endian locales are kept
# in KEELWARD_CROSS_CACHE (default /var/cache/keelward/cross) so that a second
# run is fast; without the cache everything is fetched and built again. Debian 12
# has no powerpc packages, so there they are built from Debian's source packages;
# the other targets unpack Debian's binary packages into a sysroot (installing
# them through multiarch breaks whenever the host's linux-libc-dev comes from a
# security update). Runs as root: it installs packages and registers qemu with
# binfmt_misc, which the tests that start keelwardctl as a program need.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

arch=${1:-}
case "$arch" in
  powerpc) triplet=powerpc-linux-gnu qemu=ppc ;;
  s390x) triplet=s390x-linux-gnu qemu=s390x ;;
  i386) triplet=i686-linux-gnu qemu= ;;
  *)
    echo "usage: $0 powerpc|s390x|i386" >&2
    exit 2
    ;;
esac

cache=${KEELWARD_CROSS_CACHE:-/var/cache/keelward/cross}
sysroot=$cache/$arch/sysroot
build=$source/build/cross-$arch
jobs=$(nproc)

scripts/install-deps.sh cross

# A private apt configuration: the target's packages and Debian's source packages
# are fetched without touching the host's package sources or architectures.
apt_dir=$cache/apt
apt_options=(
  -o Dir::State="$apt_dir" -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::State::status="$apt_dir/status" -o Dir::Cache="$apt_dir"
  -o Dir::Cache::archives="$apt_dir/archives"
  -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o APT::Architecture=amd64 -o APT::Architectures::=amd64
  -o APT::Architectures::=i386 -o APT::Architectures::=s390x
  -o Debug::NoLocking=1 -o APT::Sandbox::User=root
)
# Refreshes its package lists first: a version the lists of an earlier run name
# may have left the archive since.
private_apt() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  : >"$apt_dir/status"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg type
  for type in deb deb-src; do
    echo "$type [signed-by=$keyring] http://deb.debian.org/debian bookworm main"
    echo "$type [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main"
  done >"$apt_dir/sources.list"
  apt-get "${apt_options[@]}" update -qq
  apt-get "${apt_options[@]}" "$@"
}

register_qemu() {
  local binfmt=/proc/sys/fs/binfmt_misc
  [[ -e $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt"
  [[ -e $binfmt/qemu-$qemu ]] || cat "/usr/lib/binfmt.d/qemu-$qemu.conf" >"$binfmt/register"
}

# ICU, zlib and GoogleTest for powerpc, built from the source packages whose
# versions the host has. ICU is configured as a native build: its configure
# script runs test programs, which binfmt_misc hands to qemu. Its data is the
# little-endian archive Debian ships, converted to big-endian.
build_powerpc_libraries() (
  local work=$cache/powerpc/work
  rm -rf "$work" && mkdir -p "$work" && cd "$work"
  private_apt source -qq icu/bookworm zlib/bookworm googletest/bookworm >/dev/null
  export QEMU_LD_PREFIX=/usr/$triplet CC=$triplet-gcc CXX=$triplet-g++

  (cd zlib-*/ && ./configure --prefix="$sysroot/usr" >/dev/null && make -s -j"$jobs" install >/dev/null)

  cmake -S googletest-*/ -B googletest-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/$arch.cmake" \
    -DCMAKE_INSTALL_PREFIX="$sysroot/usr" >/dev/null
  cmake --build googletest-build --target install >/dev/null

  local icu_version
  icu_version=$(sed -n 's/^Version: \([0-9.]*\)-.*/\1/p' icu_*.dsc)
  (cd icu-*/source && ./configure --prefix="$sysroot/usr" --with-data-packaging=archive \
    --disable-tools --disable-tests --disable-samples --disable-extras --disable-icuio \
    --disable-layoutex >/dev/null && make -s -j"$jobs" install >/dev/null)
  mkdir -p "$sysroot/usr/share/icu/$icu_version"
  icupkg -tb icu-*/source/data/in/icudt*l.dat \
    "$sysroot/usr/share/icu/$icu_version/icudt${icu_version%%.*}b.dat"
  rm -rf "$work"
)

# The target's Debian packages of ICU, zlib and GoogleTest, unpacked.
unpack_target_packages() (
  local work=$cache/$arch/work package
  rm -rf "$work" && mkdir -p "$work" && cd "$work"
  private_apt download -qq libicu-dev:"$arch" libicu72:"$arch" zlib1g-dev:"$arch" \
    zlib1g:"$arch" libgtest-dev:"$arch" libgmock-dev:"$arch" >/dev/null
  for package in *.deb; do
    dpkg-deb -x "$package" "$sysroot"
  done
  rm -rf "$work"
)

# The number-format tests' locales in the target's byte order; glibc's compiled
# locales are read in the host's order only.
make_big_endian_locales() {
  local made=$cache/$arch/locales.new
  rm -rf "$made" && mkdir -p "$made"
  localedef --big-endian --no-archive -i de_DE -f UTF-8 "$made/de_DE.utf8"
  localedef --big-endian --no-archive -i fr_FR -f UTF-8 "$made/fr_FR.utf8"
  localedef --big-endian --no-archive -i fr_FR -f ISO-8859-1 "$made/fr_FR.iso88591"
  mv "$made" "$cache/$arch/locales"
}

[[ -n $qemu ]] && register_qemu
if [[ ! -e $sysroot/.complete ]]; then
  rm -rf "$sysroot"
  if [[ $arch == powerpc ]]; then
    build_powerpc_libraries
  else
    unpack_target_packages
  fi
  touch "$sysroot/.complete"
fi

test_environment=()
if [[ $arch != i386 ]]; then
  [[ -d $cache/$arch/locales ]] || make_big_endian_locales
  test_environment+=(LOCPATH="$cache/$arch/locales")
fi

launchers=()
if command -v ccache >/dev/null; then
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja "${launchers[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/$arch.cmake" -DKEELWARD_CROSS_SYSROOT="$sysroot" \
  -DCMAKE_BUILD_TYPE=Debug -DKEELWARD_BUILD_APP=OFF -DKEELWARD_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j"$jobs"
# Under qemu the kernel's view of the program (/proc/PID/cmdline, the dumpable
# flag) is qemu's own, which the program cannot change: that test runs natively only.
excluded=()
if [[ -n $qemu ]]; then
  excluded=(-E '^KeelwardctlRootTest[.]PasswordLeavesTheCommandLineAndTheProcessCannotBeDumped$')
fi
env "${test_environment[@]}" ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs" \
  "${excluded[@]}"

# The same keelwardctl commands on the target and on the host: every image they
# leave and every mode they print must be the same bytes.
cmake --preset default >/dev/null
cmake --build --preset default --target keelwardctl
commands=(
  ""
  "-passhunter2 -modefull"
  "-modecommand"
  "-pass$(printf '\xe9t\xe9') -modenone"
  "-pass$(printf 'x%.0s' {1..100})"
  "-passa]b"
  "-modebogus"
)
run_commands() {
  local program=$1 folder=$2 i status
  rm -rf "$folder" && mkdir -p "$folder"
  for i in "${!commands[@]}"; do
    status=0
    # shellcheck disable=SC2086  # each command is a list of arguments
    KEELWARD_NVRAM=$folder/nvram "$program" ${commands[$i]} >"$folder/printed.$i" || status=$?
    echo "$status" >"$folder/status.$i"
    cp "$folder/nvram" "$folder/nvram.$i"
  done
}
compare=$build/compare
run_commands "$build/tool/keelwardctl" "$compare/$arch"
run_commands "$source/build/default/tool/keelwardctl" "$compare/host"
for file in "$compare/host"/*; do
  cmp "$file" "$compare/$arch/${file##*/}"
done
echo "$arch: ${#commands[@]} keelwardctl runs left byte-identical images, modes and statuses"
