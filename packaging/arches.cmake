# The one reader of packaging/arches, the table of processors, by the rule its
# head gives: the package targets and the cross toolchain include it, and the
# shell asks it as a script (st_arch_table in tools/lib.sh):
#   cmake -DCOLUMNS=NAME;... -P arches.cmake
#       prints, for each processor, its values in the columns NAME..., a tab
#       between them, one line each; or, where it refuses the table, why, on
#       one line, and fails. Only standard output carries either.
#   st_arch_read(NAME...): reads the whole table, and stops, saying why,
#       where a line does not fit it or its first line does not name each
#       column NAME. Sets st_arch_rows to the row numbers, 1 to N.
#   st_arch_split(ROW PREFIX): sets PREFIX_NAME to row ROW's value in the
#       column NAME, for each NAME that st_arch_read was given (PREFIX_triple,
#       PREFIX_qemu, ...).
# A refusal ends with st_arch_note, where the caller sets it (the toolchain
# file, on the errors that CMake reports after one there).
# The table is taken apart with string operations, not CMake's lists, which
# would split a line at a ";" and join lines across a "[" or a "]".
set(st_arches_file ${CMAKE_CURRENT_LIST_DIR}/arches)
set(st_arch_script FALSE)
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    set(st_arch_script TRUE)
endif()

# st_arch_refuse(WHY...): stops, saying why; run as a script, on standard
# output too, where the shell reads it.
# Each piece by ARGV#, not ARGN, which would split at a ";" in a value.
function(st_arch_refuse)
    set(why "")
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE ${last})
        string(APPEND why "${ARGV${i}}")
    endforeach()
    if(st_arch_script)
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${why}")
    endif()
    message(FATAL_ERROR "${why}${st_arch_note}")
endfunction()

function(st_arch_read)
    # A value is words with single spaces between them; two or more spaces,
    # or a tab, end it.
    set(st_arch_value "^[ \t]*([^ \t]+( [^ \t]+)*)(.*)$")
    if(NOT EXISTS ${st_arches_file} OR IS_DIRECTORY ${st_arches_file})
        st_arch_refuse("packaging/arches is missing")
    endif()
    # A NUL byte, at which file(READ) cuts the text.
    file(READ ${st_arches_file} st_arch_hex HEX)
    string(REGEX REPLACE "(..)" "\\1," st_arch_hex "${st_arch_hex}")
    string(FIND ",${st_arch_hex}" ",00," st_arch_nul)
    if(NOT st_arch_nul EQUAL -1)
        st_arch_refuse("packaging/arches holds a NUL byte")
    endif()
    file(READ ${st_arches_file} st_arch_text)
    set(st_arch_columns 0)
    set(st_arch_rows "")
    set(st_arch_row 0)
    while(NOT st_arch_text STREQUAL "")
        string(FIND "${st_arch_text}" "\n" st_arch_end)
        if(st_arch_end EQUAL -1)
            set(st_arch_line "${st_arch_text}")
            set(st_arch_text "")
        else()
            string(SUBSTRING "${st_arch_text}" 0 ${st_arch_end} st_arch_line)
            math(EXPR st_arch_end "${st_arch_end} + 1")
            string(SUBSTRING "${st_arch_text}" ${st_arch_end} -1 st_arch_text)
        endif()
        # CRs at the end of a line go: file(READ) has dropped the one
        # before each LF already.
        string(REGEX REPLACE "\r+$" "" st_arch_line "${st_arch_line}")
        if(st_arch_line MATCHES "^#" OR st_arch_line MATCHES "^[ \t]*$")
            continue()
        endif()
        # The line's values, st_arch_cell_0 to st_arch_cell_<count - 1>.
        set(st_arch_count 0)
        set(st_arch_said "")
        while(st_arch_line MATCHES "${st_arch_value}")
            set(st_arch_cell_${st_arch_count} "${CMAKE_MATCH_1}")
            string(APPEND st_arch_said " ${CMAKE_MATCH_1}")
            set(st_arch_line "${CMAKE_MATCH_3}")
            math(EXPR st_arch_count "${st_arch_count} + 1")
        endwhile()
        string(STRIP "${st_arch_said}" st_arch_said)
        if(st_arch_columns EQUAL 0)
            # The first line names the columns: each once, each NAME among them.
            set(st_arch_columns ${st_arch_count})
            set(st_arch_header "${st_arch_said}")
            math(EXPR st_arch_last "${st_arch_count} - 1")
            foreach(st_arch_i RANGE ${st_arch_last})
                foreach(st_arch_j RANGE ${st_arch_i})
                    if(st_arch_j LESS st_arch_i AND
                            st_arch_cell_${st_arch_i} STREQUAL st_arch_cell_${st_arch_j})
                        st_arch_refuse("packaging/arches names the column "
                            "${st_arch_cell_${st_arch_i}} twice in its first line")
                    endif()
                endforeach()
            endforeach()
            foreach(st_arch_name ${ARGN})
                set(st_arch_index_${st_arch_name} "")
                foreach(st_arch_i RANGE ${st_arch_last})
                    if(st_arch_cell_${st_arch_i} STREQUAL st_arch_name)
                        set(st_arch_index_${st_arch_name} ${st_arch_i})
                    endif()
                endforeach()
                if(st_arch_index_${st_arch_name} STREQUAL "")
                    st_arch_refuse("packaging/arches has no column ${st_arch_name}: "
                        "its first line names ${st_arch_header}")
                endif()
            endforeach()
            continue()
        endif()
        if(NOT st_arch_count EQUAL st_arch_columns)
            st_arch_refuse("packaging/arches: a line with ${st_arch_count} values where its "
                "first line names ${st_arch_columns} columns (two or more spaces separate them): "
                "${st_arch_said}")
        endif()
        math(EXPR st_arch_row "${st_arch_row} + 1")
        list(APPEND st_arch_rows ${st_arch_row})
        foreach(st_arch_name ${ARGN})
            set(st_arch_${st_arch_row}_${st_arch_name} "${st_arch_cell_${st_arch_index_${st_arch_name}}}")
        endforeach()
    endwhile()
    if(st_arch_row EQUAL 0)
        st_arch_refuse("packaging/arches lists no processor")
    endif()
    foreach(st_arch_i IN LISTS st_arch_rows)
        foreach(st_arch_name ${ARGN})
            set(st_arch_${st_arch_i}_${st_arch_name} "${st_arch_${st_arch_i}_${st_arch_name}}" PARENT_SCOPE)
        endforeach()
    endforeach()
    set(st_arch_rows ${st_arch_rows} PARENT_SCOPE)
    set(st_arch_names ${ARGN} PARENT_SCOPE)
endfunction()

function(st_arch_split row prefix)
    foreach(name IN LISTS st_arch_names)
        set(${prefix}_${name} "${st_arch_${row}_${name}}" PARENT_SCOPE)
    endforeach()
endfunction()

if(st_arch_script)
    st_arch_read(${COLUMNS})
    set(st_arch_out "")
    foreach(st_arch_row IN LISTS st_arch_rows)
        set(st_arch_line "")
        foreach(st_arch_name IN LISTS COLUMNS)
            string(APPEND st_arch_line "\t${st_arch_${st_arch_row}_${st_arch_name}}")
        endforeach()
        string(SUBSTRING "${st_arch_line}" 1 -1 st_arch_line)
        string(APPEND st_arch_out "${st_arch_line}\n")
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${st_arch_out}")
endif()
