# Release artefacts, each a target, each reproducible bit for bit:
#   dist       st-VERSION.tar.gz: the files under version control
#   distcheck  builds and tests st from that tarball alone
#   deb        st_VERSION_ARCH.deb (Debian and its cross builds)
#   zip        st-VERSION-win64.zip (Windows builds)
# Their time stamps come from SOURCE_DATE_EPOCH (see epoch.cmake).
set(st_release_args
    -DSRC=${PROJECT_SOURCE_DIR} -DBUILD=${PROJECT_BINARY_DIR}
    -DNAME=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION})

add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} ${st_release_args} -P ${CMAKE_CURRENT_LIST_DIR}/dist.cmake
    COMMENT "Source tarball ${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz"
    VERBATIM)

add_custom_target(distcheck
    COMMAND ${CMAKE_COMMAND} ${st_release_args} -DGENERATOR=${CMAKE_GENERATOR}
            -P ${CMAKE_CURRENT_LIST_DIR}/distcheck.cmake
    COMMENT "Building and testing st from the source tarball"
    VERBATIM)
add_dependencies(distcheck dist)

if(WIN32)
    add_custom_target(zip
        COMMAND ${CMAKE_COMMAND} ${st_release_args} -DPROGRAM=$<TARGET_FILE:st>
                -P ${CMAKE_CURRENT_LIST_DIR}/zip.cmake
        COMMENT "Windows download ${PROJECT_NAME}-${PROJECT_VERSION}-win64.zip"
        VERBATIM)
    add_dependencies(zip st)
    return()
endif()

# The Debian architecture: a cross toolchain file sets it, else the build
# machine's own, when it is Debian.
if(NOT ST_DEB_ARCH AND NOT CMAKE_CROSSCOMPILING)
    find_program(ST_DPKG dpkg)
    if(ST_DPKG)
        execute_process(COMMAND ${ST_DPKG} --print-architecture
            OUTPUT_VARIABLE ST_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
endif()
if(NOT ST_DEB_ARCH)
    return()
endif()

# A static st carries the code of the C and C++ runtimes it was linked with;
# Debian asks such a package to name their source packages in Built-Using.
set(st_built_using "")
if(ST_STATIC AND ST_CAN_LINK_STATIC AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(st_sources "")
    foreach(lib libc.a libstdc++.a libgcc.a libgcc_eh.a)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${lib}
            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        file(REAL_PATH "${path}" path)
        execute_process(COMMAND dpkg-query -S "${path}"
            OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
        if(NOT rc EQUAL 0)
            message(WARNING "deb: no Debian package holds ${path}; Built-Using leaves it out")
            continue()
        endif()
        string(REGEX REPLACE ":.*" "" owner "${owner}")
        execute_process(
            COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" ${owner}
            OUTPUT_VARIABLE source)
        list(APPEND st_sources "${source}")
    endforeach()
    list(REMOVE_DUPLICATES st_sources)
    list(SORT st_sources)
    list(JOIN st_sources ", " st_built_using)
endif()

add_custom_target(deb
    COMMAND ${CMAKE_COMMAND} ${st_release_args} -DCONFIG=$<CONFIG>
            -DARCH=${ST_DEB_ARCH} "-DBUILT_USING=${st_built_using}"
            -P ${CMAKE_CURRENT_LIST_DIR}/deb.cmake
    COMMENT "Debian package ${PROJECT_NAME}_${PROJECT_VERSION}_${ST_DEB_ARCH}.deb"
    VERBATIM)
add_dependencies(deb st)
