# plinth's file commands on arbitrary CP/M directories and data.
ferrule_fuzz(fuzz_cpmfiles SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cpmfiles.cpp
             ${PROJECT_SOURCE_DIR}/tools/plinth/src/volume.cpp ${PROJECT_SOURCE_DIR}/tools/plinth/src/layout.cpp
             ${PROJECT_SOURCE_DIR}/tools/plinth/src/stored.cpp ${PROJECT_SOURCE_DIR}/tools/plinth/src/options.cpp
             LIBS plinth ferrule_common)
target_include_directories(fuzz_cpmfiles PRIVATE ${PROJECT_SOURCE_DIR}/tools/plinth/src)
