# Stepping through a folder of full-HD JPEGs with the media source.
vorn_add_bench(mediasource_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mediasource_stepping.cpp
  LIBS VornMediaSource vorn_fibitmap ${FREEIMAGE_LIBRARY})
if(TARGET mediasource_bench)
  target_include_directories(mediasource_bench PRIVATE ${FREEIMAGE_INCLUDE_DIR})
endif()
