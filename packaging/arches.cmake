# Reads packaging/arches, the table of processors, for the package targets and
# the cross toolchain.
#   st_arch_rows(VAR): the table's lines, comments left out.
#   st_arch_split(LINE PREFIX): sets PREFIX_triple, PREFIX_debian, PREFIX_rpm,
#       PREFIX_arch, PREFIX_uname, PREFIX_qemu, PREFIX_macros (a list) and
#       PREFIX_elf from one line.
set(st_arches_file ${CMAKE_CURRENT_LIST_DIR}/arches)

function(st_arch_rows var)
    file(STRINGS ${st_arches_file} rows REGEX "^[^#]")
    list(FILTER rows EXCLUDE REGEX "^[ \t]*$")
    set(${var} "${rows}" PARENT_SCOPE)
endfunction()

function(st_arch_split line prefix)
    if(NOT line MATCHES "^([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +(.+)$")
        message(FATAL_ERROR "packaging/arches: a line without its eight columns: ${line}")
    endif()
    set(i 1)
    foreach(column triple debian rpm arch uname qemu macros elf)
        set(${prefix}_${column} "${CMAKE_MATCH_${i}}" PARENT_SCOPE)
        math(EXPR i "${i} + 1")
    endforeach()
    string(REPLACE "," ";" macros "${CMAKE_MATCH_7}")
    set(${prefix}_macros "${macros}" PARENT_SCOPE)
endfunction()
