# The secondary image formats.
foreach(target fuzz_apridisk fuzz_qm fuzz_cfi fuzz_myz80 fuzz_nanowasp)
  ferrule_fuzz(${target} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp LIBS plinth)
endforeach()
