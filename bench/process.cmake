# Reading a 4K picture out of another process, beside one bare process_vm_readv.
if(TARGET vorn_process)
  vorn_add_bench(process_read_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_read.cpp
    LIBS vorn_process)
endif()
