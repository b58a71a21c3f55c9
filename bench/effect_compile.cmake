# VornViewerDx's start-up compile of its Effects.fx: in the effect compiler program, beside the
# same compile in the starting program as it was done before.
if(TARGET vorn_hlsl_translate)
  add_executable(effect_startup ${CMAKE_CURRENT_LIST_DIR}/effect_startup.cpp)
  target_link_libraries(effect_startup PRIVATE vorn_options vorn_hlsl_translate Threads::Threads)
  set_target_properties(effect_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  vorn_add_bench(effect_compile_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/effect_compile.cpp)
  if(TARGET effect_compile_bench)
    add_dependencies(effect_compile_bench effect_startup vorn_effect_compiler)
    target_compile_definitions(effect_compile_bench PRIVATE
      VORN_EFFECT_STARTUP="$<TARGET_FILE:effect_startup>"
      VORN_VIEWER_DX_EFFECT="${CMAKE_SOURCE_DIR}/viewer_dx/bin/Effects.fx")
  endif()
endif()
