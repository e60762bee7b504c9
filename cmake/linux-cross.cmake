# Cross-compiles st for another Linux architecture with Debian's cross g++
# for the triple and runs the tests under qemu-user-static (without it, they
# skip, saying so, until it is installed; a build without tests needs none):
#   cmake -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#       -DST_TRIPLE=aarch64-linux-gnu

# After a fatal error here CMake goes on without the rest of this file, and
# reports the build program, and the compiler if it was not yet set, missing
# too: each message here says that those follow from it.
set(st_after "\nThe errors CMake reports after this one, such as \"unable to find a build program\", follow from it.")

if(NOT ST_TRIPLE)
    message(FATAL_ERROR
        "linux-cross.cmake needs the target's GNU triple, for example "
        "-DST_TRIPLE=aarch64-linux-gnu.${st_after}")
elseif(NOT ST_TRIPLE MATCHES "^[^-]+-(.+-)?linux-")
    message(FATAL_ERROR
        "ST_TRIPLE=${ST_TRIPLE} is not the GNU triple of a Linux target, such "
        "as aarch64-linux-gnu.${st_after}")
endif()
# try_compile projects read this file again and know only what is handed on.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ST_TRIPLE)

string(REGEX REPLACE "-.*" "" st_cpu "${ST_TRIPLE}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${st_cpu})

# The table of processors gives qemu's name for the processor, which may not
# be the GNU triple's (for a triple it does not list, the triple's own is
# tried); releases build each triple it lists with Debian's cross compiler.
include(${CMAKE_CURRENT_LIST_DIR}/../packaging/arches.cmake)
set(st_arch_note "${st_after}")
st_arch_read(triple qemu uname)
unset(st_arch_note)
set(st_qemu_cpu ${st_cpu})
set(st_listed FALSE)
foreach(st_row IN LISTS st_arch_rows)
    st_arch_split(${st_row} st_row)
    if(st_row_triple STREQUAL ST_TRIPLE)
        set(st_qemu_cpu ${st_row_qemu})
        set(st_listed TRUE)
        set(st_native ${st_row_uname})
    endif()
endforeach()

# Debian packages the cross g++ for TRIPLE as g++-TRIPLE, with - for _; the
# host's own TRIPLE-g++ comes with g++.
string(REPLACE "_" "-" st_cxx_package "g++-${ST_TRIPLE}")
if(st_listed AND st_native STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
    set(st_cxx_package "Debian package g++")
elseif(st_listed)
    set(st_cxx_package "Debian package ${st_cxx_package}")
else()
    set(st_cxx_package "where Debian has one, its package is ${st_cxx_package}")
endif()
find_program(ST_CXX ${ST_TRIPLE}-g++ NO_CMAKE_FIND_ROOT_PATH)
if(NOT ST_CXX)
    message(FATAL_ERROR
        "ST_TRIPLE=${ST_TRIPLE}: the compiler ${ST_TRIPLE}-g++ is not on the "
        "PATH (${st_cxx_package}).${st_after}")
endif()
set(CMAKE_CXX_COMPILER ${ST_CXX})

set(CMAKE_FIND_ROOT_PATH /usr/${ST_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run st under qemu-user, by its name where it is not installed
# yet: they look for it each time they run (tests/CMakeLists.txt).
find_program(ST_QEMU qemu-${st_qemu_cpu}-static NO_CMAKE_FIND_ROOT_PATH)
set(st_qemu qemu-${st_qemu_cpu}-static)
if(ST_QEMU)
    set(st_qemu ${ST_QEMU})
endif()
# -L lets a dynamically linked st find the target's loader and libraries; a
# static one never looks there.
set(CMAKE_CROSSCOMPILING_EMULATOR ${st_qemu} -L /usr/${ST_TRIPLE})
