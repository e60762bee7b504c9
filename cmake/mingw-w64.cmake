# Cross-compiles st.exe for 64-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-x86-64) and runs the tests under wine (Debian's wine and
# wine64); without wine, the tests that run st.exe skip, saying so, until it
# is installed:
#   cmake -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# After a fatal error here CMake goes on without the rest of this file, and
# reports the build program, and the compiler if it was not yet set, missing
# too: each message here says that those follow from it.
set(st_after "\nThe errors CMake reports after this one, such as \"unable to find a build program\", follow from it.")

find_program(ST_MINGW_CXX x86_64-w64-mingw32-g++ NO_CMAKE_FIND_ROOT_PATH)
if(NOT ST_MINGW_CXX)
    message(FATAL_ERROR
        "mingw-w64.cmake: the compiler x86_64-w64-mingw32-g++ is not on the "
        "PATH (Debian package g++-mingw-w64-x86-64).${st_after}")
endif()
set(CMAKE_CXX_COMPILER ${ST_MINGW_CXX})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# By its name where it is not installed yet: the tests look for it each time
# they run.
find_program(WINE wine)
if(WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE})
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
