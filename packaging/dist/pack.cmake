# The source tarball: BUILD/NAME-VERSION.tar.gz, one top folder NAME-VERSION/
# holding the files under version control as they are in the work tree, and
# nothing else. Owners, modes, times and order are fixed, so the same sources
# always give the same bytes. With -DCHECK=ON, it proves the tarball complete
# (check.cmake, which needs -DGENERATOR=... too) before it is published: a
# tarball that fails its check is not.
#   cmake -DSRC=... -DBUILD=... -DNAME=... -DVERSION=... -DSUMMARY=... -P pack.cmake
set(KIND dist)
set(OUTPUT ${BUILD}/${NAME}-<version>.tar.gz)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)
set(top ${NAME}-${VERSION})

execute_process(COMMAND ${st_tool_git} -C ${SRC} ls-files -z
    OUTPUT_FILE ${BUILD}/dist-files ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    st_git_failed("git ls-files" "${rc}" "${err}" "The tarball holds the files git tracks. ")
endif()

st_tar_gz(
    --mode=u=rwX,go=rX --mtime=@${st_epoch} --transform=s,^,${top}/,
    --directory=${SRC} --no-recursion --null --files-from=${BUILD}/dist-files)
file(REMOVE ${BUILD}/dist-files)
