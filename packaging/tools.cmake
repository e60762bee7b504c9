# The tools that each package target runs, the one list of them, and each
# tool's Debian package. Configuring looks for a target's tools to list it as
# ready (packaging/CMakeLists.txt); the target's script looks for them again
# each time it runs, before it stages or packs anything, and runs each by the
# path it found there (st_tools in common.cmake), so that a tool installed
# after configuring is used at once, without configuring again. Both look in
# the PATH alone.
#   st_tools_KIND: what the target KIND runs, whatever the build, and what
#   those run in turn from the PATH: rpm's cp in the %install of its recipe,
#   which rpmbuild runs, and the tar that dpkg-deb runs; not the shell, nor
#   the rest of coreutils, sed and diff that rpmbuild's scripts run, nor the
#   dpkg that dpkg-shlibdeps runs: no Debian system is without them. Beside
#   them, a package of a dynamic st runs the compiler's strip, and a deb of
#   one st_tools_deb_dynamic (dpkg-shlibdeps, which runs objdump); each
#   Linux package runs the compiler's readelf; and every target in a git
#   checkout runs git, unless SOURCE_DATE_EPOCH is set (common.cmake). Each
#   that the target runs itself is run by the path found; those that its
#   tools run (dpkg-deb's tar, rpmbuild's cp, dpkg-shlibdeps' objdump) are
#   found by those tools in the same PATH.
set(st_tools_dist git tar gzip)
set(st_tools_deb dpkg-deb tar dpkg-query gzip find touch)
set(st_tools_deb_dynamic dpkg-shlibdeps objdump)
set(st_tools_rpm rpmbuild cp gzip find touch)
set(st_tools_archpkg bsdtar zstd gzip find touch)
set(st_tools_bintar tar gzip find touch)
set(st_tools_zip zip touch)

set(st_package_git git)
set(st_package_tar tar)
set(st_package_gzip gzip)
set(st_package_find findutils)
set(st_package_touch coreutils)
set(st_package_cp coreutils)
set(st_package_dpkg dpkg)
set(st_package_dpkg-deb dpkg)
set(st_package_dpkg-query dpkg)
set(st_package_dpkg-shlibdeps dpkg-dev)
set(st_package_rpmbuild "rpm, Fedora's rpm-build")
set(st_package_bsdtar libarchive-tools)
set(st_package_zstd zstd)
set(st_package_zip zip)
set(st_package_readelf binutils)
set(st_package_objdump binutils)
set(st_package_strip binutils)

# st_missing(PREFIX TOOL...): the TOOLs that are not in the PATH, for a
# message: PREFIX_tools names them ("bsdtar and zstd", or nothing),
# PREFIX_are is "is" or "are", and PREFIX_packages names their packages
# ("Debian packages libarchive-tools and zstd"). PREFIX_path_TOOL is the path
# of each TOOL that is there.
function(st_missing prefix)
    set(tools "")
    set(packages "")
    foreach(tool IN LISTS ARGN)
        find_program(st_found_${tool} NAMES ${tool} PATHS ENV PATH NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
        set(found ${st_found_${tool}})
        # Not kept: the next look must see a tool installed since.
        unset(st_found_${tool} CACHE)
        if(found)
            set(${prefix}_path_${tool} ${found} PARENT_SCOPE)
        else()
            list(APPEND tools ${tool})
            list(APPEND packages "${st_package_${tool}}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES packages)
    list(LENGTH tools count)
    list(LENGTH packages package_count)
    set(are is)
    if(count GREATER 1)
        set(are are)
    endif()
    set(package "Debian package")
    if(package_count GREATER 1)
        set(package "Debian packages")
    endif()
    foreach(list tools packages)
        list(POP_BACK ${list} last)
        list(JOIN ${list} ", " ${list})
        if(${list})
            set(${list} "${${list}} and ${last}")
        else()
            set(${list} "${last}")
        endif()
    endforeach()
    set(${prefix}_tools "${tools}" PARENT_SCOPE)
    set(${prefix}_are ${are} PARENT_SCOPE)
    set(${prefix}_packages "${package} ${packages}" PARENT_SCOPE)
endfunction()

# st_shell_word(VAR TEXT): TEXT as a shell takes it for one word, in single
# quotes where it holds anything but letters, digits and ./+,:@%=_-: a path
# in a command that a message gives to paste.
function(st_shell_word var text)
    if(NOT text MATCHES "^[A-Za-z0-9./+,:@%=_-]+$")
        string(REPLACE "'" "'\\''" text "${text}")
        set(text "'${text}'")
    endif()
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# st_not_debian(VAR LIBC): VAR says why no deb can be built here, or is empty:
# a deb is built on a Debian system, with dpkg-deb, and one whose dpkg knows
# the package that holds LIBC, the compiler's C library, as Built-Using and
# Depends need; dpkg installed on Fedora or Arch is not enough.
function(st_not_debian var libc)
    st_missing(dpkg dpkg-deb dpkg-query)
    if(dpkg_tools)
        set(${var} "${dpkg_tools} ${dpkg_are} not installed (${dpkg_packages}): a deb is built on Debian or a derivative" PARENT_SCOPE)
        return()
    endif()
    set(rc 1)
    if(IS_ABSOLUTE "${libc}" AND EXISTS "${libc}")
        file(REAL_PATH "${libc}" libc)
        execute_process(COMMAND ${dpkg_path_dpkg-query} -S "${libc}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(rc EQUAL 0)
        set(${var} "" PARENT_SCOPE)
    else()
        set(${var} "dpkg knows no package that holds the C library (${libc}): a deb is built on Debian or a derivative" PARENT_SCOPE)
    endif()
endfunction()
