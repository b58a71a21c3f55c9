# Upload and draw of one 3840x2160 frame through the built-in pipelines (needs an X display; Xvfb will do).
if(TARGET vorn_viewer_pipeline AND TARGET vorn_viewer_gl_testing)
  vorn_add_bench(pipelines_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipelines_upload_draw.cpp
    LIBS vorn_viewer_pipeline vorn_viewer_gl_testing)
endif()
