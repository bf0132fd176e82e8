# Disc images of any content turned into tapes by reeler.
if(TARGET reeler_core)
  ferrule_fuzz(fuzz_reeler SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_reeler.cpp LIBS reeler_core)
endif()
