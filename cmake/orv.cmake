# Build helpers. A layer is one library (orv_<layer>) made of component
# libraries (orv_<layer>_<component>), one per source folder, so that a test of
# one component builds only what that component needs. Sources are globbed:
# adding a file to a component folder needs no edit here.

# Include root of the libraries: src/ in the build tree, the one include
# folder of the installed headers (cmake/install.cmake) in an installed one.
set(ORV_INSTALL_INCLUDEDIR include/orvanta)
set(ORV_INCLUDE_DIRS $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src> $<INSTALL_INTERFACE:${ORV_INSTALL_INCLUDEDIR}>)

# orv_unity_lib(<target>): most library sources are small beside the headers
# they parse; compiled ORV_UNITY_LIBS to a unit, each header is parsed once
# per unit, not once per source. File-local names must then differ across a
# library's sources.
function(orv_unity_lib target)
  set_property(GLOBAL APPEND PROPERTY ORV_BATCHED_TARGETS ${target})
  if(ORV_UNITY_LIBS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORV_UNITY_LIBS})
  endif()
endfunction()

# orv_component(<layer> <component> [DEPS targets...])
#   Sources: src/<layer>/<component>/**.cpp. Include root: src/.
#   DEPS: the components whose headers it includes, and outside libraries.
function(orv_component layer comp)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(target orv_${layer}_${comp})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${layer}/${comp}/*.cpp
       ${PROJECT_SOURCE_DIR}/src/${layer}/${comp}/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${ORV_INCLUDE_DIRS})
    # DEPS point down: to lower layers, and inside the layer to components
    # that do not depend back on this one (scripts/check_layers).
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    # The tunnel logger's module word of this component's lines (TLOG).
    target_compile_definitions(${target} PRIVATE ORV_LOG_MODULE="${layer}_${comp}")
    orv_unity_lib(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${ORV_INCLUDE_DIRS})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORV_${layer}_COMPONENTS ${target})
endfunction()

# orv_layer(<layer>): the layer's library, every component of it.
function(orv_layer layer)
  get_property(comps GLOBAL PROPERTY ORV_${layer}_COMPONENTS)
  add_library(orv_${layer} INTERFACE)
  target_link_libraries(orv_${layer} INTERFACE ${comps})
  # The public headers are C++20: an application linking a layer compiles so.
  target_compile_features(orv_${layer} INTERFACE cxx_std_20)
endfunction()

# orv_soak_tests(<folder below tests/> <Suite.Test>...): cases sized for a soak
# run (e.g. 100 MB through the stack) get the CTest label `soak`, so a quick
# run can leave them out with `ctest -LE soak`, a time-out of 1800 s instead
# of 300, and RUN_SERIAL: no other test shares the machine with them. Call
# once per folder, before orv_test_dirs.
function(orv_soak_tests folder)
  string(REPLACE "/" "_" name ${folder})
  set_property(GLOBAL PROPERTY ORV_SOAK_${name} "${ARGN}")
endfunction()

# orv_serial_tests(<folder below tests/> <Suite.Test>...): cases that run
# alone, for a sign-in whose time-outs a full parallel suite overruns.
function(orv_serial_tests folder)
  string(REPLACE "/" "_" name ${folder})
  set_property(GLOBAL APPEND PROPERTY ORV_SERIAL_${name} ${ARGN})
endfunction()

# orv_test_costs(<folder below tests/> <seconds> <[Prefix/]Suite[.Test]>...): cases that
# take long (real-time windows, soak sizes) run apart from their suite with the
# CTest COST of their measured seconds (every value of a parameterised one);
# a suite named alone gets the COST of its cases together. CTest starts
# costly tests first; a run without timings of its own (a clean clone, CI)
# would otherwise start them in declaration order, and the last long ones
# would run alone at the end. Call before orv_test_dirs.
function(orv_test_costs folder seconds)
  string(REPLACE "/" "_" name ${folder})
  foreach(t ${ARGN})
    set_property(GLOBAL APPEND PROPERTY ORV_COST_${name} "${seconds}" "${t}")
  endforeach()
endfunction()

# orv_test_code(<target>): compile options of the tests' own code
# (ORV_TEST_COMPILE_OPTIONS, e.g. -O0: GoogleTest's macros make these sources
# slow to optimise, while the code under test keeps the build type's flags).
function(orv_test_code target)
  if(ORV_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${ORV_TEST_COMPILE_OPTIONS})
  endif()
  # UBSan's checks at every member access (null, alignment, dynamic type)
  # doubled the compile time of the tests' unoptimised sources; the code
  # under test keeps them, and a null access in a test still stops it.
  # AddressSanitizer's poisoning of each local at its scope's ends cost a
  # tenth of their compile time more; it stays on for the code under test.
  if(ORV_SANITIZE STREQUAL "asan-ubsan")
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr,null,alignment
                           -fno-sanitize-address-use-after-scope)
  endif()
endfunction()

# Headers nearly every test source parses; one precompiled copy serves every
# test program (ORV_PCH).
set(ORV_TEST_PCH_HEADERS
    <gtest/gtest.h> <string> <vector> <cstring> <cstdlib> <thread> <atomic> <mutex>
    <chrono> <functional> <memory> <sstream> <fstream> <filesystem> <map>)

# orv_test_dirs(<root>): one GoogleTest executable per folder under <root>
# that holds *_test.cpp files; tests/<layer>/<component>/ links
# orv_<layer>_<component> when that target exists, else orv_<layer>.
function(orv_test_dirs root)
  # The precompiled header belongs to a program of its own, compiled with
  # the flags every test program shares: GCC refuses a header made under a
  # macro the using program defines differently (ORV_TEST_DATA_DIR).
  if(ORV_PCH)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/orv_test_pch.cpp CONTENT "int main() { return 0; }\n")
    add_executable(orv_test_pch ${CMAKE_CURRENT_BINARY_DIR}/orv_test_pch.cpp)
    target_include_directories(orv_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(orv_test_pch PRIVATE GTest::gmock GTest::gtest)
    target_compile_definitions(orv_test_pch PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    orv_test_code(orv_test_pch)
    target_precompile_headers(orv_test_pch PRIVATE ${ORV_TEST_PCH_HEADERS})
  endif()
  # The leak checker's suppressions (scripts/lsan.supp) built into every
  # AddressSanitizer test program, so that one run by hand reports as under
  # CTest, whose environment names the file.
  set(lsan_defaults "")
  if(ORV_SANITIZE STREQUAL "asan-ubsan")
    set(lsan_defaults ${CMAKE_CURRENT_BINARY_DIR}/lsan_default_suppressions.cpp)
    file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/lsan.supp lsan_lines REGEX "^leak:")
    set(lsan_c "")
    foreach(l ${lsan_lines})
      string(APPEND lsan_c "      \"${l}\\n\"\n")
    endforeach()
    file(CONFIGURE OUTPUT ${lsan_defaults} CONTENT
         "// Made by cmake/orv.cmake from scripts/lsan.supp.\nextern \"C\" const char* __lsan_default_suppressions() {\n  return\n${lsan_c}      \"\";\n}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/lsan.supp)
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${root}/*_test.cpp)
  set(dirs "")
  foreach(f ${files})
    get_filename_component(d ${f} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d ${dirs})
    file(RELATIVE_PATH rel ${root} ${d})
    string(REPLACE "/" "_" name ${rel})
    string(REPLACE "/" ";" parts ${rel})
    list(GET parts 0 layer)
    set(lib orv_${layer})
    if(NOT TARGET ${lib})
      continue()  # support code and the test gateway are not GoogleTest folders
    endif()
    list(LENGTH parts n)
    if(n GREATER 1)
      list(GET parts 1 comp)
      if(TARGET orv_${layer}_${comp})
        set(lib orv_${layer}_${comp})
      endif()
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp)
    add_executable(test_${name} ${srcs} ${lsan_defaults})
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(test_${name} PRIVATE orv_testsupport ${lib} GTest::gmock GTest::gtest_main)
    # The engine's test world (tests/mdm/support/) installs the app shell's
    # hooks, a layer above, and starts the engine through its start-up.
    if(layer STREQUAL "mdm" AND TARGET orv_app_shell)
      target_link_libraries(test_${name} PRIVATE orv_app_shell orv_mdm_startup)
    endif()
    target_compile_definitions(test_${name} PRIVATE
      ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORV_TEST_DATA_DIR="${d}")
    orv_test_code(test_${name})
    set_property(GLOBAL APPEND PROPERTY ORV_BATCHED_TARGETS test_${name})
    # CTest starts a test program once per case, thousands of times: as a
    # position-independent program each start first applies its ~800,000
    # relocations (the sanitizers' global records), half a start's time.
    # ThreadSanitizer keeps the default layout it expects.
    if(NOT ORV_SANITIZE STREQUAL "tsan")
      target_link_options(test_${name} PRIVATE -no-pie)
    endif()
    if(ORV_UNITY_TESTS)
      # A folder's sources compiled a few at a time in one unit: the shared
      # headers are parsed and their templates instantiated once per batch.
      set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORV_UNITY_TESTS})
      # A fixture in a file's anonymous namespace is the file's own even
      # when the file is compiled inside a unit: GCC's header warning does
      # not apply.
      target_compile_options(test_${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    if(ORV_PCH)
      target_precompile_headers(test_${name} REUSE_FROM orv_test_pch)
    endif()
    # CTest runs each suite of the program in one process (cmake/gtest_groups.cmake):
    # a start per case cost more than most cases. Soak-sized cases of the
    # folder (orv_soak_tests, label `soak`), long ones (orv_test_costs, their
    # COST) and serial ones (orv_serial_tests) run apart, one case a test.
    set(env "")
    if(ORV_TEST_PATH_PREPEND)
      # Folders searched first for the programs tests start (python3).
      set(env "PATH=path_list_prepend:${ORV_TEST_PATH_PREPEND}")
    endif()
    get_property(soak GLOBAL PROPERTY ORV_SOAK_${name})
    get_property(costs GLOBAL PROPERTY ORV_COST_${name})
    get_property(serial GLOBAL PROPERTY ORV_SERIAL_${name})
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_include.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(ORV_GROUP_EXE [==[$<TARGET_FILE:test_${name}>]==])
set(ORV_GROUP_OUT [==[${CMAKE_CURRENT_BINARY_DIR}/test_${name}_groups.cmake]==])
set(ORV_GROUP_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ORV_GROUP_LABEL [==[${layer}]==])
set(ORV_GROUP_ENV [==[${env}]==])
set(ORV_GROUP_SOAK [==[${soak}]==])
set(ORV_GROUP_SERIAL [==[${serial}]==])
set(ORV_GROUP_COSTS [==[${costs}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/gtest_groups.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    # The program's cases listed right after its link, beside the rest of
    # the build: CTest would otherwise start every program once, one after
    # the other, before its first test (a minute for the sanitized tree).
    add_custom_command(TARGET test_${name} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -DORV_GROUP_WRITE_ONLY=1 -P ${include_file} VERBATIM)
  endforeach()
endfunction()
