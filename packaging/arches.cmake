# Reads packaging/arches, the table of processors, for the package targets and
# the cross toolchain, each column by its name in the table's first line.
#   st_arch_rows: the table's lines below that one, comments left out.
#   st_arch_split(ROW PREFIX): sets PREFIX_NAME to ROW's value in the column
#       NAME, for each column the table names (PREFIX_triple, PREFIX_qemu,
#       ...).
set(st_arches_file ${CMAKE_CURRENT_LIST_DIR}/arches)

# A value is words with single spaces between them; two or more spaces end it.
set(st_arch_value "[^ \t]+( [^ \t]+)*")
# The lines that are not comments: the header, which names the columns, then
# the rows.
file(STRINGS ${st_arches_file} st_arch_rows REGEX "^[^#]")
list(FILTER st_arch_rows EXCLUDE REGEX "^[ \t]*$")
list(POP_FRONT st_arch_rows st_arch_header)
string(REGEX MATCHALL "${st_arch_value}" st_arch_names "${st_arch_header}")

function(st_arch_split row prefix)
    set(names ${st_arch_names})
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
