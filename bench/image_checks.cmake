# The checks made on an image file before it is decoded, beside FreeImage's header-only read.
vorn_add_bench(image_checks_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_checks.cpp
  LIBS vorn_fibitmap ${FREEIMAGE_LIBRARY})
if(TARGET image_checks_bench)
  target_include_directories(image_checks_bench PRIVATE ${FREEIMAGE_INCLUDE_DIR})
endif()
