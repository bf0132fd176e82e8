ferrule_fuzz(fuzz_rpc_server SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rpc_server.cpp LIBS plinth)
ferrule_fuzz(fuzz_rpc_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rpc_reply.cpp LIBS plinth)
ferrule_fuzz(fuzz_rpc_deframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rpc_deframe.cpp LIBS plinth)
