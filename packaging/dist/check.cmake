# Proves the source tarball complete: unpacks it into a fresh folder, then
# configures, builds and runs every test from there alone, with COMPILER
# where it is given, as the outer build was given it (COMPILER_ARG1 holds the
# words after the first, as in CXX="ccache g++"), and, with NO_SKIP, failing
# any test that would skip. Included by st_pack (common.cmake) for
# pack.cmake, run with -DCHECK=ON and -DGENERATOR=... [-DCOMPILER=...
# -DCOMPILER_ARG1=...] [-DNO_SKIP=ON], once it has packed the tarball into
# OUTPUT.part, whose top folder is top: a failure leaves no tarball.
set(dir ${BUILD}/distcheck)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${OUTPUT}.part
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    st_fail("distcheck: cannot unpack ${OUTPUT}.part (${rc})")
endif()

set(options "")
if(COMPILER)
    # One -D value, a list: the compiler, then its words.
    separate_arguments(compiler UNIX_COMMAND "${COMPILER_ARG1}")
    list(PREPEND compiler ${COMPILER})
    string(REPLACE ";" "\\;" compiler "${compiler}")
    list(APPEND options "-DCMAKE_CXX_COMPILER=${compiler}")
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
        st_fail("distcheck failed (${rc}): ${step}")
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
