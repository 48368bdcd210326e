# Cross build of the Windows console program with Debian's MinGW-w64 toolchain (i686):
#   cmake -S . -B build/windows-i686 -G Ninja --toolchain cmake/mingw-i686.cmake
# (tools/build-windows.sh i686 does this and builds pelmora.exe). Libraries come only from the
# MinGW tree; programs (cmake, ninja) from the host. Wine runs the result on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(MINGW_TRIPLE i686-w64-mingw32)
# The posix-thread variants: the readers ahead of the walk are std::threads (winpthreads, linked
# into the program).
set(CMAKE_C_COMPILER   ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
