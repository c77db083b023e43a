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

# Public headers live beside their sources (base/, util/<area>/, platform/<layer>/)
# and are installed under include/keelward/. The build tree mirrors that layout with
# links so that every source includes them the way a user of the installed library
# does: the headers of base/ and util/Utilities.h as <keelward/...>, util/<area>/ as
# <keelward/<area>/...>, platform/<layer>/ as <keelward/platform/<layer>/...>.
set(KEELWARD_INCLUDE_TREE "${PROJECT_BINARY_DIR}/include")
set(KEELWARD_BASE_HEADERS Base.h Endian.h)
set(KEELWARD_UTIL_AREAS text strings buffers memory checksums cfstrings probes)
set(KEELWARD_PLATFORM_LAYERS CoreFoundation IOKit MemoryManager Carbon)

function(keelward_make_include_tree)
  set(root "${KEELWARD_INCLUDE_TREE}/keelward")
  file(MAKE_DIRECTORY "${root}/platform")
  foreach(header IN LISTS KEELWARD_BASE_HEADERS)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/base/${header}" "${root}/${header}" SYMBOLIC)
  endforeach()
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/util/Utilities.h" "${root}/Utilities.h" SYMBOLIC)
  foreach(area IN LISTS KEELWARD_UTIL_AREAS)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/util/${area}" "${root}/${area}" SYMBOLIC)
  endforeach()
  foreach(layer IN LISTS KEELWARD_PLATFORM_LAYERS)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/platform/${layer}" "${root}/platform/${layer}" SYMBOLIC)
  endforeach()
endfunction()

# keelward_add_test_suite(<name> SOURCES ... [LIBRARIES ...])
# One GoogleTest executable, linked with the shared test support
# (testsupport/); each test case becomes a CTest test.
function(keelward_add_test_suite name)
  if(NOT KEELWARD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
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
  string(TOLOWER "${layer}" lower)
  keelward_add_test_suite(${lower}_tests SOURCES ${ARG_TESTS} LIBRARIES ${target})
endfunction()

# keelward_add_util_area(<area> SOURCES ... TESTS ... [TEST_LINK ...])
# One area of the utility library in util/<area>/: its sources go into
# KeelwardUtilities, its headers are installed under keelward/<area>/, and its
# test suite <area>_tests is built from TESTS, linking TEST_LINK besides.
function(keelward_add_util_area area)
  cmake_parse_arguments(ARG "" "" "SOURCES;TESTS;TEST_LINK" ${ARGN})
  target_sources(KeelwardUtilities PRIVATE ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY KEELWARD_INSTALLED_HEADER_DIRS "util/${area}")
  keelward_add_test_suite(${area}_tests SOURCES ${ARG_TESTS} LIBRARIES KeelwardUtilities ${ARG_TEST_LINK})
endfunction()
