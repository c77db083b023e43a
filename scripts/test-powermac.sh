#!/usr/bin/env bash
# keelwardctl on an emulated PowerMac, against the real kernel's NVRAM driver and
# the real Open Firmware (OpenBIOS) that reads the NVRAM after a restart.
#
# Builds a PowerPC kernel from Debian's linux-source-6.1 (pmac32_defconfig with
# scripts/powermac/kernel.config laid over it, and scripts/powermac/nvram-log.patch,
# which logs each IOC_NVRAM_SYNC request so the guest can see the request arrive),
# a static powerpc keelwardctl, and an initramfs whose only program is
# scripts/powermac/init.c. Then, in ONE qemu-system-ppc -M g3beige process (QEMU
# keeps the NVRAM across a guest reset, not past the process):
#   the firmware's security-mode at its prompt; boot; in the guest, keelwardctl with
#   no environment reads the firmware's mode, refused runs leave /dev/nvram as it
#   was, a good write changes the security variables only and asks the driver to
#   commit; the guest restarts; the firmware's prompt shows the new mode; boot
#   again; /proc/device-tree and keelwardctl read it back and a later write works.
# And in a -M mac99 process, whose NVRAM QEMU 7.2 presents garbled, keelwardctl
# must refuse and write nothing.
#
# The kernel and keelwardctl are kept in KEELWARD_CROSS_CACHE/powermac (default
# /var/cache/keelward/cross/powermac), each under a key made from what it is built
# from; without the cache they are built again (about 9 minutes of processor time
# in all, the kernel most of it). With both cached a run takes about half a minute.
# Runs as root: it installs packages.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
export LC_ALL=C

cache=${KEELWARD_CROSS_CACHE:-/var/cache/keelward/cross}/powermac
work=$source/build/powermac
jobs=$(nproc)
triplet=powerpc-linux-gnu
mkdir -p "$cache" "$work"

scripts/install-deps.sh powermac

key_of() { cat "$@" | sha256sum | cut -c1-16; }

# The kernel: keyed on the kernel source's and the compiler's versions, the
# configuration fragment and the patch.
kernel_key=$(key_of <(dpkg-query -W -f='${Version}' linux-source-6.1) <("$triplet-gcc" --version) \
  scripts/powermac/kernel.config scripts/powermac/nvram-log.patch)
kernel=$cache/kernel-$kernel_key/vmlinux
build_kernel() (
  local tree=$cache/kernel-build
  rm -rf "$tree" && mkdir -p "$tree" && cd "$tree"
  tar -xf /usr/src/linux-source-6.1.tar.xz --strip-components=1
  patch -s -p1 <"$source/scripts/powermac/nvram-log.patch"
  export ARCH=powerpc CROSS_COMPILE=$triplet-
  make -s pmac32_defconfig
  scripts/kconfig/merge_config.sh -m .config "$source/scripts/powermac/kernel.config" >/dev/null
  make -s olddefconfig
  # A setting the fragment needs that the kernel's rules dropped would otherwise
  # show only as a guest that cannot reach the NVRAM or its console.
  local setting
  for setting in CONFIG_NVRAM=y CONFIG_SERIAL_PMACZILOG_CONSOLE=y CONFIG_BLK_DEV_INITRD=y \
    CONFIG_DEVTMPFS=y CONFIG_ADB_CUDA=y CONFIG_ADB_PMU=y; do
    grep -qx "$setting" .config || { echo "kernel configuration lacks $setting" >&2; exit 1; }
  done
  nice -n 5 make -s -j"$jobs" vmlinux
  mkdir -p "${kernel%/*}.new"
  "$triplet-strip" -o "${kernel%/*}.new/vmlinux" vmlinux
  cd / && rm -rf "$tree" "${kernel%/*}" && mv "${kernel%/*}.new" "${kernel%/*}"
)
if [[ ! -e $kernel ]]; then
  echo "Building the PowerMac kernel (key $kernel_key)"
  start=$SECONDS
  build_kernel
  echo "Kernel built in $((SECONDS - start)) s"
  find "$cache" -maxdepth 1 -name 'kernel-*' ! -name "kernel-$kernel_key" -exec rm -rf {} +
fi

# What keelwardctl's static link needs of the target: zlib, built from Debian's
# source package, and ICU's headers, which Debian ships identical for every
# architecture (libicu-dev is Multi-Arch: same), so the host's serve. keelwardctl
# calls nothing in ICU: its link gets an empty archive in ICU's place, and a
# future call into ICU fails that link instead of passing unnoticed.
sysroot=$cache/sysroot
sysroot_key=$(dpkg-query -W -f='${Version} ' libicu-dev zlib1g-dev)
build_sysroot() (
  rm -rf "$sysroot" "$cache/zlib" && mkdir -p "$sysroot/usr/include" "$sysroot/usr/lib" "$cache/zlib"
  cp -r /usr/include/unicode "$sysroot/usr/include/"
  local apt_dir=$cache/zlib/apt keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  : >"$apt_dir/status"
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main" >"$apt_dir/sources.list"
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main" \
    >>"$apt_dir/sources.list"
  local options=(-o Dir::State="$apt_dir" -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::State::status="$apt_dir/status" -o Dir::Cache="$apt_dir"
    -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  cd "$cache/zlib"
  apt-get "${options[@]}" update -qq
  apt-get "${options[@]}" source -qq --download-only zlib/bookworm >/dev/null
  # apt has checked the files against the archive's signed index.
  dpkg-source --no-check -x --skip-patches zlib_*.dsc source >/dev/null
  cd source
  CC=$triplet-gcc ./configure --static --prefix="$sysroot/usr" >/dev/null
  make -s -j"$jobs" install >/dev/null
  "$triplet-ar" rc "$sysroot/usr/lib/libicu-none.a"
  cd / && rm -rf "$cache/zlib"
  echo "$sysroot_key" >"$sysroot/.complete"
)
[[ $(cat "$sysroot/.complete" 2>/dev/null) == "$sysroot_key" ]] || build_sysroot

# keelwardctl, static: keyed on the sources it is built from and the compiler.
ctl_key=$(key_of <(find CMakeLists.txt cmake include base platform util app tool -type f | sort | xargs sha256sum) \
  <("$triplet-g++" --version) <(echo "$sysroot_key"))
keelwardctl=$cache/keelwardctl-$ctl_key/keelwardctl
if [[ ! -e $keelwardctl ]]; then
  echo "Building a static powerpc keelwardctl (key $ctl_key)"
  launchers=()
  if command -v ccache >/dev/null; then
    launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  ctl_build=$work/keelwardctl-build
  cmake -S . -B "$ctl_build" -G Ninja "${launchers[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/powerpc.cmake" -DKEELWARD_CROSS_SYSROOT="$sysroot" \
    -DKEELWARD_CROSS_RUN_ON_HOST=OFF -DKEELWARD_BUILD_TESTS=OFF -DKEELWARD_BUILD_APP=OFF \
    -DKEELWARD_WARNINGS_AS_ERRORS=ON -DCMAKE_EXE_LINKER_FLAGS=-static \
    -DZLIB_LIBRARY="$sysroot/usr/lib/libz.a" -DICU_UC_LIBRARY_RELEASE="$sysroot/usr/lib/libicu-none.a" \
    -DICU_I18N_LIBRARY_RELEASE="$sysroot/usr/lib/libicu-none.a" >/dev/null
  nice -n 5 cmake --build "$ctl_build" -j"$jobs" --target keelwardctl
  mkdir -p "${keelwardctl%/*}.new"
  "$triplet-strip" -o "${keelwardctl%/*}.new/keelwardctl" "$ctl_build/tool/keelwardctl"
  mv "${keelwardctl%/*}.new" "${keelwardctl%/*}"
  find "$cache" -maxdepth 1 -name 'keelwardctl-*' ! -name "keelwardctl-$ctl_key" -exec rm -rf {} +
fi
if "$triplet-readelf" -l "$keelwardctl" | grep -q INTERP; then
  echo "$keelwardctl is not a static program" >&2
  exit 1
fi

# The initramfs: our init and keelwardctl, nothing else.
root=$work/root
rm -rf "$root" && mkdir -p "$root"/{bin,dev,proc,sys,root,tmp}
"$triplet-gcc" -static -O2 -Wall -Wextra -Werror -o "$root/init" scripts/powermac/init.c
cp "$keelwardctl" "$root/bin/keelwardctl"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.cpio.gz"

# One machine in one qemu-system-ppc process, its serial port on a pair of pipes:
# the firmware's prompt and the guest's console. Everything it prints is shown
# with a "| " margin.
serial=$work/serial
qemu_pid=
start_machine() {
  local machine=$1
  log=$work/$machine.log
  mark=0
  rm -f "$serial.in" "$serial.out" "$log"
  mkfifo "$serial.in" "$serial.out"
  qemu-system-ppc -M "$machine" -m 256 -nographic -vga none -nic none -monitor none \
    -serial "pipe:$serial" -prom-env 'auto-boot?=false' \
    -kernel "$kernel" -initrd "$work/initramfs.cpio.gz" -append "console=ttyPZ0 quiet" </dev/null &
  qemu_pid=$!
  # Opened for reading too, so that neither open waits for the emulator.
  exec 3<>"$serial.in" 4<>"$serial.out"
  tee "$log" <&4 > >(sed -u 's/^/  | /') &
  echo_pid=$!
}
stop_machine() {
  if [[ -n $qemu_pid ]]; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    kill "$echo_pid" 2>/dev/null || true
    wait "$echo_pid" 2>/dev/null || true
  fi
  exec 3>&- 4>&-
  qemu_pid=
}
trap stop_machine EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# Waits until the console shows text after what was already consumed; the text
# between (the answer) is left in $answer.
wait_for() {
  local text=$1 limit=${2:-60} deadline found
  deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    if found=$(tail -c +$((mark + 1)) "$log" 2>/dev/null | grep -a -b -o -m1 -F -- "$text"); then
      answer=$(tail -c +$((mark + 1)) "$log" | head -c "$((${found%%:*} + ${#text}))")
      mark=$((mark + ${found%%:*} + ${#text}))
      return 0
    fi
    kill -0 "$qemu_pid" 2>/dev/null || fail "the emulator stopped before \"$text\" appeared"
    sleep 0.2
  done
  fail "no \"$text\" on the console within $limit s"
}
type_line() { printf '%s\r' "$1" >&3; }

# The firmware's security-mode at its prompt, in $mode ("" when it has none):
# OpenBIOS's printenv lists every variable of /options whatever it is asked.
firmware_mode() {
  wait_for "0 > "
  type_line "printenv security-mode"
  wait_for " ok"
  mode=$(sed -n 's/^security-mode *"\([^"]*\)".*/\1/p' <<<"$answer" | tr -d '\r')
}
# Boots the kernel from the prompt and runs one step of the guest's init.
run_step() {
  local step=$1
  type_line "boot"
  wait_for "keelward-init: ready, which step?" 120
  type_line "$step"
  wait_for "keelward-init: step $step done, " 300
  wait_for " failed"
  local failed=${answer% failed}
  echo "== guest step $step: $failed checks failed"
  [[ $failed == 0 ]] || fail "guest step $step: $failed checks failed"
  ! tail -c +1 "$log" | grep -aq "CHECK FAILED" || fail "a check failed on the console"
}

echo "== g3beige: firmware before the first boot"
start_machine g3beige
firmware_mode
echo "== the firmware's security-mode before: \"$mode\""
run_step first
wait_for "keelward-init: restarting"
echo "== g3beige: the guest restarted; the firmware again"
firmware_mode
echo "== the firmware's security-mode after keelwardctl's write: \"$mode\""
[[ $mode == command ]] || fail "the firmware reads security-mode \"$mode\", not \"command\""
run_step second
stop_machine

echo "== mac99: keelwardctl must refuse the NVRAM QEMU presents, and write nothing"
start_machine mac99
firmware_mode
echo "== the firmware's security-mode: \"$mode\""
run_step mac99
stop_machine
echo "The emulated PowerMac passed: the firmware read what keelwardctl wrote through the kernel's driver"
