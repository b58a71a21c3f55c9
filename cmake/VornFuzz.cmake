# The fuzz targets of fuzz/, built as a project of their own with clang (libFuzzer is clang's)
# while everything else stays with the configured compiler. Each target becomes two tests:
# its seed corpus replayed, then a short fuzzing run (VORN_FUZZ_RUNS inputs from a fixed seed,
# within VORN_FUZZ_SECONDS).
# `make fuzz` runs them as long as asked.
find_program(VORN_CLANGXX NAMES clang++ clang++-15 clang++-14)
find_program(VORN_CLANG NAMES clang clang-15 clang-14)
option(VORN_FUZZ "Build and run the fuzz targets (needs clang)" ${VORN_SANITIZE})
set(VORN_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs at most in the test suite")
set(VORN_FUZZ_RUNS 10000 CACHE STRING "Inputs each fuzz target tries at most in the test suite")
set(VORN_FUZZ_TARGETS
    fuzz_address_expression fuzz_ini_file fuzz_viewer_config fuzz_encoder_config fuzz_image_file fuzz_raw_planes
    fuzz_compiled_stage)

if(NOT VORN_FUZZ OR NOT VORN_BUILD_TESTS)
  return()
endif()
if(NOT VORN_CLANGXX OR NOT VORN_CLANG)
  message(STATUS "clang not found: the fuzz targets are not built")
  return()
endif()

include(ExternalProject)
set(fuzz_args
    -DCMAKE_CXX_COMPILER=${VORN_CLANGXX} -DCMAKE_C_COMPILER=${VORN_CLANG}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND fuzz_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
set(VORN_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(vorn_fuzz
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
  BINARY_DIR ${VORN_FUZZ_BINARY_DIR}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS ${fuzz_args}
  # Bounded: a Ninja build inside a Ninja build shares no job server.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 4
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

foreach(t ${VORN_FUZZ_TARGETS})
  add_test(NAME ${t}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/run-fuzz ${VORN_FUZZ_BINARY_DIR} ${VORN_FUZZ_SECONDS} ${t})
  # Reproducible in the suite: a fixed seed and a fresh work corpus, so a run that passed once
  # passes again; `make fuzz` explores without them.
  set_tests_properties(${t} PROPERTIES LABELS fuzz TIMEOUT 300
    ENVIRONMENT "VORN_FUZZ_SEED=1;VORN_FUZZ_RUNS=${VORN_FUZZ_RUNS}")
endforeach()
