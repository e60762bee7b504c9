# Proves the source tarball complete: unpacks it into a fresh folder, then
# configures, builds and runs every test from there alone, with COMPILER
# where it is given, and, with NO_SKIP, failing any test that would skip.
# Included by pack.cmake, run with -DCHECK=ON and -DGENERATOR=...
# [-DCOMPILER=...] [-DNO_SKIP=ON], once it has written the tarball OUTPUT,
# whose top folder is top.
set(dir ${BUILD}/distcheck)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${OUTPUT}
    WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)

set(options "")
if(COMPILER)
    list(APPEND options -DCMAKE_CXX_COMPILER=${COMPILER})
endif()
if(NO_SKIP)
    list(APPEND options -DST_NO_SKIP=ON)
endif()
foreach(step
        "${CMAKE_COMMAND};-G;${GENERATOR};-S;${dir}/${top};-B;${dir}/build;${options}"
        "${CMAKE_COMMAND};--build;${dir}/build;--config;Release"
        "${CMAKE_CTEST_COMMAND};--test-dir;${dir}/build;-C;Release;--output-on-failure")
    execute_process(COMMAND ${step} RESULT_VARIABLE rc
        OUTPUT_VARIABLE out ECHO_OUTPUT_VARIABLE)
    if(NOT rc EQUAL 0)
        list(JOIN step " " step)
        message(FATAL_ERROR "distcheck: failed (${rc}): ${step}")
    endif()
endforeach()
# A skipped case passes ctest: it is told, with its reason, not counted as
# passed.
string(REGEX MATCHALL "[^\n]*\\(Skipped\\)" skipped "${out}")
set(said "builds and passes its tests")
if(skipped)
    list(LENGTH skipped count)
    file(STRINGS ${dir}/build/Testing/Temporary/LastTest.log reasons REGEX "^SKIP ")
    list(JOIN reasons "\n  " reasons)
    set(said "builds, and its tests pass, but ${count} of them skipped:\n  ${reasons}")
endif()
file(REMOVE_RECURSE ${dir})
message(STATUS "distcheck: ${top}.tar.gz ${said}")
