ferrule_fuzz(fuzz_fcb SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fcb.cpp LIBS fcbhost)
