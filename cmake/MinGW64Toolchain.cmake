# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (its posix
# thread model, which std::thread needs):
#   cmake -S . -B B -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW64Toolchain.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_kestrin_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kestrin_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kestrin_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_kestrin_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_kestrin_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
