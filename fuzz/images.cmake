# Disc images, compressed images and format definition files.
foreach(target fuzz_dsk fuzz_edsk fuzz_sq fuzz_gz fuzz_defs)
  ferrule_fuzz(${target} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp LIBS plinth)
endforeach()
