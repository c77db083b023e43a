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

# Where headers live, and how they are included:
# - include/keelward/ holds the installed headers, exactly as they are installed
#   (base types, util/<area>/ as keelward/<area>/, the installed platform layers as
#   keelward/platform/<layer>/); everyone includes them as <keelward/...>;
# - every other header lives beside its sources and is included by its path from
#   the top of the tree ("base/Wipe.h", "platform/IOKit/...", "testsupport/..."), or
#   by its bare name from a file beside it;
# - <Name>Internal.h is shared by the files of one library (a platform layer, or the
#   utility library's areas) and its tests; <Name>TestSupport.h holds a layer's
#   switches and counters for tests. Neither is installed; scripts/check-layering.py
#   (the test "layering") holds who may include what.
set(KEELWARD_PUBLIC_INCLUDE_DIR "${PROJECT_SOURCE_DIR}/include")
set(KEELWARD_UTIL_AREAS text strings buffers memory checksums cfstrings probes)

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
# part from SOURCES (with its headers in include/keelward/platform/<Layer>/, installed,
# unless INTERNAL: then they stay beside the sources) and its test suite <layer>_tests from TESTS. LINK is handed to
# target_link_libraries as written (PUBLIC ... PRIVATE ...).
function(keelward_add_platform_layer layer)
  cmake_parse_arguments(ARG "INTERNAL" "" "SOURCES;TESTS;LINK" ${ARGN})
  set(internal "")
  if(ARG_INTERNAL)
    set(internal INTERNAL)
  endif()
  keelward_add_library_part(${layer} ${internal} SOURCES ${ARG_SOURCES})
  set(target ${${layer}_TARGET})
  target_link_libraries(${target} PUBLIC Keelward::Base ${ARG_LINK})
  string(TOLOWER "${layer}" lower)
  keelward_add_test_suite(${lower}_tests SOURCES ${ARG_TESTS} LIBRARIES ${target})
endfunction()

# keelward_add_util_area(<area> SOURCES ... TESTS ... [TEST_LINK ...])
# One area of the utility library in util/<area>/: its sources go into
# KeelwardUtilities, its headers are in include/keelward/<area>/, and its
# test suite <area>_tests is built from TESTS, linking TEST_LINK besides.
function(keelward_add_util_area area)
  cmake_parse_arguments(ARG "" "" "SOURCES;TESTS;TEST_LINK" ${ARGN})
  target_sources(KeelwardUtilities PRIVATE ${ARG_SOURCES})
  keelward_add_test_suite(${area}_tests SOURCES ${ARG_TESTS} LIBRARIES KeelwardUtilities ${ARG_TEST_LINK})
endfunction()
