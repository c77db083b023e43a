# Shared build helpers.

# keelward_set_target_warnings(<directory>)
# Puts the project's warning flags on every target built in <directory> and below,
# as a property of each target rather than of the directory: whatever else is
# built beside them (a parent project, the consumer test's projects) keeps its own
# flags. Call it once, after every target exists. Warnings stop the build only
# with KEELWARD_WARNINGS_AS_ERRORS.
function(keelward_set_target_warnings directory)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wimplicit-fallthrough -Wformat=2
                                               $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
      set_property(TARGET ${target} PROPERTY COMPILE_WARNING_AS_ERROR ${KEELWARD_WARNINGS_AS_ERRORS})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    keelward_set_target_warnings("${subdirectory}")
  endforeach()
endfunction()

# Sets KEELWARD_ATOMIC_LIBRARY to what a target using 64-bit std::atomic links:
# libatomic where those operations are library calls (32-bit PowerPC), else nothing.
function(keelward_find_atomic_library)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles([=[
    #include <atomic>
    #include <cstdint>
    std::atomic<std::uint64_t> value;
    int main() { return static_cast<int>(value.fetch_add(1)); }
  ]=] KEELWARD_ATOMICS_BUILT_IN)
  if(KEELWARD_ATOMICS_BUILT_IN)
    set(KEELWARD_ATOMIC_LIBRARY "" PARENT_SCOPE)
  else()
    set(KEELWARD_ATOMIC_LIBRARY atomic PARENT_SCOPE)
  endif()
endfunction()

# Headers live beside their sources (base/, util/<area>/, platform/<layer>/), and
# their names say who may include them:
# - <Name>Internal.h is shared by the files of one target (a platform layer, or the
#   utility library's areas) and that target's tests, and by nothing else;
# - <Name>TestSupport.h holds a layer's switches and counters for tests: the
#   layer's own files and every test target see it (through keelward_test_support);
# - every other header is public: every target sees it, and the installed library
#   ships those of base/ (but Wipe.h), util/<area>/ and its platform layers.
# Each kind is a tree of links to single files, included the way a user of the
# installed library includes public headers: base/ and util/Utilities.h as
# <keelward/...>, util/<area>/ as <keelward/<area>/...>, platform/<layer>/ as
# <keelward/platform/<layer>/...>. A header that is in no tree a target sees does
# not compile there.
set(KEELWARD_INCLUDE_TREE "${PROJECT_BINARY_DIR}/include")
set(KEELWARD_TEST_INCLUDE_TREE "${PROJECT_BINARY_DIR}/test-include")
set(KEELWARD_PRIVATE_INCLUDE_TREES "${PROJECT_BINARY_DIR}/private-include")
set(KEELWARD_BASE_HEADERS Base.h Endian.h)
# Public to the project's own files and programs, not installed.
set(KEELWARD_BASE_PROJECT_HEADERS Wipe.h)
set(KEELWARD_UTIL_AREAS text strings buffers memory checksums cfstrings probes)
set(KEELWARD_PLATFORM_LAYERS CoreFoundation IOKit Firmware MemoryManager Carbon)

# keelward_headers(<folder> PUBLIC|INTERNAL|TEST_SUPPORT <variable>)
# The headers of one kind in <folder> (relative to the source tree, its tests/
# left out), as paths relative to the source tree.
function(keelward_headers folder kind variable)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  if(kind STREQUAL "INTERNAL")
    list(FILTER headers INCLUDE REGEX "Internal\\.h$")
  elseif(kind STREQUAL "TEST_SUPPORT")
    list(FILTER headers INCLUDE REGEX "TestSupport\\.h$")
  else()
    list(FILTER headers EXCLUDE REGEX "(Internal|TestSupport)\\.h$")
  endif()
  set(${variable} ${headers} PARENT_SCOPE)
endfunction()

# Where the headers of <folder> are included from: util/<area> -> keelward/<area>,
# platform/<layer> -> keelward/platform/<layer>.
function(keelward_header_destination folder variable)
  string(REGEX REPLACE "^util/" "" destination "${folder}")
  set(${variable} "keelward/${destination}" PARENT_SCOPE)
endfunction()

# Links the headers of one kind of <folder> into the tree at <root>.
function(keelward_link_headers root folder kind)
  keelward_headers("${folder}" ${kind} headers)
  if(NOT headers)
    return()
  endif()
  keelward_header_destination("${folder}" destination)
  file(MAKE_DIRECTORY "${root}/${destination}")
  foreach(header IN LISTS headers)
    get_filename_component(name "${header}" NAME)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${header}" "${root}/${destination}/${name}" SYMBOLIC)
  endforeach()
endfunction()

# Lays out the public and test-support trees anew (a header renamed or removed
# leaves no link behind); each folder's private tree is laid by its helper below.
function(keelward_make_include_tree)
  file(REMOVE_RECURSE "${KEELWARD_INCLUDE_TREE}" "${KEELWARD_TEST_INCLUDE_TREE}" "${KEELWARD_PRIVATE_INCLUDE_TREES}")
  set(root "${KEELWARD_INCLUDE_TREE}/keelward")
  file(MAKE_DIRECTORY "${root}")
  foreach(header IN LISTS KEELWARD_BASE_HEADERS KEELWARD_BASE_PROJECT_HEADERS)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/base/${header}" "${root}/${header}" SYMBOLIC)
  endforeach()
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/util/Utilities.h" "${root}/Utilities.h" SYMBOLIC)
  foreach(area IN LISTS KEELWARD_UTIL_AREAS)
    keelward_link_headers("${KEELWARD_INCLUDE_TREE}" "util/${area}" PUBLIC)
  endforeach()
  foreach(layer IN LISTS KEELWARD_PLATFORM_LAYERS)
    keelward_link_headers("${KEELWARD_INCLUDE_TREE}" "platform/${layer}" PUBLIC)
    keelward_link_headers("${KEELWARD_TEST_INCLUDE_TREE}" "platform/${layer}" TEST_SUPPORT)
  endforeach()
endfunction()

# keelward_use_private_headers(<folder> <target>...)
# Lets each target include the *Internal.h and *TestSupport.h headers of <folder>.
function(keelward_use_private_headers folder)
  set(root "${KEELWARD_PRIVATE_INCLUDE_TREES}/${folder}")
  keelward_link_headers("${root}" "${folder}" INTERNAL)
  keelward_link_headers("${root}" "${folder}" TEST_SUPPORT)
  if(EXISTS "${root}")
    foreach(target IN LISTS ARGN)
      target_include_directories(${target} PRIVATE "${root}")
    endforeach()
  endif()
endfunction()

# keelward_add_test_suite(<name> SOURCES ... [LIBRARIES ...] [PRIVATE_HEADERS <folder>])
# One GoogleTest executable, linked with the shared test support
# (testsupport/); each test case becomes a CTest test. The suite of a platform
# layer or library area sees that folder's private headers.
function(keelward_add_test_suite name)
  if(NOT KEELWARD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "PRIVATE_HEADERS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_PRIVATE_HEADERS)
    keelward_use_private_headers("${ARG_PRIVATE_HEADERS}" ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} keelward_test_support GTest::gtest GTest::gtest_main
                                         GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${name}")
endfunction()

# keelward_add_library_part(<Part> SOURCES ... [INTERNAL])
# A static library of the project named by the rule in the top CMakeLists.txt:
# Keelward<Part> with the alias Keelward::<Part> when its objects go into the
# installed library, keelward_<part> (lower case) when INTERNAL, that is when only
# the project's own programs and tests link it. Sets <Part>_TARGET in the caller's
# scope to the target's name.
function(keelward_add_library_part part)
  cmake_parse_arguments(ARG "INTERNAL" "" "SOURCES" ${ARGN})
  if(ARG_INTERNAL)
    string(TOLOWER "keelward_${part}" target)
  else()
    set(target Keelward${part})
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  if(NOT ARG_INTERNAL)
    add_library(Keelward::${part} ALIAS ${target})
    set_property(GLOBAL APPEND PROPERTY KEELWARD_INSTALLED_TARGETS ${target})
  endif()
  set(${part}_TARGET ${target} PARENT_SCOPE)
endfunction()

# keelward_add_platform_layer(<Layer> [INTERNAL] SOURCES ... TESTS ... [LINK ...])
# A platform stand-in in platform/<Layer>/, standing on the base layer: a library
# part from SOURCES (with its headers installed under keelward/platform/<Layer>/
# unless INTERNAL) and its test suite <layer>_tests from TESTS. LINK is handed to
# target_link_libraries as written (PUBLIC ... PRIVATE ...).
function(keelward_add_platform_layer layer)
  cmake_parse_arguments(ARG "INTERNAL" "" "SOURCES;TESTS;LINK" ${ARGN})
  set(internal "")
  if(ARG_INTERNAL)
    set(internal INTERNAL)
  else()
    set_property(GLOBAL APPEND PROPERTY KEELWARD_INSTALLED_HEADER_DIRS "platform/${layer}")
  endif()
  keelward_add_library_part(${layer} ${internal} SOURCES ${ARG_SOURCES})
  set(target ${${layer}_TARGET})
  target_link_libraries(${target} PUBLIC Keelward::Base ${ARG_LINK})
  keelward_use_private_headers("platform/${layer}" ${target})
  string(TOLOWER "${layer}" lower)
  keelward_add_test_suite(${lower}_tests SOURCES ${ARG_TESTS} LIBRARIES ${target} PRIVATE_HEADERS "platform/${layer}")
endfunction()

# keelward_add_util_area(<area> SOURCES ... TESTS ... [TEST_LINK ...])
# One area of the utility library in util/<area>/: its sources go into
# KeelwardUtilities, its headers are installed under keelward/<area>/, and its
# test suite <area>_tests is built from TESTS, linking TEST_LINK besides.
function(keelward_add_util_area area)
  cmake_parse_arguments(ARG "" "" "SOURCES;TESTS;TEST_LINK" ${ARGN})
  target_sources(KeelwardUtilities PRIVATE ${ARG_SOURCES})
  keelward_use_private_headers("util/${area}" KeelwardUtilities)
  set_property(GLOBAL APPEND PROPERTY KEELWARD_INSTALLED_HEADER_DIRS "util/${area}")
  keelward_add_test_suite(${area}_tests SOURCES ${ARG_TESTS} LIBRARIES KeelwardUtilities ${ARG_TEST_LINK}
                          PRIVATE_HEADERS "util/${area}")
endfunction()
