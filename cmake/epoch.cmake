# Sets st_epoch, the time stamp of every release artefact, in seconds since
# 1970: SOURCE_DATE_EPOCH when the environment sets it, else the time of the
# last commit, else (an unpacked source tarball) the time stamp its files
# carry, which is the one it was made with. Then exports it, for the tools
# that read it themselves. Also sets st_checkout: whether SRC is a git
# checkout of st itself (a tarball unpacked inside another checkout is not,
# and must not take that one's history).
#   include(epoch.cmake) in a script run with -DSRC=SOURCE_DIR
execute_process(COMMAND git -C ${SRC} rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc ERROR_QUIET)
file(REAL_PATH "${SRC}" src)
if(rc EQUAL 0 AND top STREQUAL src)
    set(st_checkout TRUE)
else()
    set(st_checkout FALSE)
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(st_epoch $ENV{SOURCE_DATE_EPOCH})
elseif(st_checkout)
    execute_process(COMMAND git -C ${SRC} log -1 --format=%ct
        OUTPUT_VARIABLE st_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
else()
    file(TIMESTAMP ${SRC}/CMakeLists.txt st_epoch "%s" UTC)
endif()
if(NOT st_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${st_epoch}'")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${st_epoch})
