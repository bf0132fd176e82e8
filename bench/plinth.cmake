ferrule_bench(bench_plinth_raw SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/plinth_raw.cpp LIBS plinth)
