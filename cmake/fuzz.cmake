# Coverage-guided fuzzing of the portable code with libFuzzer (clang), under
# AddressSanitizer and UndefinedBehaviorSanitizer. Each target is a test: a
# bounded run over its seed corpus in tests/fuzz/corpus/<name>. New inputs go
# to a corpus in the build folder; the seeds in the tree are only read.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TAVRINO_FUZZ needs clang++ (libFuzzer); have ${CMAKE_CXX_COMPILER_ID}")
endif()

set(TAVRINO_FUZZ_RUNS 5000000 CACHE STRING "Most inputs per fuzz test")
set(TAVRINO_FUZZ_SECONDS 20 CACHE STRING "Most seconds per fuzz test")

set(FUZZ_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
# The library gets the sanitizers and coverage feedback, but no fuzzer main.
target_compile_options(platform_portable PRIVATE ${FUZZ_SANITIZE} -fsanitize=fuzzer-no-link)

set(FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
foreach(name semver path pid quote)
  set(target ${name}_fuzz)
  add_executable(${target} ${FUZZ_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE platform_portable)
  target_compile_options(${target} PRIVATE ${FUZZ_SANITIZE} -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE ${FUZZ_SANITIZE} -fsanitize=fuzzer)
  tavrino_warnings(${target})

  set(work ${CMAKE_BINARY_DIR}/fuzz/corpus/${name})
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz/artifacts)
  file(MAKE_DIRECTORY ${work} ${artifacts})
  set(dict)
  if(EXISTS ${FUZZ_DIR}/${name}.dict)
    set(dict -dict=${FUZZ_DIR}/${name}.dict)
  endif()
  # libFuzzer writes only to the first corpus folder: the build's own.
  add_test(NAME fuzz.${name}
    COMMAND ${target} -runs=${TAVRINO_FUZZ_RUNS} -max_total_time=${TAVRINO_FUZZ_SECONDS}
            -timeout=10 -print_final_stats=1 ${dict}
            -artifact_prefix=${artifacts}/${name}-
            ${work} ${FUZZ_DIR}/corpus/${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  math(EXPR limit "${TAVRINO_FUZZ_SECONDS} + 60")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT ${limit})
endforeach()
