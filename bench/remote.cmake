ferrule_bench(bench_remote_frame SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote_frame.cpp LIBS plinth)
