# Run by CTest before the tests (a test include file): registers a GoogleTest
# program's cases as one CTest test per suite, each suite's cases run in one
# process (--gtest_filter=Suite.*). Cases named apart (soak-sized, long or
# serial ones) keep a CTest test of their own, left out of their suite's.
#
# Set by the program's include file (a change to it remakes the tests too):
#   ORV_GROUP_EXE      the test program
#   ORV_GROUP_OUT      the file the tests are written to (remade when the
#                      program or this script is newer)
#   ORV_GROUP_DIR      working directory of the tests
#   ORV_GROUP_LABEL    the layer's label
#   ORV_GROUP_ENV      an ENVIRONMENT_MODIFICATION value, or empty
#   ORV_GROUP_SOAK     cases labelled soak as well
#   ORV_GROUP_SERIAL   cases that run alone
#   ORV_GROUP_COSTS    seconds;name pairs: the COST of a long case (run
#                      apart) or of a whole suite (named without a case)
# A case named apart as Suite.Case stands for every value of a
# parameterised case too (Suite.Case/0, Suite.Case/1, ...).
# With ORV_GROUP_WRITE_ONLY (cmake -P, after the program's link) it only
# brings that file up to date; a listing that fails there is left to CTest,
# which says why.

# The first of `entries` that names the case `name` (itself, or every value
# of it when it is parameterised) in `out`, else empty.
function(orv_group_entry name entries out)
  foreach(entry IN LISTS entries)
    string(FIND "${name}" "${entry}/" at)
    if(name STREQUAL entry OR at EQUAL 0)
      set(${out} "${entry}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Names the next test `orv_t`: the suite's or case's own name, unless an
# earlier program (in CTest's fixed include order) took it, then
# "<program>/<name>". `orv_e` is its environment with its own data folder.
macro(orv_group_name name program env)
  if(DEFINED "orv_taken_${name}")
    set(orv_t "${program}/${name}")
  else()
    set(orv_t "${name}")
  endif()
  set("orv_taken_${orv_t}" 1)
  set(orv_e "${env}${orv_t}")
endmacro()

if(ORV_GROUP_WRITE_ONLY AND NOT EXISTS "${ORV_GROUP_EXE}")
  return()
endif()
if(NOT EXISTS "${ORV_GROUP_EXE}")
  get_filename_component(orv_missing "${ORV_GROUP_EXE}" NAME)
  add_test("${orv_missing}_NOT_BUILT" "${orv_missing}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${ORV_GROUP_OUT}" OR "${ORV_GROUP_EXE}" IS_NEWER_THAN "${ORV_GROUP_OUT}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${ORV_GROUP_OUT}"
   OR "${CMAKE_PARENT_LIST_FILE}" IS_NEWER_THAN "${ORV_GROUP_OUT}")
  execute_process(COMMAND "${ORV_GROUP_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${ORV_GROUP_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE orv_listing ERROR_VARIABLE orv_error RESULT_VARIABLE orv_rc)
  if(NOT orv_rc EQUAL 0 AND ORV_GROUP_WRITE_ONLY)
    return()
  elseif(NOT orv_rc EQUAL 0)
    message(FATAL_ERROR "${ORV_GROUP_EXE} --gtest_list_tests failed (${orv_rc}):\n${orv_error}")
  endif()

  # The COST of each named case or suite, looked up by its name.
  set(orv_costs ${ORV_GROUP_COSTS})
  set(orv_cost_names "")
  while(orv_costs)
    list(POP_FRONT orv_costs orv_seconds orv_a)
    list(APPEND orv_cost_names "${orv_a}")
    set("orv_cost_${orv_a}" ${orv_seconds})
  endwhile()
  set(orv_apart ${ORV_GROUP_SOAK} ${ORV_GROUP_SERIAL} ${orv_cost_names})

  # Only names matter: a parameter's printed value (after "  #") may hold
  # characters that CMake lists treat specially.
  string(REGEX REPLACE "  #[^\n]*" "" orv_listing "${orv_listing}")
  string(REGEX REPLACE "[][;\\\\\"$]" "_" orv_listing "${orv_listing}")
  string(REPLACE "\n" ";" orv_lines "${orv_listing}")

  set(orv_suites "")
  set(orv_suite "")
  foreach(orv_line IN LISTS orv_lines)
    if(orv_line MATCHES "^  ([^ ]+)$")
      if(orv_suite STREQUAL "")
        continue()
      endif()
      set(orv_name "${orv_suite}.${CMAKE_MATCH_1}")
      orv_group_entry("${orv_name}" "${orv_apart}" orv_a)
      if(orv_a)
        list(APPEND "orv_apart_${orv_suite}" "${orv_name}")
      else()
        math(EXPR "orv_count_${orv_suite}" "${orv_count_${orv_suite}} + 1")
      endif()
    elseif(orv_line MATCHES "^([^ ]+)\\.$")
      set(orv_suite "${CMAKE_MATCH_1}")
      # Every program's include runs in CTest's one scope: a suite of the
      # same name in an earlier program must not hide this one.
      list(FIND orv_suites "${orv_suite}" orv_at)
      if(orv_at EQUAL -1)
        list(APPEND orv_suites "${orv_suite}")
        set("orv_count_${orv_suite}" 0)
        set("orv_apart_${orv_suite}" "")
      endif()
    endif()
  endforeach()

  set(orv_common "LABELS [==[${ORV_GROUP_LABEL}]==] WORKING_DIRECTORY [==[${ORV_GROUP_DIR}]==]")
  # Each test keeps the per-user data the platform stores outside a runtime's
  # sandbox (the keychain, the device identity) in a folder of its own: tests
  # running side by side must not see each other's keychain items.
  set(orv_env "")
  if(ORV_GROUP_ENV)
    set(orv_env "${ORV_GROUP_ENV};")
  endif()
  set(orv_xdg "${ORV_GROUP_DIR}/xdg")
  get_filename_component(orv_program "${ORV_GROUP_EXE}" NAME)
  set(orv_script "")
  foreach(orv_suite IN LISTS orv_suites)
    # The suite's own test: its cases but those apart.
    if(orv_count_${orv_suite} GREATER 0)
      set(orv_filter "${orv_suite}.*")
      if(orv_apart_${orv_suite})
        list(JOIN "orv_apart_${orv_suite}" ":" orv_minus)
        string(APPEND orv_filter "-${orv_minus}")
      endif()
      # A case's own bound was 300 s; a suite's grows with its cases.
      math(EXPR orv_timeout "300 + 30 * ${orv_count_${orv_suite}}")
      if(orv_timeout GREATER 1800)
        set(orv_timeout 1800)
      endif()
      set(orv_props "${orv_common} TIMEOUT ${orv_timeout}")
      string(APPEND orv_props " ENVIRONMENT_MODIFICATION \"\${orv_e}\"")
      if(DEFINED "orv_cost_${orv_suite}")
        string(APPEND orv_props " COST ${orv_cost_${orv_suite}}")
      endif()
      string(APPEND orv_script
             "orv_group_name([==[${orv_suite}]==] [==[${orv_program}]==] [==[${orv_env}XDG_DATA_HOME=set:${orv_xdg}/]==])\n"
             "add_test(\"\${orv_t}\" [==[${ORV_GROUP_EXE}]==] [==[--gtest_filter=${orv_filter}]==])\n"
             "set_tests_properties(\"\${orv_t}\" PROPERTIES ${orv_props})\n")
    endif()
    foreach(orv_name IN LISTS "orv_apart_${orv_suite}")
      set(orv_props "${orv_common} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] TIMEOUT 300")
      string(APPEND orv_props " ENVIRONMENT_MODIFICATION \"\${orv_e}\"")
      orv_group_entry("${orv_name}" "${ORV_GROUP_SERIAL}" orv_a)
      if(orv_a)
        string(APPEND orv_props " RUN_SERIAL TRUE")
      endif()
      orv_group_entry("${orv_name}" "${ORV_GROUP_SOAK}" orv_a)
      if(orv_a)
        string(APPEND orv_props " LABELS [==[${ORV_GROUP_LABEL};soak]==] TIMEOUT 1800 RUN_SERIAL TRUE")
      endif()
      orv_group_entry("${orv_name}" "${orv_cost_names}" orv_a)
      if(orv_a)
        string(APPEND orv_props " COST ${orv_cost_${orv_a}}")
      endif()
      string(APPEND orv_script
             "orv_group_name([==[${orv_name}]==] [==[${orv_program}]==] [==[${orv_env}XDG_DATA_HOME=set:${orv_xdg}/]==])\n"
             "add_test(\"\${orv_t}\" [==[${ORV_GROUP_EXE}]==] [==[--gtest_filter=${orv_name}]==])\n"
             "set_tests_properties(\"\${orv_t}\" PROPERTIES ${orv_props})\n")
    endforeach()
  endforeach()
  file(WRITE "${ORV_GROUP_OUT}" "${orv_script}")
  # CTest includes every program in one scope: a later program's suite of
  # the same name must not take this one's cost.
  foreach(orv_a IN LISTS orv_cost_names)
    unset("orv_cost_${orv_a}")
  endforeach()
endif()
if(NOT ORV_GROUP_WRITE_ONLY)
  include("${ORV_GROUP_OUT}")
endif()
