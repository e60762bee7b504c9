# The version, written once, in the file VERSION (X.Y.Z), and its release
# notes, NEWS.md, whose newest entry must describe it:
#   "## X.Y.Z (YYYY-MM-DD)"  the release of that day, which dates the manual
#                            page (the last commit dates the release's files);
#   "## Unreleased"          the notes gathered since the last release, above
#                            its entry; the release commit renames it.
#   include(packaging/version.cmake) before project(): sets st_version, which
#       project() takes, checks NEWS.md and sets st_date, the manual page's
#       date. While the newest entry is "## Unreleased", or VERSION is raised
#       before NEWS.md has its entry, the page is dated "unreleased": the day
#       of the build or of the last commit would make the same sources give
#       other bytes, or pass a developer's build off as a release, and the
#       previous entry's date belongs to another version. Such a build is a
#       snapshot, and st_snapshot, set for it alone, is the version of the
#       last release, whose packages its own must sort after.
#   cmake -DSRC=SOURCE_DIR -P version.cmake: prints the version, and fails
#       unless NEWS.md's newest entry is that version's, with a real date, as a
#       release needs (tools/release.sh runs this before building anything).
if(CMAKE_SCRIPT_MODE_FILE)
    set(st_src ${SRC})
else()
    get_filename_component(st_src ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${st_src}/VERSION ${st_src}/NEWS.md)
endif()

# st_read_version(VAR DIR): VAR is the version in DIR/VERSION.
function(st_read_version var dir)
    if(NOT EXISTS ${dir}/VERSION)
        message(FATAL_ERROR "${dir}/VERSION is missing: it holds the version, X.Y.Z")
    endif()
    file(READ ${dir}/VERSION version)
    string(STRIP "${version}" version)
    if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
        message(FATAL_ERROR "VERSION holds '${version}', not a version X.Y.Z")
    endif()
    set(${var} ${version} PARENT_SCOPE)
endfunction()

# st_is_date(VAR TEXT): sets VAR to whether TEXT is a day of the calendar,
# written YYYY-MM-DD: date(1) must read it back as that day. GNU's and
# BusyBox's date take -d, the BSDs' and macOS's -j -f.
function(st_is_date var text)
    set(${var} FALSE PARENT_SCOPE)
    if(NOT text MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
        return()
    endif()
    find_program(st_date_tool date)
    if(NOT st_date_tool)
        # Windows has no date(1): the form is all that can be checked there.
        message(STATUS "NEWS.md: no date command here to check ${text} against the calendar")
        set(${var} TRUE PARENT_SCOPE)
        return()
    endif()
    foreach(args "-d;${text}" "-j;-f;%Y-%m-%d;${text}")
        execute_process(COMMAND ${st_date_tool} -u ${args} +%F
            OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(day STREQUAL text)
            set(${var} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

st_read_version(st_version ${st_src})

set(st_news ${st_src}/NEWS.md)
if(NOT EXISTS ${st_news})
    message(FATAL_ERROR "NEWS.md is missing: the release and its manual page take their date from it")
endif()
file(STRINGS ${st_news} st_headings REGEX "^## ")
list(POP_FRONT st_headings st_heading)
if(NOT st_heading)
    message(FATAL_ERROR
        "NEWS.md has no entry: add a '## ${st_version} (YYYY-MM-DD)' entry at its top.")
endif()
set(st_date "")
set(st_heading_is "newest heading is")
set(st_entry_is "newest entry is")
if(st_heading STREQUAL "## Unreleased")
    if(CMAKE_SCRIPT_MODE_FILE)
        set(st_below "")
        if(st_headings)
            list(GET st_headings 0 st_below)
        endif()
        if(st_below MATCHES "^## ${st_version} ")
            message(FATAL_ERROR "NEWS.md's newest entry is '## Unreleased', and VERSION still says "
                "${st_version}, the version of the entry below it: for the release, raise VERSION, "
                "then rename '## Unreleased' '## X.Y.Z (YYYY-MM-DD)', with that version, dated the day you commit it.")
        endif()
        message(FATAL_ERROR "NEWS.md's newest entry is '## Unreleased': "
            "for the release, rename it '## ${st_version} (YYYY-MM-DD)', dated the day you commit it.")
    endif()
    set(st_date unreleased)
    message(STATUS "NEWS.md's newest entry is '## Unreleased': "
        "the manual page is dated 'unreleased' (tools/release.sh refuses it)")
    # The last release's entry, if there is one, is checked as ever.
    list(POP_FRONT st_headings st_heading)
    set(st_heading_is "heading below '## Unreleased' is")
    set(st_entry_is "entry below '## Unreleased' is")
endif()

if(st_heading)
    if(NOT st_heading MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([^)]*)\\)$")
        message(FATAL_ERROR
            "NEWS.md's ${st_heading_is} '${st_heading}', not '## X.Y.Z (YYYY-MM-DD)'.")
    endif()
    set(st_news_version ${CMAKE_MATCH_1})
    set(st_news_date ${CMAKE_MATCH_2})
    set(st_found "NEWS.md's ${st_entry_is} ${st_news_version} (${st_news_date}), but VERSION says ${st_version}")

    if(st_news_version VERSION_GREATER st_version)
        message(FATAL_ERROR "${st_found}: raise VERSION to ${st_news_version}, or correct the entry.")
    elseif(st_news_version VERSION_LESS st_version)
        if(CMAKE_SCRIPT_MODE_FILE)
            message(FATAL_ERROR
                "${st_found}: add a '## ${st_version} (YYYY-MM-DD)' entry at the top of NEWS.md.")
        endif()
        if(NOT st_date)
            set(st_date unreleased)
            message(STATUS "${st_found}, which has no entry yet: "
                "the manual page is dated 'unreleased' (tools/release.sh refuses it)")
        endif()
    else()
        st_is_date(st_ok "${st_news_date}")
        if(NOT st_ok)
            message(FATAL_ERROR
                "NEWS.md's entry for ${st_version} is dated '${st_news_date}', not a valid YYYY-MM-DD date.")
        endif()
        if(NOT st_date)
            set(st_date ${st_news_date})
        endif()
    endif()
endif()

# A build dated "unreleased" is a snapshot: its packages carry a version
# after the last release's, st_snapshot (0 before the first release), and
# before the next one's (packaging/common.cmake).
set(st_snapshot "")
if(st_date STREQUAL "unreleased")
    set(st_snapshot 0)
    if(st_news_version)
        set(st_snapshot ${st_news_version})
    endif()
endif()

if(CMAKE_SCRIPT_MODE_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${st_version})
endif()
