ferrule_bench(bench_fdc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fdc_exec.cpp LIBS fdc fdc_plinth fdc_memdrive)
