ferrule_fuzz(fuzz_fdc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fdc.cpp LIBS fdc fdc_memdrive)
