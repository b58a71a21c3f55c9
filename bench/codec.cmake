# JPEG and H.264 encoding of one picture: full-HD JPEG from host rgb24 beside
# FreeImage's own JPEG writer and TurboJPEG, the Huffman coder alone, and 704x480 H.264 frames.
if(TARGET vorn_codec_core)
  vorn_add_bench(codec_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_encode.cpp
    LIBS vorn_codec_core ${FREEIMAGE_LIBRARY})
  if(TARGET codec_bench)
    target_include_directories(codec_bench PRIVATE ${FREEIMAGE_INCLUDE_DIR})
    # TurboJPEG (libturbojpeg0-dev) is the peer, for the benchmarks only.
    pkg_check_modules(VORN_TURBOJPEG IMPORTED_TARGET libturbojpeg)
    if(VORN_TURBOJPEG_FOUND)
      target_link_libraries(codec_bench PRIVATE PkgConfig::VORN_TURBOJPEG)
      target_compile_definitions(codec_bench PRIVATE VORN_BENCH_TURBOJPEG=1)
    endif()
  endif()
endif()
