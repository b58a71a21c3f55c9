# The decoder's conversion of 24-bit pictures to 32 bits, beside libyuv's and FreeImage's own.
vorn_add_bench(bgr_to_bgra_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bgr_to_bgra.cpp ${CMAKE_SOURCE_DIR}/image_decoding/bgr_to_bgra.cpp
  LIBS ${FREEIMAGE_LIBRARY})
if(TARGET bgr_to_bgra_bench)
  target_include_directories(bgr_to_bgra_bench PRIVATE ${FREEIMAGE_INCLUDE_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/image_decoding)
  find_library(VORN_LIBYUV yuv)
  find_path(VORN_LIBYUV_INCLUDE libyuv.h)
  if(VORN_LIBYUV AND VORN_LIBYUV_INCLUDE)
    target_link_libraries(bgr_to_bgra_bench PRIVATE ${VORN_LIBYUV})
    target_include_directories(bgr_to_bgra_bench PRIVATE ${VORN_LIBYUV_INCLUDE})
    target_compile_definitions(bgr_to_bgra_bench PRIVATE VORN_BENCH_LIBYUV=1)
  endif()
endif()
