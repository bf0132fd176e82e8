ferrule_fuzz(fuzz_rcpmfs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rcpmfs.cpp LIBS plinth)
