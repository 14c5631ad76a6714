# Module helpers. A module is one directory with one static library built from every
# *.cc/*.c beside its CMakeLists.txt; its tests live in tests/ and its benchmarks in bench/.
#
#   ombrix_module(DEPS lib_log lib_misc ... [SYSTEM_DEPS OpenSSL::Crypto ...]
#                 [TEST_DEPS ...] [BENCH_DEPS ...] [FUZZ_DEPS ...] [SUBDIRS model ...])
#
# SUBDIRS names folders (without a CMakeLists.txt of their own) whose sources, headers,
# tests, benchmarks and fuzz targets belong to this module as if they lay beside it.
#
# The target name is the directory path relative to the source root with "/" turned
# into "_" (lib/misc -> lib_misc, apps/lib/cui -> apps_lib_cui). DEPS names only the
# modules the sources use; scripts/check-layers holds every module to it.
#
# A member of a module group (ombrix_module_group) links none of its fellow members; an
# executable or library outside ombrix_module links the group's name (base_runtime) or
# the items ombrix_link_items gives for the modules it names, never a member alone.

function(ombrix_target_name out dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" name ${rel})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(ombrix_module)
  cmake_parse_arguments(M "" "" "DEPS;SYSTEM_DEPS;TEST_DEPS;BENCH_DEPS;FUZZ_DEPS;SUBDIRS" ${ARGN})
  ombrix_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub ${M_SUBDIRS})
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(srcs)
  foreach(d ${dirs})
    file(GLOB dirSrcs CONFIGURE_DEPENDS ${d}/*.cc ${d}/*.c)
    list(APPEND srcs ${dirSrcs})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${dirs})
  get_property(group GLOBAL PROPERTY OMBRIX_GROUP_OF_${name})
  if(group)
    # A member compiles against every member's headers and what they link from below; it
    # links no member itself: whoever links a member links the whole group.
    get_property(members GLOBAL PROPERTY OMBRIX_GROUP_${group})
    list(REMOVE_ITEM M_DEPS ${members})
    target_include_directories(${group}_usage INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${group}_usage INTERFACE ${M_DEPS} ${M_SYSTEM_DEPS})
    target_link_libraries(${name} PUBLIC ombrix_public ${group}_usage)
  else()
    ombrix_link_items(deps ${M_DEPS})
    target_link_libraries(${name} PUBLIC ombrix_public ${deps} ${M_SYSTEM_DEPS})
  endif()
  ombrix_link_items(self ${name})
  set(testDirs)
  set(benchDirs)
  foreach(d ${dirs})
    if(EXISTS ${d}/tests)
      list(APPEND testDirs ${d}/tests)
    endif()
    if(EXISTS ${d}/bench)
      list(APPEND benchDirs ${d}/bench)
    endif()
    if(EXISTS ${d}/fuzz)
      ombrix_fuzzers(${name} ${d}/fuzz ${M_FUZZ_DEPS})
    endif()
  endforeach()
  if(OMBRIX_TESTS AND testDirs)
    ombrix_tests(${name} "${testDirs}" ${self} ${M_TEST_DEPS})
  endif()
  if(OMBRIX_BENCH AND benchDirs)
    ombrix_bench(${name} "${benchDirs}" ${self} ${M_BENCH_DEPS})
  endif()
endfunction()

# Modules that call each other in cycles, linked together as one group (RESCAN). Declared
# once, before the modules' folders are added; no other cycle is allowed.
function(ombrix_module_group group)
  cmake_parse_arguments(G "" "" "MODULES" ${ARGN})
  set_property(GLOBAL PROPERTY OMBRIX_GROUP_${group} ${G_MODULES})
  foreach(m ${G_MODULES})
    set_property(GLOBAL PROPERTY OMBRIX_GROUP_OF_${m} ${group})
  endforeach()
  list(JOIN G_MODULES "," items)
  add_library(${group}_usage INTERFACE)
  add_library(${group} INTERFACE)
  target_link_libraries(${group} INTERFACE "$<LINK_GROUP:RESCAN,${items}>" ${group}_usage)
endfunction()

# The items to link for the given targets: a group member stands for its whole group.
function(ombrix_link_items out)
  set(items)
  foreach(t ${ARGN})
    get_property(group GLOBAL PROPERTY OMBRIX_GROUP_OF_${t})
    if(group)
      list(APPEND items ${group})
    else()
      list(APPEND items ${t})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES items)
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# One GoogleTest executable per module; every test case becomes its own ctest entry,
# so ctest -j spreads them over all cores, and the whole binary one more.
function(ombrix_tests lib dirs)
  set(srcs)
  foreach(dir ${dirs})
    file(GLOB dirSrcs CONFIGURE_DEPENDS ${dir}/*.cc)
    list(APPEND srcs ${dirSrcs})
  endforeach()
  ombrix_tsan_wants(wanted ${lib})
  if(NOT srcs OR NOT wanted)
    return()
  endif()
  add_executable(${lib}_tests ${srcs})
  # The tests' own code builds at -Og, a third cheaper to compile than the tree's -O1; the
  # product code under test keeps the tree's flags.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${lib}_tests PRIVATE -Og)
  endif()
  ombrix_link_items(items ${ARGN})
  target_link_libraries(${lib}_tests PRIVATE ${items} testsupport GTest::gmock)
  ombrix_tsan_add_tests(${lib}_tests)
  ombrix_tsan_filter(filter ${lib})
  set(filterArgs)
  if(filter)
    set(filterArgs TEST_FILTER "${filter}")
  endif()
  gtest_discover_tests(${lib}_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX "${OMBRIX_TEST_PREFIX}"
                       ${filterArgs} PROPERTIES TIMEOUT 120 LABELS ${OMBRIX_TEST_PREFIX}${lib})
  # And the binary once whole (in the sanitizer tree; the thread checker's runs the same
  # binaries' cases): a test that leans on a fresh process, or leaves the process changed for
  # the next, fails here. The largest binaries run as a few shards (each one process over its
  # part, in order), which ctest -j runs side by side; all start first.
  if(NOT OMBRIX_TSAN)
    ombrix_whole_tests(${lib})
  endif()
endfunction()

# Shards of the whole-binary runs, for the binaries that would otherwise take longest.
set(OMBRIX_WHOLE_SHARDS_apps_lib_cui 4)
set(OMBRIX_WHOLE_SHARDS_apps_lib_dui 2)
set(OMBRIX_WHOLE_SHARDS_apps_vmdrover_macos 2)

function(ombrix_whole_tests lib)
  set(shards 1)
  if(DEFINED OMBRIX_WHOLE_SHARDS_${lib})
    set(shards ${OMBRIX_WHOLE_SHARDS_${lib}})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    set(name whole.${lib})
    if(shards GREATER 1)
      set(name ${name}.${shard})
    endif()
    add_test(NAME ${name} COMMAND ${lib}_tests)
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500 COST 100000
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}"
                         LABELS "${lib};whole")
  endforeach()
endfunction()

# Release benchmarks (make bench); never part of ctest.
function(ombrix_bench lib dirs)
  set(srcs)
  foreach(dir ${dirs})
    file(GLOB dirSrcs CONFIGURE_DEPENDS ${dir}/*.cc)
    list(APPEND srcs ${dirSrcs})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${lib}_bench ${srcs})
  ombrix_link_items(items ${ARGN})
  target_link_libraries(${lib}_bench PRIVATE ${items} benchmark::benchmark_main)
  # benchRatio.h: the header-only ratio helper shared by the benchmarks.
  target_include_directories(${lib}_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  set_property(GLOBAL APPEND PROPERTY OMBRIX_BENCHES ${lib}_bench)
endfunction()

# Adds every directory below the given roots that holds a CMakeLists.txt, shallow first,
# skipping the modules' own tests/ and bench/ folders.
function(ombrix_add_module_dirs)
  foreach(root ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${root})
      continue()
    endif()
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
    list(SORT lists)
    foreach(l ${lists})
      get_filename_component(d ${l} DIRECTORY)
      if(d MATCHES "/(tests|bench)(/|$)")
        continue()
      endif()
      add_subdirectory(${d})
    endforeach()
  endforeach()
endfunction()

# Fuzz targets: fuzz/<name>Fuzz.cc defines LLVMFuzzerTestOneInput; its seeds are in
# fuzz/corpus/<name>/ and its optional dictionary is fuzz/<name>.dict. With OMBRIX_FUZZ (clang)
# each becomes the libFuzzer executable fuzzers/<lib>_<name> of this tree. A tree that knows a
# fuzz tree (OMBRIX_FUZZ_TREE) or is one registers a ctest per target that runs it over its
# seeds and then fuzzes for OMBRIX_FUZZ_SECONDS.
function(ombrix_fuzzers lib dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*Fuzz.cc)
  foreach(src ${srcs})
    get_filename_component(base ${src} NAME_WE)
    string(REGEX REPLACE "Fuzz$" "" fuzzName ${base})
    set(exe ${lib}_${fuzzName})
    if(OMBRIX_FUZZ)
      add_executable(${exe} ${src})
      ombrix_link_items(items ${lib} ${ARGN})
      target_link_libraries(${exe} PRIVATE ${items} fuzzsupport)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
        # A target may drive the module through its tests' header-only fakes.
        target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      endif()
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
      set(fuzzTree ${CMAKE_BINARY_DIR})
    elseif(OMBRIX_FUZZ_TREE)
      set(fuzzTree ${OMBRIX_FUZZ_TREE})
    else()
      continue()
    endif()
    set(dict "")
    if(EXISTS ${dir}/${fuzzName}.dict)
      set(dict ${dir}/${fuzzName}.dict)
    endif()
    add_test(NAME fuzz.${exe}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz-run ${fuzzTree}/fuzzers/${exe}
                     ${dir}/corpus/${fuzzName} ${OMBRIX_FUZZ_SECONDS} ${dict})
    set_tests_properties(fuzz.${exe} PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzzTree
                         TIMEOUT ${OMBRIX_FUZZ_TEST_TIMEOUT})
    # A target's own libFuzzer flags, one a line.
    if(EXISTS ${dir}/${fuzzName}.options)
      file(STRINGS ${dir}/${fuzzName}.options flags)
      list(JOIN flags " " flags)
      set_tests_properties(fuzz.${exe} PROPERTIES ENVIRONMENT "FUZZ_OPTIONS=${flags}")
    endif()
    set_property(GLOBAL APPEND PROPERTY OMBRIX_FUZZ_SOURCES ${src})
  endforeach()
endfunction()

# The tests of the fuzz targets, once every module is added: a first test brings the fuzz tree
# up to date, so a target that does not build fails the run (its test does not run) and none
# runs a binary older than its sources; a *Fuzz.cc that no module registered fails the run too.
function(ombrix_fuzz_tree_tests)
  if(OMBRIX_FUZZ)
    set(fuzzTree ${CMAKE_BINARY_DIR})
  elseif(OMBRIX_FUZZ_TREE)
    set(fuzzTree ${OMBRIX_FUZZ_TREE})
  else()
    return()
  endif()
  add_test(NAME fuzz.build COMMAND ${CMAKE_COMMAND} --build ${fuzzTree})
  set_tests_properties(fuzz.build PROPERTIES LABELS fuzz FIXTURES_SETUP fuzzTree TIMEOUT 3600)
  add_test(NAME fuzz.panicIsACrash
           COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/panic-is-a-crash ${fuzzTree}/fuzz-probes/panicProbe)
  set_tests_properties(fuzz.panicIsACrash PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzzTree
                       TIMEOUT 120)
  set(all)
  foreach(root ${ARGN})
    file(GLOB_RECURSE rootSrcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/*Fuzz.cc)
    list(APPEND all ${rootSrcs})
  endforeach()
  get_property(registered GLOBAL PROPERTY OMBRIX_FUZZ_SOURCES)
  if(registered)
    list(REMOVE_ITEM all ${registered})
  endif()
  if(all)
    add_test(NAME fuzz.unregistered
             COMMAND sh -c "echo 'fuzz targets outside a module fuzz folder:' $0 $@; exit 1" ${all})
    set_tests_properties(fuzz.unregistered PROPERTIES LABELS fuzz)
  endif()
endfunction()
