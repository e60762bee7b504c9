# The Debian package BUILD/NAME_VERSION_ARCH.deb, from a staged install of the
# build tree, packed by dpkg-deb with fixed owners, modes, times and
# compression, so the same build always gives the same bytes.
#   cmake -DSRC=... -DBUILD=... -DNAME=... -DVERSION=... -DSUMMARY=... -DCONFIG=...
#         -DPROGRAM=... -DREADELF=... -DSTRIP=... -DARCH=... -DLIBC=... -P pack.cmake
set(KIND deb)
set(OUTPUT ${BUILD}/${NAME}_<version>_${ARCH}.deb)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)
st_tested_program()
# A dynamic st's Depends come from dpkg-shlibdeps (depends_field).
if(NOT st_static)
    st_missing(missing dpkg-shlibdeps)
    if(missing_tools)
        message(FATAL_ERROR "deb: ${PROGRAM} is dynamic, and its Depends come from "
            "dpkg-shlibdeps, which is not installed (${missing_packages})")
    endif()
    st_tools(${st_tools_deb_dynamic})
endif()
set(root ${BUILD}/deb-root)
set(doc ${root}/usr/share/doc/${NAME})

# built_using_field(VAR): Built-Using for a static program, which carries the
# code of every runtime archive it was linked with: the Debian source package
# and version of each, read off the linker's map. Stops rather than name
# fewer than were linked in.
function(built_using_field var)
    set(map ${PROGRAM}.map)
    if(NOT EXISTS ${map})
        message(FATAL_ERROR "deb: ${PROGRAM} is static, and the linker's map ${map}, "
            "which tells what was linked into it, is missing: Built-Using cannot be worked out")
    endif()
    # Archives count where a member of theirs was pulled in, "/path/lib.a(member.o)";
    # objects where they were loaded, like crt1.o.
    file(STRINGS ${map} lines REGEX "/")
    set(inputs "")
    foreach(line IN LISTS lines)
        string(REGEX MATCHALL "(^|[ \t])/[^ \t()]+\\.(a\\(|o([ \t]|$))" found "${line}")
        foreach(path IN LISTS found)
            string(REGEX REPLACE "^[ \t]+|[( \t]+$" "" path "${path}")
            list(APPEND inputs ${path})
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES inputs)
    set(sources "")
    foreach(path IN LISTS inputs)
        file(REAL_PATH ${path} path)
        string(FIND "${path}" "${BUILD}/" at)
        if(at EQUAL 0)
            continue()
        endif()
        execute_process(COMMAND ${st_tool_dpkg-query} -S ${path}
            OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
            string(STRIP "${err}" err)
            message(FATAL_ERROR "deb: ${path} is linked into ${PROGRAM}, "
                "and no Debian package holds it (${err}): Built-Using cannot name its source")
        endif()
        string(REGEX REPLACE ":.*" "" owner "${owner}")
        execute_process(
            COMMAND ${st_tool_dpkg-query} -W "-f=\${source:Package} (= \${source:Version})" ${owner}
            OUTPUT_VARIABLE source RESULT_VARIABLE rc ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
            string(STRIP "${err}" err)
            message(FATAL_ERROR "deb: dpkg-query cannot tell the source of ${owner}, "
                "which holds ${path} (${err}): Built-Using cannot name it")
        endif()
        list(APPEND sources "${source}")
    endforeach()
    if(NOT sources)
        message(FATAL_ERROR "deb: ${map} names no runtime archive linked into the static "
            "${PROGRAM}: Built-Using cannot be worked out")
    endif()
    list(REMOVE_DUPLICATES sources)
    list(SORT sources)
    list(JOIN sources ", " field)
    set(${var} "Built-Using: ${field}\n" PARENT_SCOPE)
endfunction()

# depends_field(VAR): Depends for a dynamic program, from the shared libraries
# it loads, as dpkg-shlibdeps works it out for any Debian package.
function(depends_field var)
    set(dir ${BUILD}/deb-shlibdeps)
    file(REMOVE_RECURSE ${dir})
    file(WRITE ${dir}/debian/control "Source: ${NAME}\n\nPackage: ${NAME}\nArchitecture: any\n")
    execute_process(COMMAND ${st_tool_dpkg-shlibdeps} -O ${root}/usr/bin/${NAME}
        WORKING_DIRECTORY ${dir}
        OUTPUT_VARIABLE substvars ERROR_VARIABLE err RESULT_VARIABLE rc)
    file(REMOVE_RECURSE ${dir})
    if(NOT rc EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
        message(FATAL_ERROR "deb: dpkg-shlibdeps cannot work out what the dynamic "
            "${PROGRAM} depends on:\n${err}\nA dynamic cross build needs the target's "
            "libraries installed through multiarch; a static build (ST_STATIC=ON) needs none.")
    endif()
    set(${var} "Depends: ${CMAKE_MATCH_1}\n" PARENT_SCOPE)
endfunction()

st_stage(${root} /usr)
# Debian ships changelogs compressed too.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC) # from SOURCE_DATE_EPOCH
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${doc}/changelog @ONLY)
configure_file(${st_packaging}/copyright ${doc}/copyright COPYONLY)
configure_file(${SRC}/NEWS.md ${doc}/NEWS.md COPYONLY)
st_gzip(${doc}/changelog ${doc}/NEWS.md)

set(depends "")
set(built_using "")
if(st_static)
    built_using_field(built_using)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        ${root}/usr/share/lintian/overrides/${NAME} COPYONLY)
else()
    depends_field(depends)
endif()

# md5sums and Installed-Size (KiB, each file and folder under the root
# rounded up; dpkg-gencontrol would also count the root and DEBIAN/, a few
# KiB more) over the files, in a fixed order.
st_glob(files ${root} true)
set(md5sums "")
set(size 0)
foreach(file IN LISTS files)
    if(IS_DIRECTORY ${root}/${file})
        math(EXPR size "${size} + 1")
    else()
        file(MD5 ${root}/${file} md5)
        string(APPEND md5sums "${md5}  ${file}\n")
        file(SIZE ${root}/${file} bytes)
        math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
endforeach()
# The description's body: each line indented by one space, an empty line as " .".
string(REPLACE "\n\n" "\n.\n" body "${description}")
string(REPLACE "\n" "\n " body " ${body}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/control.in ${root}/DEBIAN/control @ONLY)
file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")

st_seal(${root} ${root}/usr/bin/${NAME})
# One compressor thread: how xz splits its work must not depend on the
# machine.
st_pack(dpkg-deb
    COMMAND ${st_tool_dpkg-deb} --root-owner-group -Zxz --threads-max=1 --build ${root} ${OUTPUT}.part
    OUTPUT_QUIET)
