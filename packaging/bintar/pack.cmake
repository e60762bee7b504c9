# The tarball for every other Linux distribution,
# BUILD/NAME-VERSION-linux-ARCH.tar.gz: the static program, its manual page
# and a read-me, laid out to unpack into a prefix (tar -C /usr/local -xzf).
# It holds files only, no folders, so that unpacking never changes the modes
# or times of the prefix's own folders. Owners, modes, times and order are
# fixed, so the same build always gives the same bytes.
#   cmake -DSRC=... -DBUILD=... -DNAME=... -DVERSION=... -DSUMMARY=... -DCONFIG=...
#         -DPROGRAM=... -DREADELF=... -DSTRIP=... -DARCH=... -P pack.cmake
set(KIND bintar)
set(OUTPUT ${BUILD}/${NAME}-<version>-linux-${ARCH}.tar.gz)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)
st_tested_program()
if(NOT st_static)
    message(FATAL_ERROR "bintar: ${PROGRAM} loads shared libraries, and the tarball "
        "is for any Linux distribution: configure with -DST_STATIC=ON")
endif()
set(root ${BUILD}/bintar-root)
set(prefix ${root}/usr/local)
set(files bin/${NAME} share/doc/${NAME}/README share/man/man1/${NAME}.1.gz)

st_stage(${root} /usr/local)
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.in ${prefix}/share/doc/${NAME}/README @ONLY)
st_seal(${root} ${prefix}/bin/${NAME})
st_glob(staged ${prefix} false)
if(NOT staged STREQUAL files)
    message(FATAL_ERROR "bintar: the install holds [${staged}], expected [${files}]")
endif()

st_tar_gz(--directory=${prefix} --no-recursion ${files})
