if(TARGET reeler_core)
  ferrule_bench(bench_reeler_tape SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/reeler_tape.cpp LIBS reeler_core plinth)
endif()
