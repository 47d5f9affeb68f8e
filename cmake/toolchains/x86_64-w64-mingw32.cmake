# Windows x86-64 with MinGW-w64, cross-compiled from Linux.
#
# The posix-threads flavour of the compilers is required: std::thread,
# std::mutex and friends need it with this GCC. Which runtimes end up inside
# each module is decided per target in cmake/Platform.cmake.
#
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
#
# Libraries built for this target (GoogleTest, libpng) are found under
# CMAKE_PREFIX_PATH; nothing is taken from the build machine's own /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(BULBSCATTER_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${BULBSCATTER_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${BULBSCATTER_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${BULBSCATTER_MINGW_TRIPLE}-windres REQUIRED)

# Headers and libraries come from the MinGW sysroot and from the prefixes
# named in CMAKE_PREFIX_PATH (the folder of cross-built dependencies);
# programs (the emulator, python for the test scripts) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${BULBSCATTER_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and build-time test discovery run the .exe files through Wine. The
# wrapper is one path: a list here would be split at its ';'.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh ABSOLUTE)
endif()
