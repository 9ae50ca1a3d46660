# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64),
# with the tests run under Wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTRIM_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model gives the tests std::thread; the tool's own threads
# rest on the Win32 primitives behind src/platform/threads.h, never on that
# model's. The runtime is linked statically either way, so vantrim.exe needs no
# MinGW DLL beside it.
find_program(VANTRIM_MINGW_CXX NAMES ${VANTRIM_MINGW_TRIPLE}-g++-posix ${VANTRIM_MINGW_TRIPLE}-g++ REQUIRED)
# GoogleTest's project also enables C.
find_program(VANTRIM_MINGW_CC NAMES ${VANTRIM_MINGW_TRIPLE}-gcc-posix ${VANTRIM_MINGW_TRIPLE}-gcc REQUIRED)
find_program(VANTRIM_MINGW_RC NAMES ${VANTRIM_MINGW_TRIPLE}-windres)
set(CMAKE_CXX_COMPILER ${VANTRIM_MINGW_CXX})
set(CMAKE_C_COMPILER ${VANTRIM_MINGW_CC})
if(VANTRIM_MINGW_RC)
  set(CMAKE_RC_COMPILER ${VANTRIM_MINGW_RC})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VANTRIM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and GoogleTest's discovery) run through scripts/wine-run, which
# keeps a private Wine prefix in the build folder.
get_filename_component(VANTRIM_TOOLCHAIN_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VANTRIM_TOOLCHAIN_ROOT}/scripts/wine-run;${CMAKE_BINARY_DIR}/wineprefix")
