# Run by CTest (see wine-cases.cmake): lists the cases of one GoogleTest program and
# registers each as a test. Every list value arrives whole in a bracket argument, so
# labels and environment entries keep their separators.

function(wine_cases_write)
  execute_process(COMMAND "${CASES_RUNNER}" "${CASES_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${CASES_WORKING_DIRECTORY}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                  TIMEOUT 300)
  if(NOT status EQUAL 0)
    # A test that fails visibly, rather than a program whose cases silently vanish.
    file(WRITE "${CASES_FILE}.new"
      "add_test([==[${CASES_TARGET}.list_cases]==] [==[${CASES_RUNNER}]==] "
      "[==[${CASES_PROGRAM}]==] --gtest_list_tests)\n"
      "set_tests_properties([==[${CASES_TARGET}.list_cases]==] PROPERTIES "
      "LABELS [==[${CASES_LABELS}]==])\n")
    file(RENAME "${CASES_FILE}.new" "${CASES_FILE}")
    return()
  endif()

  string(REPLACE "\r" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(suite "")
  foreach(line IN LISTS lines)
    # "Suite." (or "Prefix/Suite/0.  # TypeParam = ...") opens a suite; "  Case" (or
    # "  Case/1  # GetParam() = ...") names one of its cases.
    string(REGEX REPLACE "[ ]+#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      set(case "${CMAKE_MATCH_1}")
      if(suite MATCHES "(^|/)DISABLED_" OR case MATCHES "^DISABLED_")
        continue()
      endif()
      set(name "${CASES_TARGET}.${suite}.${case}")
      string(APPEND script
        "add_test([==[${name}]==] [==[${CASES_RUNNER}]==] [==[${CASES_PROGRAM}]==] "
        "[==[--gtest_filter=${suite}.${case}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES "
        "LABELS [==[${CASES_LABELS}]==] ENVIRONMENT [==[${CASES_ENVIRONMENT}]==] "
        "WORKING_DIRECTORY [==[${CASES_WORKING_DIRECTORY}]==] "
        "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endif()
  endforeach()
  file(WRITE "${CASES_FILE}.new" "${script}")
  file(RENAME "${CASES_FILE}.new" "${CASES_FILE}")
endfunction()

if(NOT EXISTS "${CASES_PROGRAM}")
  add_test([==[${CASES_TARGET}_NOT_BUILT]==] [==[${CASES_TARGET}_NOT_BUILT]==])
  return()
endif()
if(NOT EXISTS "${CASES_FILE}" OR NOT "${CASES_FILE}" IS_NEWER_THAN "${CASES_PROGRAM}")
  wine_cases_write()
endif()
include("${CASES_FILE}")
