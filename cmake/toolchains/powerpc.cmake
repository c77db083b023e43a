# 32-bit big-endian PowerPC, the PowerPC Macintosh; programs run under qemu-ppc.
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(KEELWARD_CROSS_ARCH powerpc)
set(KEELWARD_CROSS_TRIPLET powerpc-linux-gnu)
set(KEELWARD_CROSS_LOADER ld.so.1)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc-static)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake")
