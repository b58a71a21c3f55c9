# The walk over a JPEG's markers and scans made before it is decoded, beside the decode.
vorn_add_bench(jpeg_measure_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_measure.cpp
  LIBS vorn_fibitmap ${FREEIMAGE_LIBRARY})
if(TARGET jpeg_measure_bench)
  target_include_directories(jpeg_measure_bench PRIVATE ${FREEIMAGE_INCLUDE_DIR})
endif()
