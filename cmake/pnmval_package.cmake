# The Debian packages, one for each install component, split as Debian
# splits a library's packages:
#
#   pnmval         (programs)     the programs, their manual pages        graphics
#   libpnmval1     (library)      libpnmval.so.1 and libpnmval.so.1.1.0   libs
#   libpnmval-dev  (development)  the header, libpnmval.a, libpnmval.so,  libdevel
#                                 pnmval.pc, the CMake package, the
#                                 section 3 pages
#
# Each holds in share/doc/<package> the machine-readable copyright file
# (from LICENSE) and the changelog, both written with the version and the
# date (cmake/pnmval_dated_files.cmake); a plain `cmake --install` puts them
# in share/doc/pnmval alone. libpnmval-dev depends on the libpnmval1 of its
# own version. libpnmval1 carries a symbols file (package/libpnmval1.symbols),
# a shlibs file and the ldconfig trigger, and no maintainer script. Two builds
# of one commit with the same SOURCE_DATE_EPOCH give the same bytes.
#
#   cmake --build build --target package     (or: cpack --config build/CPackConfig.cmake)
#
# Depends of pnmval and libpnmval1 is worked out by dpkg-shlibdeps (Debian
# package dpkg-dev) when it is there, and is plain libc6 otherwise: they link
# nothing else but liburing (liburing2), which pnmval loads when the build
# found it.

set(PNMVAL_PACKAGE_MAINTAINER "pnmval maintainers <maintainers@users.noreply.c-seed-5d8c1b8d.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(pnmval_library_package libpnmval${PROJECT_VERSION_MAJOR})
include(${PROJECT_SOURCE_DIR}/cmake/pnmval_dated_files.cmake)
pnmval_add_dated_files(pnmval_package_documents
                       TEMPLATE ${PROJECT_SOURCE_DIR}/package/copyright.in OUTPUT ${PROJECT_BINARY_DIR}/package/copyright
                       TEMPLATE ${PROJECT_SOURCE_DIR}/package/changelog.in OUTPUT ${PROJECT_BINARY_DIR}/package/changelog)
set(pnmval_package_documents ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz)
install(FILES ${pnmval_package_documents} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
# The libraries' packages' own copies: in their packages only.
install(FILES ${pnmval_package_documents} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pnmval_library_package}
        COMPONENT library EXCLUDE_FROM_ALL)
install(FILES ${pnmval_package_documents} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libpnmval-dev
        COMPONENT development EXCLUDE_FROM_ALL)

# libpnmval1's control files beside the shared library's: its symbols (kept
# by hand: a symbol, once exported, keeps the version that first had it), its
# shlibs and the ldconfig trigger. CPack would call ldconfig from a postinst
# and a postrm instead, which Debian no longer does; so it is not asked to
# look at the library (no SHLIBDEPS for that package) and the package's
# Depends comes from package/cpack_project_config.cmake.
set(pnmval_control ${PROJECT_BINARY_DIR}/package/${pnmval_library_package})
file(MAKE_DIRECTORY ${pnmval_control})
configure_file(${PROJECT_SOURCE_DIR}/package/${pnmval_library_package}.symbols ${pnmval_control}/symbols COPYONLY)
file(WRITE ${pnmval_control}/shlibs
     "libpnmval ${PROJECT_VERSION_MAJOR} ${pnmval_library_package} (>= ${PROJECT_VERSION})\n")
file(WRITE ${pnmval_control}/triggers "activate-noawait ldconfig\n")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development)
set(CPACK_PACKAGE_NAME pnmval)
set(CPACK_PACKAGE_CONTACT "${PNMVAL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PNMVAL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE pnmval)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(PNMVAL_DPKG_SHLIBDEPS dpkg-shlibdeps)
# Read by cpack before it makes the packages: libpnmval1's Depends, and
# each package's own summary.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/package/cpack_project_config.cmake
     CONTENT "set(PNMVAL_DPKG_SHLIBDEPS [==[${PNMVAL_DPKG_SHLIBDEPS}]==])
set(PNMVAL_SHARED_LIBRARY [==[$<TARGET_FILE:pnmval_shared>]==])
set(PNMVAL_SHLIBDEPS_DIR [==[${PROJECT_BINARY_DIR}/package/shlibdeps]==])
include([==[${PROJECT_SOURCE_DIR}/package/cpack_project_config.cmake]==])
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/cpack_project_config.cmake)

# The long descriptions, as lines of the control file; the first line of
# each is its package's summary.
set(pnmval_library_about
    "libpnmval checks one PBM, PGM or PPM image (P1 to P6) in memory, from a"
    "file descriptor or by name, with the rules of the pnmval programs, and"
    "gives the verdict, the kind of failure, its message and how far the"
    "check got. It never ends the process, never writes to any stream, and"
    "may be called from many threads at once.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME pnmval)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
string(JOIN "\n" CPACK_DEBIAN_PROGRAMS_DESCRIPTION
       "${PROJECT_DESCRIPTION}"
       "pnmval checks one PBM, PGM or PPM file (P1 to P6) and answers through"
       "its exit status: 0 when the header is well formed and the raster holds"
       "every value it announces, each within range, 1 for anything else."
       "It is installed as twelve programs, pnmval00 to pnmval11: nine standard"
       "builds, one that accepts zero sizes, one that prints why a file is"
       "invalid and one that allows lines of 100 bytes; and as pnmval, which"
       "checks many files in one process, on several threads, and writes one"
       "line for each. See pnmval(1).")
if(PNMVAL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS libc6)
  if(PNMVAL_HAVE_LIBURING)
    set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libc6, liburing2")
  endif()
endif()

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${pnmval_library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${pnmval_control}/shlibs ${pnmval_control}/symbols
                                               ${pnmval_control}/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
string(JOIN "\n" CPACK_DEBIAN_LIBRARY_DESCRIPTION
       "strict checker of Netpbm images - shared library"
       ${pnmval_library_about}
       "This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpnmval-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${pnmval_library_package} (= ${PROJECT_VERSION})")
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
       "strict checker of Netpbm images - development files"
       ${pnmval_library_about}
       "This package holds the header pnmval.h, the static library, the files"
       "for pkg-config and for CMake's find_package, and the manual page"
       "libpnmval(3).")

# The programs are built with the hardening flags of dpkg-buildflags
# (cmake/pnmval_hardening.cmake): lintian finds BIND_NOW in each, and the
# fortified functions in pnmval, pnmval05 (__vfprintf_chk) and the library.
# The eleven programs that print nothing make no call that _FORTIFY_SOURCE
# can check: their only candidates, read(2), memcpy and memmove into the
# input block, take a buffer whose size is not known where they are
# compiled, so lintian's hardening-no-fortify-functions, which looks for a
# fortified call in each binary, is a false positive there, overridden for
# them alone. (tests/install_check.sh fails on an override that is no
# longer needed.)
if(PNMVAL_HARDENING_COMPILE_FLAGS MATCHES "_FORTIFY_SOURCE")
  set(pnmval_overrides "# Built with _FORTIFY_SOURCE, but no call of these has a buffer of a size known\n"
                       "# at compile time, so none is fortified (cmake/pnmval_package.cmake).\n")
  get_property(pnmval_packaged_builds GLOBAL PROPERTY PNMVAL_BUILDS)
  foreach(build IN LISTS pnmval_packaged_builds)
    get_target_property(prints ${build} PNMVAL_PRINT_DIAGNOSTICS)
    if(NOT prints)
      string(APPEND pnmval_overrides "pnmval: hardening-no-fortify-functions [usr/bin/${build}]\n")
    endif()
  endforeach()
  string(JOIN "" pnmval_overrides ${pnmval_overrides})
  file(WRITE ${PROJECT_BINARY_DIR}/package/lintian-overrides/pnmval "${pnmval_overrides}")
  install(FILES ${PROJECT_BINARY_DIR}/package/lintian-overrides/pnmval
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT programs EXCLUDE_FROM_ALL)
endif()

# python3-pnmval, the Python package's, when it is built.
if(PNMVAL_PYTHON)
  include(${PROJECT_SOURCE_DIR}/cmake/pnmval_python_package.cmake)
endif()

include(CPack)
