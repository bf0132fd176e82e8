ferrule_bench(bench_fcbhost_read SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fcbhost_read.cpp LIBS fcbhost)
