# Sets st_date, the manual page's date, from NEWS.md's newest entry, whose
# heading is "## X.Y.Z (YYYY-MM-DD)": a release is dated once, in its notes.
# Between releases, once project(VERSION) is raised and before NEWS.md has an
# entry for it, the page is dated "unreleased". The day of the build or of the
# last commit would make the same sources give other bytes, or pass a
# developer's build off as a release, and the previous entry's date belongs to
# another version. tools/release.sh refuses such a tree, so no release carries
# the word.
#   include(cmake/news.cmake) after project()
set(st_news ${PROJECT_SOURCE_DIR}/NEWS.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${st_news})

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

if(NOT EXISTS ${st_news})
    message(FATAL_ERROR "${st_news} is missing: the manual page takes its date from it")
endif()
file(STRINGS ${st_news} st_heading REGEX "^## " LIMIT_COUNT 1)
if(st_heading STREQUAL "")
    message(FATAL_ERROR
        "${st_news} has no entry: the newest release needs a heading "
        "'## X.Y.Z (YYYY-MM-DD)', which dates the manual page.")
endif()
if(NOT st_heading MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([^)]*)\\)$")
    message(FATAL_ERROR
        "${st_news}: its newest heading is '${st_heading}', "
        "not '## X.Y.Z (YYYY-MM-DD)'.")
endif()
set(st_news_version ${CMAKE_MATCH_1})
set(st_news_date ${CMAKE_MATCH_2})

if(st_news_version VERSION_LESS PROJECT_VERSION)
    set(st_date unreleased)
    message(STATUS
        "NEWS.md's newest entry is ${st_news_version}: st ${PROJECT_VERSION} has none "
        "yet, so the manual page is dated 'unreleased' (tools/release.sh refuses it)")
elseif(st_news_version VERSION_GREATER PROJECT_VERSION)
    message(FATAL_ERROR
        "${st_news}'s newest entry is ${st_news_version} (${st_news_date}), but "
        "CMakeLists.txt says ${PROJECT_VERSION}: raise project(VERSION) to "
        "${st_news_version}, or correct the entry.")
else()
    st_is_date(st_ok "${st_news_date}")
    if(NOT st_ok)
        message(FATAL_ERROR
            "${st_news}: its entry for ${PROJECT_VERSION} is dated '${st_news_date}', "
            "not a valid YYYY-MM-DD date.")
    endif()
    set(st_date ${st_news_date})
endif()
