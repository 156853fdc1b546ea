# zv_add_fuzz_target(NAME SOURCES file.cpp ... LIBS target ...)
#
# A parser's fuzz target: SOURCES define LLVMFuzzerTestOneInput (see tests/fuzz/FuzzSupport.h).
# With -DZV_FUZZ=ON (clang) it becomes the libFuzzer program fuzz_NAME, built by the zv_fuzz
# target and run by tests/fuzz/run-fuzz.sh over tests/fuzz/corpus/NAME. In every other build it
# becomes the ctest test fuzz_NAME, which feeds each file of that corpus to the same function.
set(ZV_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
if(ZV_FUZZ AND NOT TARGET zv_fuzz)
  add_custom_target(zv_fuzz)
endif()

function(zv_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${ZV_FUZZ_DIR}/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus in ${corpus}")
  endif()
  if(ZV_FUZZ)
    add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(zv_fuzz fuzz_${name})
  else()
    add_executable(fuzz_${name} ${ARG_SOURCES} ${ZV_FUZZ_DIR}/ReplayMain.cpp)
    target_compile_definitions(fuzz_${name} PRIVATE ZV_FUZZ_CORPUS="${corpus}")
    zv_add_test(fuzz_${name} fuzz_${name})
    set_property(TEST fuzz_${name} APPEND PROPERTY LABELS fuzz)
  endif()
  target_include_directories(fuzz_${name} PRIVATE ${ZV_FUZZ_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
endfunction()
