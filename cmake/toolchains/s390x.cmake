# 64-bit big-endian s390x; programs run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KEELWARD_CROSS_ARCH s390x)
set(KEELWARD_CROSS_TRIPLET s390x-linux-gnu)
set(KEELWARD_CROSS_LOADER ld64.so.1)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake")
