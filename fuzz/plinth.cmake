ferrule_fuzz(fuzz_raw_probe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_raw_probe.cpp LIBS plinth)
