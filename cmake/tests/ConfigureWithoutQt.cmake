# cmake -P script: configure the project as if Qt 6 were not installed. The
# configuration must succeed, leave the window out and say so exactly once.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
                        -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DKEELWARD_BUILD_TESTS=OFF
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring without Qt 6 failed:\n${out}")
endif()
string(REGEX MATCHALL "the Keelward window is not built" notices "${out}")
list(LENGTH notices count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one message about the window, got ${count}:\n${out}")
endif()
if(EXISTS "${WORK_DIR}/app/window/CMakeFiles/Keelward.dir" OR NOT EXISTS "${WORK_DIR}/tool/CMakeFiles/keelwardctl.dir")
  message(FATAL_ERROR "without Qt 6 the build should hold keelwardctl and not the window")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
