ferrule_bench(bench_plinth_raw SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/plinth_raw.cpp LIBS plinth)
ferrule_bench(bench_lread_floor SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lread_floor.cpp LIBS plinth)
