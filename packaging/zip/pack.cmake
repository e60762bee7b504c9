# The Windows download BUILD/NAME-VERSION-win64.zip: the program and a short
# read-me, with fixed times, modes and order, and no owner or other extra
# fields (zip -X), so the same build always gives the same bytes.
#   cmake -DSRC=... -DBUILD=... -DNAME=... -DVERSION=... -DSUMMARY=... -DCONFIG=...
#         -DPROGRAM=... -P pack.cmake
set(KIND zip)
set(OUTPUT ${BUILD}/${NAME}-<version>-win64.zip)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)
st_packaged_config()
set(dir ${BUILD}/zip-root)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})

configure_file(${PROGRAM} ${dir}/${NAME}.exe COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt.in ${dir}/README.txt
    @ONLY NEWLINE_STYLE CRLF)
file(CHMOD ${dir}/${NAME}.exe PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD ${dir}/README.txt PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# zip keeps local time: in UTC it is the same everywhere.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${st_tool_touch} -d @${st_epoch} ${NAME}.exe README.txt
    COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${dir})
st_pack(zip
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${st_tool_zip} -X -9 -q ${OUTPUT}.part ${NAME}.exe README.txt
    WORKING_DIRECTORY ${dir})
