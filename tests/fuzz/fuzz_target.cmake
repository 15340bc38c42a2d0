# qx_fuzz_target(<name> SOURCES <files...> DEPS <targets...>)
# The libFuzzer executable fuzz_<name> with AddressSanitizer and UndefinedBehaviorSanitizer,
# built only by clang with QX_FUZZ=ON. Its seed corpus is corpus/<name>; CTest
# replays that corpus once (label "fuzz"); scripts/fuzz runs the fuzzing itself.
function(qx_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  set(san -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  set(exe fuzz_${name})
  add_executable(${exe} ${F_SOURCES})
  target_compile_options(${exe} PRIVATE ${QX_WARNINGS} ${san})
  target_link_options(${exe} PRIVATE ${san})
  target_link_libraries(${exe} PRIVATE ${F_DEPS})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT TARGET qx_fuzz)
    add_custom_target(qx_fuzz)
  endif()
  add_dependencies(qx_fuzz ${exe})
  add_test(NAME ${exe}_corpus
           COMMAND ${exe} -runs=0 ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set_tests_properties(${exe}_corpus PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
