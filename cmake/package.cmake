# The Debian package: cpack -G DEB in the build tree makes st_VERSION_ARCH.deb
# holding /usr/bin/st and its manual page.
set(CPACK_PACKAGE_NAME st)
set(CPACK_PACKAGE_CONTACT "st developers <st@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "greets pelun on standard output")
set(CPACK_PACKAGE_DESCRIPTION
    "st writes a line feed, a space and Hi pelun! to standard output, with no
line end after it. It ignores its arguments, reads nothing, and reports a
failed write on standard error with exit status 1.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A dynamic build needs the shared C++ runtime; dpkg-shlibdeps names it.
if(NOT ST_CAN_LINK_STATIC OR NOT ST_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Debian ships manual pages gzip-compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/gzip-man.cmake)
include(CPack)
