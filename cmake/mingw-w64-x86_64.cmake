# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread and std::mutex work as they do on Linux).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# TONE_WIN_DEPS names the folder where scripts/win_deps installed libogg and
# libvorbis built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TONE_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TONE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TONE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TONE_MINGW}-windres)
set(CMAKE_AR /usr/bin/${TONE_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${TONE_MINGW}-ranlib CACHE FILEPATH "")

# Libraries and headers come only from the target's folders; programs from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TONE_MINGW})
if(DEFINED ENV{TONE_WIN_DEPS} AND NOT TONE_WIN_DEPS)
  set(TONE_WIN_DEPS $ENV{TONE_WIN_DEPS})
endif()
if(TONE_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TONE_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing beside the programs is needed: the compiler's runtime (libgcc,
# libstdc++, winpthread) is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Programs run under Wine when a step needs to run one at build time.
set(CMAKE_CROSSCOMPILING_EMULATOR wine64)
