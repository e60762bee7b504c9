# The version and its release notes: reads project(VERSION) out of
# CMakeLists.txt, and checks it against NEWS.md's newest entry, whose heading,
# "## X.Y.Z (YYYY-MM-DD)", dates the manual page (the last commit dates the
# release's files).
#   include(packaging/version.cmake) after project(): sets st_date, the manual
#       page's date. Between releases, once project(VERSION) is raised and
#       before NEWS.md has an entry for it, the page is dated "unreleased": the
#       day of the build or of the last commit would make the same sources
#       give other bytes, or pass a developer's build off as a release, and
#       the previous entry's date belongs to another version.
#   cmake -DSRC=SOURCE_DIR -P version.cmake: prints the version, and fails
#       unless NEWS.md's newest entry is that version's, with a real date, as a
#       release needs (tools/release.sh runs this before building anything).
# Either way the version is read out of CMakeLists.txt the same way, so that
# what configuring checks is what release.sh checks.
if(CMAKE_SCRIPT_MODE_FILE)
    set(st_src ${SRC})
else()
    set(st_src ${PROJECT_SOURCE_DIR})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${st_src}/NEWS.md)
endif()

# st_is_date(VAR TEXT): sets VAR to whether TEXT is a day of the calendar,
# written YYYY-MM-DD.
function(st_is_date var text)
    set(${var} FALSE PARENT_SCOPE)
    if(NOT text MATCHES "^([0-9][0-9][0-9][0-9])-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")
        return()
    endif()
    set(year ${CMAKE_MATCH_1})
    set(month ${CMAKE_MATCH_2})
    set(day ${CMAKE_MATCH_3})
    if(month MATCHES "^(04|06|09|11)$")
        set(days 30)
    elseif(month STREQUAL "02")
        math(EXPR by4 "${year} % 4")
        math(EXPR by100 "${year} % 100")
        math(EXPR by400 "${year} % 400")
        if(by400 EQUAL 0 OR (by4 EQUAL 0 AND NOT by100 EQUAL 0))
            set(days 29)
        else()
            set(days 28)
        endif()
    else()
        set(days 31)
    endif()
    if(day LESS_EQUAL days)
        set(${var} TRUE PARENT_SCOPE)
    endif()
endfunction()

# The version: the word after VERSION in the project() call, which may be
# written on one line or across several, with comments between.
file(READ ${st_src}/CMakeLists.txt st_text)
string(REGEX REPLACE "#[^\n]*" "" st_text "${st_text}")
if(NOT st_text MATCHES "(^|[^A-Za-z0-9_])[Pp][Rr][Oo][Jj][Ee][Cc][Tt][ \t\r\n]*\\(([^)]*)\\)")
    message(FATAL_ERROR "CMakeLists.txt has no project() call")
endif()
set(st_args " ${CMAKE_MATCH_2} ")
if(NOT st_args MATCHES "[ \t\r\n]VERSION[ \t\r\n]+\"?([0-9]+(\\.[0-9]+)*)\"?[ \t\r\n]")
    message(FATAL_ERROR "CMakeLists.txt has no project(... VERSION X.Y.Z ...)")
endif()
set(st_version ${CMAKE_MATCH_1})
if(NOT CMAKE_SCRIPT_MODE_FILE AND NOT st_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/version.cmake reads the version ${st_version} out of "
        "CMakeLists.txt, but project() says ${PROJECT_VERSION}: tools/release.sh would "
        "check the wrong version. Write it as project(st VERSION X.Y.Z ...).")
endif()

set(st_news ${st_src}/NEWS.md)
if(NOT EXISTS ${st_news})
    message(FATAL_ERROR "NEWS.md is missing: the release and its manual page take their date from it")
endif()
file(STRINGS ${st_news} st_heading REGEX "^## " LIMIT_COUNT 1)
if(st_heading STREQUAL "")
    message(FATAL_ERROR
        "NEWS.md has no entry: add a '## ${st_version} (YYYY-MM-DD)' entry at its top.")
endif()
if(NOT st_heading MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([^)]*)\\)$")
    message(FATAL_ERROR
        "NEWS.md's newest heading is '${st_heading}', not '## X.Y.Z (YYYY-MM-DD)'.")
endif()
set(st_news_version ${CMAKE_MATCH_1})
set(st_news_date ${CMAKE_MATCH_2})
string(CONCAT st_found "NEWS.md's newest entry is ${st_news_version} (${st_news_date}), "
    "but CMakeLists.txt says ${st_version}")

if(st_news_version VERSION_GREATER st_version)
    message(FATAL_ERROR "${st_found}: raise project(VERSION) to ${st_news_version}, "
        "or correct the entry.")
elseif(st_news_version VERSION_LESS st_version)
    if(CMAKE_SCRIPT_MODE_FILE)
        message(FATAL_ERROR "${st_found}: add a '## ${st_version} (YYYY-MM-DD)' "
            "entry at the top of NEWS.md.")
    endif()
    set(st_date unreleased)
    message(STATUS "${st_found}, which has no entry yet: the manual page is dated "
        "'unreleased' (tools/release.sh refuses it)")
else()
    st_is_date(st_ok "${st_news_date}")
    if(NOT st_ok)
        message(FATAL_ERROR "NEWS.md's entry for ${st_version} is dated "
            "'${st_news_date}', not a valid YYYY-MM-DD date.")
    endif()
    set(st_date ${st_news_date})
endif()

if(CMAKE_SCRIPT_MODE_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${st_version})
endif()
