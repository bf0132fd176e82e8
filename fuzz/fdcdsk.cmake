ferrule_fuzz(fuzz_fdcdsk SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fdcdsk.cpp LIBS fdc)
