# Release artefacts, each a target, each reproducible bit for bit:
#   dist       st-VERSION.tar.gz: the files under version control
#   distcheck  builds and tests st from that tarball alone
#   deb        st_VERSION_ARCH.deb (Debian and its derivatives)
#   rpm        st-pelun-VERSION-1.ARCH.rpm (Fedora, RHEL, openSUSE)
#   archpkg    st-pelun-VERSION-1-ARCH.pkg.tar.zst (Arch Linux and its ports)
#   bintar     st-VERSION-linux-ARCH.tar.gz (any Linux: the static program)
#   zip        st-VERSION-win64.zip (Windows builds)
# Their time stamps come from SOURCE_DATE_EPOCH (see epoch.cmake).
set(st_release_args
    -DSRC=${PROJECT_SOURCE_DIR} -DBUILD=${PROJECT_BINARY_DIR}
    -DNAME=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION})

add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} ${st_release_args} -P ${CMAKE_CURRENT_LIST_DIR}/dist.cmake
    COMMENT "Source tarball ${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz"
    VERBATIM)

add_custom_target(distcheck
    COMMAND ${CMAKE_COMMAND} ${st_release_args} -DGENERATOR=${CMAKE_GENERATOR}
            -P ${CMAKE_CURRENT_LIST_DIR}/distcheck.cmake
    COMMENT "Building and testing st from the source tarball"
    VERBATIM)
add_dependencies(distcheck dist)

if(WIN32)
    add_custom_target(zip
        COMMAND ${CMAKE_COMMAND} ${st_release_args} -DPROGRAM=$<TARGET_FILE:st>
                -P ${CMAKE_CURRENT_LIST_DIR}/zip.cmake
        COMMENT "Windows download ${PROJECT_NAME}-${PROJECT_VERSION}-win64.zip"
        VERBATIM)
    add_dependencies(zip st)
    return()
endif()

# The Linux packages are named from the processor that the compiler builds
# for, the line of cmake/arches whose macros it predefines: not from the
# build machine, which may be Fedora, Arch or Alpine with no dpkg, or run a
# 32-bit compiler on a 64-bit system.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()
separate_arguments(st_flags UNIX_COMMAND "${CMAKE_CXX_COMPILER_ARG1} ${CMAKE_CXX_FLAGS}")
if(CMAKE_CXX_COMPILER_TARGET)
    list(PREPEND st_flags --target=${CMAKE_CXX_COMPILER_TARGET})
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${st_flags} -dM -E -x c++ /dev/null
    OUTPUT_VARIABLE st_macros ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot list its predefined macros: ${err}")
endif()
set(st_deb_arch "")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/arches st_rows REGEX "^[^#]")
foreach(row IN LISTS st_rows)
    string(REGEX REPLACE " +" ";" row "${row}")
    list(GET row 5 macros)
    string(REPLACE "," ";" macros "${macros}")
    set(match TRUE)
    foreach(macro IN LISTS macros)
        string(REGEX REPLACE "^!" "" name "${macro}")
        string(REPLACE "=" " " re "\n#define ${name}[ \n]")
        set(present FALSE)
        if("\n${st_macros}" MATCHES "${re}")
            set(present TRUE)
        endif()
        if((macro MATCHES "^!" AND present) OR (NOT macro MATCHES "^!" AND NOT present))
            set(match FALSE)
        endif()
    endforeach()
    if(match)
        list(GET row 1 st_deb_arch)
        list(GET row 2 st_rpm_arch)
        list(GET row 3 st_pkg_arch)
        list(GET row 4 st_uname_arch)
        break()
    endif()
endforeach()
# package_target(NAME SCRIPT COMMENT [ARGS...]): a target that packs the
# tested program with cmake/SCRIPT.
function(package_target name script comment)
    add_custom_target(${name}
        COMMAND ${CMAKE_COMMAND} ${st_release_args} -DCONFIG=$<CONFIG>
                -DPROGRAM=$<TARGET_FILE:st> -DREADELF=${CMAKE_READELF}
                -DSTRIP=${CMAKE_STRIP} ${ARGN}
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script}
        COMMENT "${comment}"
        VERBATIM)
    add_dependencies(${name} st)
    set_property(GLOBAL APPEND PROPERTY st_packages ${name})
endfunction()

find_program(ST_DPKG_DEB dpkg-deb)
if(NOT st_deb_arch AND ST_DPKG_DEB AND NOT CMAKE_CROSSCOMPILING)
    # A processor the table does not know, built for on a Debian system of
    # its own (another Debian port; Raspberry Pi OS, whose armhf is ARMv6):
    # its deb alone, named as that system names its architecture.
    execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE st_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(st_uname_arch ${st_deb_arch})
elseif(NOT st_deb_arch)
    message(STATUS "No package targets: ${CMAKE_CXX_COMPILER} builds for none of the "
        "processors in cmake/arches")
    return()
endif()

# Each family's package where its tools are; configuring says which.
set(st_missing "")
if(ST_DPKG_DEB)
    package_target(deb deb.cmake
        "Debian package ${PROJECT_NAME}_${PROJECT_VERSION}_${st_deb_arch}.deb"
        -DARCH=${st_deb_arch})
else()
    list(APPEND st_missing "deb: dpkg-deb is not installed")
endif()
if(NOT st_rpm_arch)
    list(APPEND st_missing "rpm, archpkg, bintar: cmake/arches does not list this processor")
else()
    find_program(ST_RPMBUILD rpmbuild)
    if(ST_RPMBUILD)
        package_target(rpm rpm.cmake
            "RPM package ${PROJECT_NAME}-pelun-${PROJECT_VERSION}-1.${st_rpm_arch}.rpm"
            -DARCH=${st_rpm_arch} -DRPMBUILD=${ST_RPMBUILD})
    else()
        list(APPEND st_missing "rpm: rpmbuild is not installed (Debian and Arch: package rpm; Fedora: rpm-build)")
    endif()
    find_program(ST_BSDTAR bsdtar)
    find_program(ST_ZSTD zstd)
    if(st_pkg_arch STREQUAL "-")
        list(APPEND st_missing "archpkg: no Arch Linux port runs on ${st_uname_arch}")
    elseif(ST_BSDTAR AND ST_ZSTD)
        package_target(archpkg archpkg.cmake
            "Arch package ${PROJECT_NAME}-pelun-${PROJECT_VERSION}-1-${st_pkg_arch}.pkg.tar.zst"
            -DARCH=${st_pkg_arch})
    else()
        list(APPEND st_missing "archpkg: bsdtar or zstd is not installed (Debian: libarchive-tools, zstd)")
    endif()
    package_target(bintar bintar.cmake
        "Static tarball ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${st_uname_arch}.tar.gz"
        -DARCH=${st_uname_arch})
endif()

get_property(st_packages GLOBAL PROPERTY st_packages)
list(JOIN st_packages " " st_packages)
message(STATUS "Package targets for ${st_uname_arch}: ${st_packages}")
foreach(line IN LISTS st_missing)
    message(STATUS "  no ${line}")
endforeach()
