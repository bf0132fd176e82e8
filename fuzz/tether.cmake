# Bytes from a socket peer, read by a connected link device.
ferrule_fuzz(fuzz_tether SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_tether.cpp LIBS tether)
