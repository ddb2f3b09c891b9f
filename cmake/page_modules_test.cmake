# Test of the build's check for the page's npm-provided modules (page_modules.cmake), run by
# CTest as `cmake -DSOURCE_DIR=… -DWORK_DIR=… -P page_modules_test.cmake`. It lays out a
# checkout in WORK_DIR with the real list of modules, and configures a call of the check in a
# new CMake run: with one module missing the run must fail and name it and `npm ci`; with all
# of them there it must pass.
set(list_file ${SOURCE_DIR}/scripts/vendor-files.json)
file(READ ${list_file} files)
string(JSON count LENGTH "${files}")
math(EXPR last "${count} - 1")

file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${list_file} DESTINATION ${WORK_DIR}/scripts)
file(WRITE ${WORK_DIR}/check.cmake
  "include(${SOURCE_DIR}/cmake/page_modules.cmake)\nzelvor_require_page_modules(${WORK_DIR})\n")

function(run_check)
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK_DIR}/check.cmake
                  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  set(run_result ${result} PARENT_SCOPE)
  set(run_errors "${errors}" PARENT_SCOPE)
endfunction()

# Every module but the last one: the check fails and names the missing one, and only it.
foreach(index RANGE ${last})
  string(JSON target GET "${files}" ${index} 1)
  if(index LESS last)
    file(WRITE ${WORK_DIR}/web/src/vendor/${target} "")
  else()
    set(absent ${target})
  endif()
endforeach()
run_check()
if(run_result EQUAL 0)
  message(FATAL_ERROR "the check passed with web/src/vendor/${absent} missing")
endif()
string(REGEX REPLACE "[ \n]+" " " flat "${run_errors}")
if(NOT flat MATCHES "npm-provided modules are missing \\(web/src/vendor/${absent}\\)" OR NOT flat MATCHES "npm ci")
  message(FATAL_ERROR "the failure does not name the missing module and npm ci:\n${run_errors}")
endif()

# All of them there: the check passes.
file(WRITE ${WORK_DIR}/web/src/vendor/${absent} "")
run_check()
if(NOT run_result EQUAL 0)
  message(FATAL_ERROR "the check failed with every module there:\n${run_errors}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
