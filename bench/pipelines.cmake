# Upload and draw of one 3840x2160 frame through the built-in pipelines, beside libyuv
# converting the same frame on the CPU (needs an X display; Xvfb will do).
if(TARGET vorn_viewer_pipeline AND TARGET vorn_platform_gl_testing)
  find_path(VORN_LIBYUV_INCLUDE libyuv.h)
  find_library(VORN_LIBYUV NAMES yuv)
  vorn_add_bench(pipelines_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipelines_upload_draw.cpp
    LIBS vorn_viewer_pipeline vorn_platform_gl_testing)
  if(TARGET pipelines_bench AND VORN_LIBYUV_INCLUDE AND VORN_LIBYUV)
    target_include_directories(pipelines_bench SYSTEM PRIVATE ${VORN_LIBYUV_INCLUDE})
    target_link_libraries(pipelines_bench PRIVATE ${VORN_LIBYUV})
    target_compile_definitions(pipelines_bench PRIVATE VORN_BENCH_LIBYUV=1)
  endif()
endif()
