# Tape streams fed to the block readers of reelcat, reelsplit and reelpick,
# and snapshots and +3DOS files fed to thawreel's and headstrip's converters.
ferrule_fuzz(fuzz_tape_reader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_tape_reader.cpp LIBS tape_tools)
ferrule_fuzz(fuzz_tape_filters SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_tape_filters.cpp LIBS tape_tools)
