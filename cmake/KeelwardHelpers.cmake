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

# Public headers live beside their sources (util/<area>/, platform/<layer>/) and are
# installed under include/keelward/. The build tree mirrors that layout with links
# so that every source includes them the way a user of the installed library does.
set(KEELWARD_INCLUDE_TREE "${PROJECT_BINARY_DIR}/include")
set(KEELWARD_UTIL_AREAS text strings buffers memory checksums cfstrings probes)
set(KEELWARD_PLATFORM_LAYERS CoreFoundation IOKit MemoryManager Carbon)

function(keelward_make_include_tree)
  set(root "${KEELWARD_INCLUDE_TREE}/keelward")
  file(MAKE_DIRECTORY "${root}/platform")
  foreach(header Base.h Endian.h Utilities.h)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/util/${header}" "${root}/${header}" SYMBOLIC)
  endforeach()
  foreach(area IN LISTS KEELWARD_UTIL_AREAS)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/util/${area}" "${root}/${area}" SYMBOLIC)
  endforeach()
  foreach(layer IN LISTS KEELWARD_PLATFORM_LAYERS)
    if(EXISTS "${PROJECT_SOURCE_DIR}/platform/${layer}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/platform/${layer}" "${root}/platform/${layer}" SYMBOLIC)
    endif()
  endforeach()
endfunction()

# keelward_add_test_suite(<name> SOURCES ... [LIBRARIES ...])
# One GoogleTest executable; each test case becomes a CTest test.
function(keelward_add_test_suite name)
  if(NOT KEELWARD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${name}")
endfunction()

# keelward_add_platform_layer(<Layer> [LINK ...])
# A platform stand-in that goes into the installed library: the static library
# Keelward<Layer> (Keelward::<Layer>) from platform/<Layer>/*.cpp, its headers
# installed under keelward/platform/<Layer>/, and its test suite from tests/*.cpp.
# LINK names what it links privately.
function(keelward_add_platform_layer layer)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  set(target Keelward${layer})
  string(TOLOWER "${layer}" lower)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${target} STATIC ${sources})
  add_library(Keelward::${layer} ALIAS ${target})
  target_include_directories(${target} PUBLIC "${KEELWARD_INCLUDE_TREE}")
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  set_property(GLOBAL APPEND PROPERTY KEELWARD_INSTALLED_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY KEELWARD_INSTALLED_HEADER_DIRS "platform/${layer}")

  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(test_sources)
    keelward_add_test_suite(${lower}_tests SOURCES ${test_sources} LIBRARIES ${target})
  endif()
endfunction()
