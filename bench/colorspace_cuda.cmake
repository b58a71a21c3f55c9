# Flip and resize of a 3840x2160 bgra32 image on the CPU executor, against plain
# single-threaded loops and libswscale; conversions to nv12 and yuv420 against
# libswscale, and in turns with libyuv (one thread and 8 row slices) and memcpy.
if(TARGET vorn_colorspace_cuda_core)
  pkg_check_modules(VORN_SWSCALE IMPORTED_TARGET libswscale libavutil)
  vorn_add_bench(colorspace_cuda_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/colorspace_cuda_bench.cpp
    LIBS vorn_colorspace_cuda_core)
  vorn_add_bench(colorspace_cuda_convert_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/colorspace_cuda_convert.cpp
    LIBS vorn_colorspace_cuda_core)
  foreach(bench colorspace_cuda_bench colorspace_cuda_convert_bench)
    if(TARGET ${bench} AND VORN_SWSCALE_FOUND)
      target_link_libraries(${bench} PRIVATE PkgConfig::VORN_SWSCALE)
      target_compile_definitions(${bench} PRIVATE VORN_BENCH_SWSCALE=1)
    endif()
  endforeach()
  # libyuv (libyuv-dev, benchmarks only) has no pkg-config file on Debian.
  find_library(VORN_LIBYUV yuv)
  find_path(VORN_LIBYUV_INCLUDE libyuv.h)
  if(TARGET colorspace_cuda_convert_bench AND VORN_LIBYUV AND VORN_LIBYUV_INCLUDE)
    target_link_libraries(colorspace_cuda_convert_bench PRIVATE ${VORN_LIBYUV})
    target_include_directories(colorspace_cuda_convert_bench PRIVATE ${VORN_LIBYUV_INCLUDE})
    target_compile_definitions(colorspace_cuda_convert_bench PRIVATE VORN_BENCH_LIBYUV=1)
  endif()
endif()
