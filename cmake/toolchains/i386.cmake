# 32-bit little-endian x86; programs run natively on an x86-64 host.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KEELWARD_CROSS_ARCH i386)
set(KEELWARD_CROSS_TRIPLET i686-linux-gnu)
set(KEELWARD_CROSS_LOADER ld-linux.so.2)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake")
