# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# threads flavour, which C++20's std::thread and friends need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_host}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_host}-windres)
# Libraries built for Windows elsewhere (libcrypto, Google Test) come in
# through -DCMAKE_FIND_ROOT_PATH; the compiler's own root is always there.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${mingw_host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Everything in the program itself: a Windows with nothing installed has no
# libstdc++, libgcc or winpthread DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The tests run under Wine.
find_program(TARVELIN_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TARVELIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVELIN_WINE})
endif()
