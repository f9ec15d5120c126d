# 32-bit Windows with mingw-w64: compiles the Windows backend so that the 32-bit request layout
# is checked by its static assertions too.
set(KVL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
