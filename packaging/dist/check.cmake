# Proves the source tarball complete: unpacks it into a fresh folder, then
# configures, builds and runs every test from there alone.
#   cmake -DBUILD=... -DNAME=... -DVERSION=... -DGENERATOR=... -P check.cmake
set(top ${NAME}-${VERSION})
set(dir ${BUILD}/distcheck)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${BUILD}/${top}.tar.gz
    WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)

foreach(step
        "${CMAKE_COMMAND};-G;${GENERATOR};-S;${dir}/${top};-B;${dir}/build"
        "${CMAKE_COMMAND};--build;${dir}/build;--config;Release"
        "${CMAKE_CTEST_COMMAND};--test-dir;${dir}/build;-C;Release;--output-on-failure")
    execute_process(COMMAND ${step} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        list(JOIN step " " step)
        message(FATAL_ERROR "distcheck: failed (${rc}): ${step}")
    endif()
endforeach()
file(REMOVE_RECURSE ${dir})
message(STATUS "distcheck: ${top}.tar.gz builds and passes its tests")
