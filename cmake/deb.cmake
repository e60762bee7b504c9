# The Debian package BUILD/NAME_VERSION_ARCH.deb, from a staged install of the
# build tree, packed by dpkg-deb with fixed owners, modes, times and
# compression, so the same build always gives the same bytes.
#   cmake -DSRC=... -DBUILD=... -DNAME=... -DVERSION=... -DCONFIG=...
#         -DARCH=... [-DBUILT_USING=...] -P deb.cmake
include(${CMAKE_CURRENT_LIST_DIR}/epoch.cmake)
set(deb ${BUILD}/${NAME}_${VERSION}_${ARCH}.deb)
set(root ${BUILD}/deb-root)
set(doc ${root}/usr/share/doc/${NAME})
set(maintainer "st developers <st@example.org>") # a stand-in: see the README
file(REMOVE_RECURSE ${root})

execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
            ${CMAKE_COMMAND} --install ${BUILD} --config ${CONFIG} --prefix /usr
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# Debian ships manual pages and changelogs compressed, without a name or
# time stamp in the gzip header (-n).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC) # from SOURCE_DATE_EPOCH
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in ${doc}/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/copyright ${doc}/copyright COPYONLY)
configure_file(${SRC}/NEWS.md ${doc}/NEWS.md COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/lintian-overrides
    ${root}/usr/share/lintian/overrides/${NAME} COPYONLY)
file(GLOB_RECURSE pages ${root}/usr/share/man/*)
foreach(file IN LISTS pages ITEMS ${doc}/changelog ${doc}/NEWS.md)
    execute_process(COMMAND gzip -9n ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Modes as Debian wants them, whatever the builder's umask.
file(CHMOD_RECURSE ${root}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD ${root}/usr/bin/${NAME}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# md5sums and Installed-Size (KiB, each file and folder rounded up, as
# dpkg-gencontrol counts) over the files, in a fixed order.
file(GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
list(SORT files)
set(md5sums "")
set(size 0)
foreach(file IN LISTS files)
    if(IS_DIRECTORY ${root}/${file})
        math(EXPR size "${size} + 1")
    else()
        file(MD5 ${root}/${file} md5)
        string(APPEND md5sums "${md5}  ${file}\n")
        file(SIZE ${root}/${file} bytes)
        math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
endforeach()
set(built_using "")
if(BUILT_USING)
    set(built_using "Built-Using: ${BUILT_USING}\n")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/control.in ${root}/DEBIAN/control @ONLY)
file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
file(CHMOD ${root}/DEBIAN/control ${root}/DEBIAN/md5sums
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Every time stamp is SOURCE_DATE_EPOCH: dpkg-deb only clamps newer ones,
# and the installed program keeps the time of its link, which in an older
# build tree can lie before the last commit.
execute_process(
    COMMAND find ${root} -exec touch --no-dereference --date=@${st_epoch} {} +
    COMMAND_ERROR_IS_FATAL ANY)
# One compressor thread: how xz splits its work must not depend on the
# machine.
execute_process(
    COMMAND dpkg-deb --root-owner-group -Zxz --threads-max=1 --build ${root} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "deb: ${deb}")
