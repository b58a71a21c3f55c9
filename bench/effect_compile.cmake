# VornViewerDx's start-up compile of its Effects.fx: in the effect compiler program, beside the
# same compile in the starting program as it was done before.
if(TARGET vorn_hlsl_translate)
  foreach(road contained in_process)
    add_executable(effect_startup_${road} ${CMAKE_CURRENT_LIST_DIR}/effect_startup.cpp)
    set_target_properties(effect_startup_${road} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
  target_compile_definitions(effect_startup_contained PRIVATE VORN_STARTUP_CONTAINED=1)
  target_link_libraries(effect_startup_contained PRIVATE vorn_options vorn_d3d11)
  target_compile_definitions(effect_startup_in_process PRIVATE VORN_STARTUP_CONTAINED=0)
  target_link_libraries(effect_startup_in_process PRIVATE vorn_options vorn_hlsl_translate Threads::Threads)
  vorn_add_bench(effect_compile_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/effect_compile.cpp)
  if(TARGET effect_compile_bench)
    add_dependencies(effect_compile_bench effect_startup_contained effect_startup_in_process vorn_effect_compiler)
    target_compile_definitions(effect_compile_bench PRIVATE
      VORN_EFFECT_STARTUP_CONTAINED="$<TARGET_FILE:effect_startup_contained>"
      VORN_EFFECT_STARTUP_IN_PROCESS="$<TARGET_FILE:effect_startup_in_process>"
      VORN_VIEWER_DX_EFFECT="${CMAKE_SOURCE_DIR}/viewer_dx/bin/Effects.fx")
  endif()
endif()
