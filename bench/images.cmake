# Disc images and compression, each measured against a baseline in the same run.
ferrule_bench(bench_images_edsk SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/images_edsk.cpp LIBS plinth)
ferrule_bench(bench_images_squeeze SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/images_squeeze.cpp LIBS plinth)
