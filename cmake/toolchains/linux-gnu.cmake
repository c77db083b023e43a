# Shared part of the cross toolchains: Debian's cross compiler for
# KEELWARD_CROSS_TRIPLET, whose C and C++ libraries live in /usr/<triplet>, and a
# sysroot with the target's ICU, zlib and GoogleTest (scripts/cross-test.sh makes
# it). Programs name the cross C library's loader and folder, so they run in
# place on the host, natively or through qemu's binfmt_misc entry, with nothing
# installed for the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KEELWARD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KEELWARD_CROSS_TRIPLET}-g++)

set(KEELWARD_CROSS_SYSROOT "/var/cache/keelward/cross/${KEELWARD_CROSS_ARCH}/sysroot"
    CACHE PATH "The target's ICU, zlib and GoogleTest")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEELWARD_CROSS_SYSROOT)

# Appended to: a project may name roots of its own (an installed package's prefix).
list(APPEND CMAKE_FIND_ROOT_PATH "/usr/${KEELWARD_CROSS_TRIPLET}" "${KEELWARD_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Off for programs to copy to a machine of the target, which has its own loader.
option(KEELWARD_CROSS_RUN_ON_HOST "Programs run on this host, through the cross C library" ON)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEELWARD_CROSS_RUN_ON_HOST)
if(KEELWARD_CROSS_RUN_ON_HOST)
  # DT_RPATH rather than DT_RUNPATH: it also serves the libraries' own dependencies
  # (ICU's on the cross C++ library), which the loader would otherwise look for in
  # the host's folders.
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,--dynamic-linker=/usr/${KEELWARD_CROSS_TRIPLET}/lib/${KEELWARD_CROSS_LOADER} -Wl,-rpath,/usr/${KEELWARD_CROSS_TRIPLET}/lib -Wl,--disable-new-dtags")
endif()
