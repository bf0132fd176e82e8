# discmint's whole conversion on arbitrary snapshots and options.
ferrule_fuzz(fuzz_discmint SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_discmint.cpp LIBS discmint_core)
