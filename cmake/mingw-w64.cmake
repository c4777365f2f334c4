# Cross-compiles prodisk for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake -S . -B build-mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Programs are linked statically, so prodisk.exe needs no MinGW DLLs beside it. When wine is
# installed it runs the test programs (test discovery and ctest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PRODISK_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${PRODISK_MINGW_PREFIX}-gcc-posix ${PRODISK_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${PRODISK_MINGW_PREFIX}-g++-posix ${PRODISK_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${PRODISK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PRODISK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package keeps its loader in /usr/lib/wine; the wine package adds /usr/bin/wine.
find_program(PRODISK_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(PRODISK_WINE)
  # A wine prefix of the build's own, so test runs never touch the user's ~/.wine.
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine
      ${PRODISK_WINE})
endif()
