# Cross-compiles for Windows with Debian's mingw-w64 (posix threads, so std::thread and std::mutex
# work); included by the toolchain file of each processor, which sets KVL_MINGW_ARCH. Programs
# built with it run under wine for the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KVL_MINGW_ARCH})

set(KVL_MINGW_PREFIX ${KVL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${KVL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KVL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KVL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs carry the compiler's runtime inside them, so wine needs no DLL search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(KVL_WINE NAMES wine wine64)
if(KVL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KVL_WINE})
endif()
# zlib from the mingw-w64 package, linked in so that the programs need no zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
