# Reads packaging/arches, the table of processors, for the package targets and
# the cross toolchain, each column by its name in the table's first line.
#   st_arch_rows(VAR): the table's lines below that one, comments left out.
#   st_arch_split(ROW PREFIX): sets PREFIX_NAME to ROW's value in the column
#       NAME, for each column the table names (PREFIX_triple, PREFIX_qemu,
#       ...).
set(st_arches_file ${CMAKE_CURRENT_LIST_DIR}/arches)

# A value is words with single spaces between them; two or more spaces end it.
set(st_arch_value "[^ \t]+( [^ \t]+)*")

function(st_arch_rows var)
    file(STRINGS ${st_arches_file} rows REGEX "^[^#]")
    list(FILTER rows EXCLUDE REGEX "^[ \t]*$")
    list(POP_FRONT rows header)
    set(${var} "${rows}" PARENT_SCOPE)
endfunction()

function(st_arch_split row prefix)
    file(STRINGS ${st_arches_file} lines REGEX "^[^#]")
    list(FILTER lines EXCLUDE REGEX "^[ \t]*$")
    list(GET lines 0 header)
    string(REGEX MATCHALL "${st_arch_value}" names "${header}")
    string(REGEX MATCHALL "${st_arch_value}" values "${row}")
    list(LENGTH names columns)
    list(LENGTH values count)
    if(NOT count EQUAL columns)
        message(FATAL_ERROR "packaging/arches: a line with ${count} values where its first "
            "line names ${columns} columns (two or more spaces separate them): ${row}")
    endif()
    foreach(name value IN ZIP_LISTS names values)
        set(${prefix}_${name} "${value}" PARENT_SCOPE)
    endforeach()
endfunction()
