# 64-bit Windows with mingw-w64: the build whose tests run under wine.
set(KVL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
