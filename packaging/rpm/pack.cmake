# The RPM package BUILD/NAME-pelun-VERSION-1.ARCH.rpm, from a staged install of
# the build tree, packed by rpmbuild with fixed owners, modes, times, build
# host and compression (the recipe, st-pelun.rpmspec.in, sets them), so the
# same build always gives the same bytes.
#   cmake -DSRC=... -DBUILD=... -DNAME=... -DVERSION=... -DSUMMARY=... -DCONFIG=...
#         -DPROGRAM=... -DREADELF=... -DSTRIP=... -DARCH=... -P pack.cmake
set(KIND rpm)
set(release 1)
set(OUTPUT ${BUILD}/${NAME}-pelun-<version>-${release}.${ARCH}.rpm)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)
st_tested_program()
set(root ${BUILD}/rpm-root)
set(top ${BUILD}/rpm-top)

st_stage(${root} /usr)
configure_file(${SRC}/NEWS.md ${root}/usr/share/doc/${package}/NEWS.md COPYONLY)
configure_file(${st_packaging}/copyright
    ${root}/usr/share/licenses/${package}/copyright COPYONLY)
st_seal(${root} ${root}/usr/bin/${NAME})

file(REMOVE_RECURSE ${top})
file(MAKE_DIRECTORY ${top}/tmp)
string(TIMESTAMP date "%a %b %d %Y" UTC) # from SOURCE_DATE_EPOCH
configure_file(${CMAKE_CURRENT_LIST_DIR}/${package}.rpmspec.in ${top}/${package}.rpmspec @ONLY)

# HOME is the private top folder, so that rpm reads no ~/.rpmmacros and
# writes nothing into the builder's home. --target reads the system's macros
# again for that platform, and forgets any --load file: the recipe sets what
# the bytes depend on, and only the folders are given here. rpm runs its
# %install script by a command line that it splits at spaces: the script's
# folder is named relative to the top folder, where rpmbuild runs, so that a
# build folder may have spaces in its path.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env HOME=${top}
            ${st_tool_rpmbuild} -bb --target ${ARCH}-linux
            --define "_topdir ${top}" --define "_tmppath tmp"
            --define "_rpmdir ${top}"
            --define "_build_name_fmt %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm"
            ${package}.rpmspec
    WORKING_DIRECTORY ${top}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
# rpmbuild names the file after the package's ARCH tag: a file of another
# name would be a package for another processor.
set(built ${top}/${package}-${VERSION}-${release}.${ARCH}.rpm)
if(NOT rc EQUAL 0 OR NOT EXISTS ${built})
    st_fail("rpmbuild failed, or did not write ${built}:\n${out}")
endif()
file(RENAME ${built} ${OUTPUT}.part)
st_publish()
