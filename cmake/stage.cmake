# What every package script shares: the time stamp (epoch.cmake), the
# configurations that are packaged, whether the program is static, and the
# staged install that a package is packed from.
#   include(stage.cmake) in a script run with -DSRC=... -DBUILD=... -DNAME=...
#       -DVERSION=... -DCONFIG=... -DPROGRAM=... -DREADELF=... -DSTRIP=... -DKIND=...
# KIND names the package in messages (deb, rpm, ...).
include(${CMAKE_CURRENT_LIST_DIR}/epoch.cmake)
set(maintainer "st developers <st@example.org>") # a stand-in: see the README
# Outside Debian, where an unrelated st (a terminal emulator that also
# installs /usr/bin/st) has the name, the package is st-pelun.
set(package ${NAME}-pelun)
# No licence has been granted (cmake/copyright says so): SPDX has no
# identifier for that, and a LicenseRef names the text shipped beside it.
set(license LicenseRef-st-no-licence)

# A package holds the very program the tests ran. A static one is linked
# without symbols in these configurations only, and packaged byte for byte; a
# dynamic one keeps its symbols for a distribution's debug package, and is
# stripped here (st_stage).
if(NOT CONFIG MATCHES "^(Release|MinSizeRel)$")
    message(FATAL_ERROR
        "${KIND}: only Release and MinSizeRel builds are packaged (optimised, "
        "packaged as tested); this build is ${CONFIG}. "
        "Build with --config Release, or configure with -DCMAKE_BUILD_TYPE=Release.")
endif()

# st_static: TRUE when the program loads no shared library.
if(NOT READELF)
    set(READELF readelf)
endif()
execute_process(COMMAND ${READELF} --dynamic ${PROGRAM}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${KIND}: ${READELF} cannot read ${PROGRAM}: ${err}")
endif()
if(dynamic MATCHES "\\(NEEDED\\)")
    set(st_static FALSE)
else()
    set(st_static TRUE)
endif()

# st_stage(ROOT PREFIX): installs the build into ROOT/PREFIX, with the manual
# page compressed without a name or time stamp in its header, and checks that
# the installed program is the tested one, byte for byte. A dynamic program
# is then stripped as Debian's dh_strip does it.
function(st_stage root prefix)
    file(REMOVE_RECURSE ${root})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
                ${CMAKE_COMMAND} --install ${BUILD} --config ${CONFIG} --prefix ${prefix}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(SHA256 ${PROGRAM} tested)
    file(SHA256 ${root}${prefix}/bin/${NAME} installed)
    if(NOT installed STREQUAL tested)
        message(FATAL_ERROR "${KIND}: the installed bin/${NAME} is not ${PROGRAM} byte for byte")
    endif()
    if(NOT st_static)
        execute_process(COMMAND ${STRIP} --strip-unneeded --remove-section=.comment
                --remove-section=.note ${root}${prefix}/bin/${NAME}
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(GLOB_RECURSE pages ${root}/*)
    list(FILTER pages INCLUDE REGEX "/man/man[1-9]/")
    st_gzip(${pages})
endfunction()

function(st_gzip)
    foreach(file IN LISTS ARGN)
        execute_process(COMMAND gzip -9n ${file} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endfunction()

# st_seal(ROOT PROGRAM): modes as packages want them, whatever the builder's
# umask (folders and PROGRAM 755, other files 644), and every time stamp
# SOURCE_DATE_EPOCH: the installed program keeps the time of its link, which
# in an older build tree can lie before the last commit.
function(st_seal root program)
    file(CHMOD_RECURSE ${root}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                              GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(CHMOD ${root} ${program}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    execute_process(
        COMMAND find ${root} -exec touch --no-dereference --date=@${st_epoch} {} +
        COMMAND_ERROR_IS_FATAL ANY)
endfunction()
