# Installs the utility library and the platform layers it stands on as one library,
# libkeelward, with its headers under include/keelward/, the CMake package
# "Keelward" (target Keelward::Utilities) and the pkg-config file keelward.pc.
# The library is static, or shared (SONAME libkeelward.so.<major>) with the static
# archive beside it when BUILD_SHARED_LIBS is on.
#
# The project's own programs and tests link the static parts directly, internals
# and all. The installed library is linked from the same objects, compiled with
# hidden visibility: it exports what the installed headers declare and nothing
# else. Each installed header that declares anything wraps its namespace in
#   #pragma GCC visibility push(default) ... #pragma GCC visibility pop
# (the consumer test checks every one); *Internal.h and *TestSupport.h headers are
# not installed and stay hidden. The shared library's version script (keelward.map) keeps the
# standard library's template instantiations inside.
include(CMakePackageConfigHelpers)

set(KEELWARD_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Keelward")

get_property(keelward_parts GLOBAL PROPERTY KEELWARD_INSTALLED_TARGETS)
set_target_properties(${keelward_parts} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# keelward_add_installed_library(<target> STATIC|SHARED)
function(keelward_add_installed_library target type)
  add_library(${target} ${type})
  foreach(part IN LISTS keelward_parts)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${part}>)
  endforeach()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME keelward EXPORT_NAME Utilities LINKER_LANGUAGE CXX)
  target_include_directories(${target} INTERFACE
    "$<BUILD_INTERFACE:${KEELWARD_PUBLIC_INCLUDE_DIR}>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  target_compile_features(${target} INTERFACE cxx_std_20)
  # zlib.h comes with the umbrella header; the rest is the library's own business.
  target_link_libraries(${target} PUBLIC ZLIB::ZLIB PRIVATE ICU::uc ICU::i18n Threads::Threads ${KEELWARD_ATOMIC_LIBRARY})
endfunction()

# 64-bit atomics are a library's calls on some targets (32-bit PowerPC).
set(pc_atomic "")
if(KEELWARD_ATOMIC_LIBRARY)
  set(pc_atomic " -l${KEELWARD_ATOMIC_LIBRARY}")
endif()
if(BUILD_SHARED_LIBS)
  keelward_add_installed_library(keelward SHARED)
  set(version_script "${PROJECT_SOURCE_DIR}/cmake/keelward.map")
  set_target_properties(keelward PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                            LINK_DEPENDS "${version_script}")
  target_link_options(keelward PRIVATE "LINKER:--version-script=${version_script}")
  keelward_add_installed_library(keelward_static STATIC)
  install(TARGETS keelward_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  # pkg-config --static: what linking the archive takes beyond the shared library.
  set(KEELWARD_PC_REQUIRES "zlib")
  set(KEELWARD_PC_REQUIRES_PRIVATE "icu-uc icu-i18n")
  set(KEELWARD_PC_LIBS "-lkeelward")
  set(KEELWARD_PC_LIBS_PRIVATE "-pthread${pc_atomic}")
else()
  keelward_add_installed_library(keelward STATIC)
  set(KEELWARD_PC_REQUIRES "zlib icu-uc icu-i18n")
  set(KEELWARD_PC_REQUIRES_PRIVATE "")
  set(KEELWARD_PC_LIBS "-lkeelward -pthread${pc_atomic}")
  set(KEELWARD_PC_LIBS_PRIVATE "")
endif()

install(TARGETS keelward
        EXPORT KeelwardTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(DIRECTORY "${KEELWARD_PUBLIC_INCLUDE_DIR}/keelward"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

install(EXPORT KeelwardTargets
        NAMESPACE Keelward::
        DESTINATION ${KEELWARD_CMAKE_DIR}
        COMPONENT Development)

configure_package_config_file(cmake/KeelwardConfig.cmake.in
  "${PROJECT_BINARY_DIR}/KeelwardConfig.cmake"
  INSTALL_DESTINATION ${KEELWARD_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/KeelwardConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/KeelwardConfig.cmake" "${PROJECT_BINARY_DIR}/KeelwardConfigVersion.cmake"
        DESTINATION ${KEELWARD_CMAKE_DIR} COMPONENT Development)

# keelward.pc finds the prefix from its own folder (${pcfiledir}), so that the files
# work wherever they are installed: under another prefix than the configured one
# (cmake --install --prefix) or moved as a whole. Absolute install folders cannot
# move with the prefix and are named as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KEELWARD_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KEELWARD_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(KEELWARD_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(KEELWARD_PC_PREFIX "\${pcfiledir}/${pc_up}")
  set(KEELWARD_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(KEELWARD_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/keelward.pc.in "${PROJECT_BINARY_DIR}/keelward.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/keelward.pc"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
