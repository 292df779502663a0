# Cross-compiles ospush7.exe on Linux with Debian's mingw-w64 (the posix thread model, for
# std::thread and std::mutex): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSPUSH7_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSPUSH7_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSPUSH7_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OSPUSH7_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OSPUSH7_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with no runtime DLLs beside it (libstdc++, libgcc, winpthread linked in).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine when CTest runs them.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
