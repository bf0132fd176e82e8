# Cross-building for 64-bit Windows with Debian's mingw-w64 tool chain
# (packages g++-mingw-w64-x86-64 and binutils-mingw-w64-x86-64).
#   cmake -S <dir> -B <build> --toolchain cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FERRULE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FERRULE_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FERRULE_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${FERRULE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FERRULE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their C and C++ run-time inside, so a bare Windows (or
# Wine) runs them without the tool chain's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# plinth.dll likewise, and it carries zlib inside rather than beside it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)
