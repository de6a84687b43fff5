# The Debian package python3-pnmval (section python), from the install
# component python3 of python/CMakeLists.txt: the package pnmval in
# /usr/lib/python3/dist-packages, Debian's folder for Python 3 modules, and
# in share/doc/python3-pnmval the copyright file and the changelog. Included
# by cmake/pnmval_package.cmake, when PNMVAL_PYTHON is on, before CPack.
#
# The extension module is built for one Python version, that of the
# interpreter found (PNMVAL_PYTHON_VERSION): Depends names that version
# (python3 (>= 3.11~), python3 (<< 3.12) for Debian 12's python3), with what
# dpkg-shlibdeps finds the module links (libc6). The maintainer scripts
# byte-compile the modules after install and remove them before removal, as
# dh_python3 writes them (python/package/postinst, prerm).
list(APPEND CPACK_COMPONENTS_ALL python3)
install(FILES ${pnmval_package_documents} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-pnmval
        COMPONENT python3 EXCLUDE_FROM_ALL)

string(REPLACE "." ";" pnmval_python_version_parts "${PNMVAL_PYTHON_VERSION}")
list(GET pnmval_python_version_parts 0 pnmval_python_major)
list(GET pnmval_python_version_parts 1 pnmval_python_minor)
math(EXPR pnmval_python_next_minor "${pnmval_python_minor} + 1")
set(CPACK_DEBIAN_PYTHON3_PACKAGE_NAME python3-pnmval)
set(CPACK_DEBIAN_PYTHON3_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON3_PACKAGE_DEPENDS
    "python3 (>= ${pnmval_python_major}.${pnmval_python_minor}~), python3 (<< ${pnmval_python_major}.${pnmval_python_next_minor})")
if(PNMVAL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PYTHON3_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND CPACK_DEBIAN_PYTHON3_PACKAGE_DEPENDS ", libc6")
endif()
set(CPACK_DEBIAN_PYTHON3_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/python/package/postinst
                                               ${PROJECT_SOURCE_DIR}/python/package/prerm)
set(CPACK_DEBIAN_PYTHON3_PACKAGE_CONTROL_STRICT_PERMISSION ON)
string(JOIN "\n" CPACK_DEBIAN_PYTHON3_DESCRIPTION
       "strict checker of Netpbm images - Python 3 module"
       "The module pnmval checks PBM, PGM and PPM images (P1 to P6) with the"
       "rules of the pnmval programs: bytes in memory where they lie, files by"
       "name and open file objects, one at a time or many on several threads,"
       "each check without the GIL. A result tells the verdict, the kind of"
       "failure with its stable number, the message and how far the check got."
       "It carries the checker itself: no other package's library is loaded.")
