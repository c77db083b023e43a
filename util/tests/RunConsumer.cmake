# cmake -P script: install the library's files under a second prefix, not the one
# the build was configured with (as a user installing into their own folder does),
# check the installed headers and library, then build and run the consumer program
# through the CMake package and through pkg-config, neither told where the build
# meant to install. Install folders given as absolute paths cannot move with the
# prefix; those are staged under DESTDIR as a package build does, and pkg-config is
# pointed at the staging folder as a sysroot.
file(REMOVE_RECURSE "${WORK_DIR}")
if(IS_ABSOLUTE "${INSTALL_LIBDIR}" OR IS_ABSOLUTE "${INSTALL_INCLUDEDIR}")
  set(prefix "${WORK_DIR}/stage${INSTALL_PREFIX}")
  set(libdir "${WORK_DIR}/stage${INSTALL_LIBDIR}")
  set(includedir "${WORK_DIR}/stage${INSTALL_INCLUDEDIR}")
  set(install_env "DESTDIR=${WORK_DIR}/stage")
  set(install_prefix)
  set(pkg_config_sysroot "PKG_CONFIG_SYSROOT_DIR=${WORK_DIR}/stage")
else()
  set(prefix "${WORK_DIR}/second-prefix")
  set(libdir "${prefix}/${INSTALL_LIBDIR}")
  set(includedir "${prefix}/${INSTALL_INCLUDEDIR}")
  set(install_env)
  set(install_prefix --prefix "${prefix}")
  set(pkg_config_sysroot)
endif()
# Where the programs find the shared library, as the dynamic loader would in libdir.
set(run_env "LD_LIBRARY_PATH=${libdir}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_consumer_runs program)
  run(${CMAKE_COMMAND} -E env ${run_env} "${program}")
  if(NOT run_output MATCHES "keelward consumer ok")
    message(FATAL_ERROR "unexpected output of ${program}: ${run_output}")
  endif()
endfunction()

# readelf -d: the shared libraries <file> needs, and its own SONAME.
function(dynamic_section file)
  run(readelf -d "${file}")
  set(dynamic_section "${run_output}" PARENT_SCOPE)
endfunction()

foreach(component Library Development)
  run(${CMAKE_COMMAND} -E env ${install_env} ${CMAKE_COMMAND} --install "${BUILD_DIR}" ${install_prefix}
      --component ${component})
endforeach()

# A header that declares anything without exporting it hides it from a shared
# library's users.
file(GLOB_RECURSE headers "${includedir}/keelward/*.h")
if(NOT headers)
  message(FATAL_ERROR "no header installed under ${includedir}/keelward")
endif()
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  if(text MATCHES "\nnamespace keelward" AND NOT text MATCHES "#pragma GCC visibility push\\(default\\)")
    message(FATAL_ERROR "${header} declares its namespace without exporting it")
  endif()
endforeach()

# Through the CMake package. A cross build's consumer uses the same toolchain; its
# packages are looked for under the toolchain's roots only, so the installed
# prefix becomes one of them.
set(cross)
if(TOOLCHAIN_FILE)
  set(cross "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-DKEELWARD_CROSS_SYSROOT=${CROSS_SYSROOT}"
            "-DCMAKE_FIND_ROOT_PATH=${prefix}")
endif()
run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/build" -G "${GENERATOR}" ${cross}
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
expect_consumer_runs("${WORK_DIR}/build/consumer")

# pkg-config here knows the host's libraries only.
if(TOOLCHAIN_FILE)
  return()
endif()

# Through pkg-config: keelward.pc finds the prefix it was installed under.
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
set(pkg_config ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${libdir}/pkgconfig" ${pkg_config_sysroot} "${PKG_CONFIG}")
run(${pkg_config} --variable=includedir keelward)
string(STRIP "${run_output}" pc_includedir)
file(REAL_PATH "${pc_includedir}" pc_includedir)
file(REAL_PATH "${includedir}" real_includedir)
if(NOT pkg_config_sysroot AND NOT pc_includedir STREQUAL real_includedir)
  message(FATAL_ERROR "keelward.pc names ${pc_includedir} as its headers' folder, not ${real_includedir}")
endif()
run(${pkg_config} --cflags --libs keelward)
separate_arguments(pkg_flags UNIX_COMMAND "${run_output}")
set(pkg_consumer "${WORK_DIR}/consumer-pkg-config")
run("${CXX_COMPILER}" ${cxx_flags} -std=c++20 "${CONSUMER_SOURCE}/main.cpp" -o "${pkg_consumer}"
    ${pkg_flags} ${linker_flags})
expect_consumer_runs("${pkg_consumer}")

if(SHARED)
  dynamic_section("${libdir}/libkeelward.so")
  if(NOT dynamic_section MATCHES "Library soname: \\[${SONAME}\\]")
    message(FATAL_ERROR "libkeelward.so is not named ${SONAME}:\n${dynamic_section}")
  endif()
  foreach(consumer "${WORK_DIR}/build/consumer" "${pkg_consumer}")
    dynamic_section("${consumer}")
    if(NOT dynamic_section MATCHES "Shared library: \\[${SONAME}\\]")
      message(FATAL_ERROR "${consumer} does not use ${SONAME}:\n${dynamic_section}")
    endif()
  endforeach()

  # Only the installed headers' declarations are exported: nothing outside the
  # library's namespace (but its version node), nothing of the internals, such
  # as the base of the CoreFoundation stand-in's objects.
  run(nm -D -C --defined-only "${libdir}/libkeelward.so")
  string(REGEX MATCHALL "[^\n]+" symbols "${run_output}")
  foreach(symbol IN LISTS symbols)
    if(NOT symbol MATCHES "^[0-9a-f]+ ([A-Za-z] ([a-z ]+ for )?keelward::|A KEELWARD_[0-9]+$)")
      message(FATAL_ERROR "libkeelward.so exports a symbol outside the public API: ${symbol}")
    endif()
  endforeach()
  if(NOT run_output MATCHES " keelward::CRC32\\(" OR run_output MATCHES "keelward::CFRuntimeObject::")
    message(FATAL_ERROR "libkeelward.so should export the public API and hide the internals:\n${run_output}")
  endif()

  # The static archive beside it links on its own with what pkg-config --static adds.
  run(${pkg_config} --cflags --libs --static keelward)
  string(REPLACE "-lkeelward" "${libdir}/libkeelward.a" static_flags "${run_output}")
  separate_arguments(static_flags UNIX_COMMAND "${static_flags}")
  set(static_consumer "${WORK_DIR}/consumer-static")
  run("${CXX_COMPILER}" ${cxx_flags} -std=c++20 "${CONSUMER_SOURCE}/main.cpp" -o "${static_consumer}"
      ${static_flags} ${linker_flags})
  dynamic_section("${static_consumer}")
  if(dynamic_section MATCHES "libkeelward")
    message(FATAL_ERROR "the consumer linked against the archive still needs the shared library")
  endif()
  expect_consumer_runs("${static_consumer}")
endif()
