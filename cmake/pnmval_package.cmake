# The Debian package: what `cmake --install` lays out, under /usr: the
# programs, their manual pages, and in share/doc/pnmval the machine-readable
# copyright file (from LICENSE) and the changelog, both written with the
# version and the date (cmake/pnmval_dated_files.cmake). Two builds of one
# commit with the same SOURCE_DATE_EPOCH give the same bytes.
#
#   cmake --build build --target package     (or: cpack --config build/CPackConfig.cmake)
#
# Depends is worked out by dpkg-shlibdeps (Debian package dpkg-dev) when it is
# there, and is plain libc6 otherwise: the programs link nothing else.

set(PNMVAL_PACKAGE_MAINTAINER "pnmval maintainers <maintainers@users.noreply.c-seed-5d8c1b8d.example>"
    CACHE STRING "Maintainer field of the Debian package")

include(${PROJECT_SOURCE_DIR}/cmake/pnmval_dated_files.cmake)
pnmval_add_dated_files(pnmval_package_documents
                       TEMPLATE ${PROJECT_SOURCE_DIR}/package/copyright.in OUTPUT ${PROJECT_BINARY_DIR}/package/copyright
                       TEMPLATE ${PROJECT_SOURCE_DIR}/package/changelog.in OUTPUT ${PROJECT_BINARY_DIR}/package/changelog)
install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pnmval)
set(CPACK_PACKAGE_CONTACT "${PNMVAL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, as lines of the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "pnmval checks one PBM, PGM or PPM file (P1 to P6) and answers through"
       "its exit status: 0 when the header is well formed and the raster holds"
       "every value it announces, each within range, 1 for anything else."
       "It is installed as twelve programs, pnmval00 to pnmval11: nine standard"
       "builds, one that accepts zero sizes, one that prints why a file is"
       "invalid and one that allows lines of 100 bytes; and as pnmval, which"
       "checks many files in one process, on several threads, and writes one"
       "line for each. See pnmval(1).")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PNMVAL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(PNMVAL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PNMVAL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
endif()

include(CPack)
