# Link throughput over a local socket, against raw round trips.
find_package(Threads REQUIRED)
ferrule_bench(bench_tether SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tether_link.cpp LIBS tether tether_transfer Threads::Threads)
