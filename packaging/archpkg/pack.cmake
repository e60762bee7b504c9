# The Arch Linux package BUILD/NAME-pelun-VERSION-1-ARCH.pkg.tar.zst, from a
# staged install of the build tree, with fixed owners, modes, times and
# compression, so the same build always gives the same bytes.
#   cmake -DSRC=... -DBUILD=... -DNAME=... -DVERSION=... -DSUMMARY=... -DCONFIG=...
#         -DPROGRAM=... -DREADELF=... -DSTRIP=... -DARCH=... -P pack.cmake
# It is packed the way makepkg 6.0's create_package packs one, without makepkg:
# makepkg refuses to run as root, and the .BUILDINFO it always adds records the
# build folder and the Arch packages installed on the build machine, so the
# bytes would change with either. There is no .BUILDINFO here: pacman does not
# read it, and one could only describe an Arch build environment that this
# Debian build does not have.
set(KIND archpkg)
set(pkgrel 1)
set(OUTPUT ${BUILD}/${NAME}-pelun-<version>-${pkgrel}-${ARCH}.pkg.tar.zst)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)
st_tested_program()

if(NOT st_static)
    message(FATAL_ERROR
        "archpkg: ${PROGRAM} is linked dynamically. An Arch package of it would "
        "have to depend on Arch's own C and C++ runtimes (glibc, gcc-libs), at "
        "versions that only an Arch system can tell, and this build was linked "
        "against Debian's: only a static st is packaged. Configure with -DST_STATIC=ON.")
endif()

# bsdtar writes names as the locale says.
set(ENV{LC_ALL} C)

set(root ${BUILD}/archpkg-root)

st_stage(${root} /usr)
# Arch ships documents uncompressed, and a custom licence under licenses/.
configure_file(${SRC}/NEWS.md ${root}/usr/share/doc/${package}/NEWS.md COPYONLY)
configure_file(${st_packaging}/copyright
    ${root}/usr/share/licenses/${package}/copyright COPYONLY)

# The installed size as makepkg counts it: the bytes of the files.
st_glob(files ${root} false)
set(size 0)
foreach(file IN LISTS files)
    file(SIZE ${root}/${file} bytes)
    math(EXPR size "${size} + ${bytes}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/PKGINFO.in ${root}/.PKGINFO @ONLY)
st_seal(${root} ${root}/usr/bin/${NAME})

# makepkg's order (byte order, which puts .MTREE and .PKGINFO first) and owner
# (root, which makepkg gets from fakeroot). Extended attributes and ACLs come from the
# builder's file system, not from st.
st_glob(entries ${root} true)
set(bsdtar ${st_tool_bsdtar} --uid 0 --gid 0 --uname root --gname root)
execute_process(
    COMMAND ${bsdtar} -cnf - --format=mtree
            --options=!all,use-set,type,uid,gid,mode,time,size,md5,sha256,link ${entries}
    COMMAND ${st_tool_gzip} -c -f -n -6
    WORKING_DIRECTORY ${root} OUTPUT_FILE ${root}/.MTREE COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${root}/.MTREE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${st_tool_touch} --date=@${st_epoch} ${root}/.MTREE COMMAND_ERROR_IS_FATAL ANY)

list(APPEND entries .MTREE)
list(SORT entries)
# A fixed level and one thread, whatever the machine or ZSTD_CLEVEL and
# ZSTD_NBTHREADS say (makepkg leaves both to them); -19 packs st 15% smaller
# than zstd's default.
st_pack("bsdtar | zstd"
    COMMAND ${bsdtar} --no-fflags --no-read-sparse --no-xattrs --no-acls -cnf - ${entries}
    COMMAND ${st_tool_zstd} -q -c -T1 -19 -
    WORKING_DIRECTORY ${root} OUTPUT_FILE ${OUTPUT}.part)
