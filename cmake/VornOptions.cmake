# Compiler settings every target of the project shares.
add_library(vorn_options INTERFACE)
target_compile_options(vorn_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>
  $<$<AND:$<BOOL:${VORN_WERROR}>,$<COMPILE_LANGUAGE:CXX,C>>:-Werror>)

if(VORN_SANITIZE)
  set(VORN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  foreach(flag ${VORN_SAN_FLAGS})
    add_compile_options($<$<COMPILE_LANGUAGE:CXX,C>:${flag}>)
  endforeach()
  add_link_options(-fsanitize=address,undefined)
endif()

# vorn_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [SERIAL])
# One test program per behaviour group; each gtest case becomes a ctest test. SERIAL runs its
# cases alone, for programs driven through a screen that would disturb other tests' timing.
function(vorn_add_test name)
  if(NOT VORN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vorn_options ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props})
endfunction()

# vorn_add_bench(NAME SOURCES ... LIBS ...)
function(vorn_add_bench name)
  if(NOT VORN_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE vorn_options ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
