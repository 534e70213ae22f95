# mtasetup_wine_cases(TARGET LABELS ... ENVIRONMENT ...): registers each case of a
# GoogleTest program of the Windows build as a CTest test of its own, named TARGET.Suite.Case.
#
# Under Wine a run's machine is its whole prefix (registry, services, drive C:), and the
# runner gives every run a fresh one; one run per case gives every case a fresh machine.
# The cases are listed (under Wine) when CTest starts, not during the build, and listed
# again only when the program has changed.
set(MTASETUP_WINE_CASES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/wine-cases-list.cmake)

function(mtasetup_wine_cases target)
  cmake_parse_arguments(W "" "" "LABELS;ENVIRONMENT" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(GENERATE OUTPUT "${base}_cases_include.cmake" CONTENT
"set(CASES_TARGET [==[${target}]==])
set(CASES_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(CASES_RUNNER [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])
set(CASES_LABELS [==[${W_LABELS}]==])
set(CASES_ENVIRONMENT [==[${W_ENVIRONMENT}]==])
set(CASES_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(CASES_FILE [==[${base}_cases.cmake]==])
include([==[${MTASETUP_WINE_CASES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_cases_include.cmake")
endfunction()
