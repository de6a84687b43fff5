# Read by cpack (CPACK_PROJECT_CONFIG_FILE, written by
# cmake/pnmval_package.cmake with PNMVAL_DPKG_SHLIBDEPS,
# PNMVAL_SHARED_LIBRARY and PNMVAL_SHLIBDEPS_DIR) before it makes the
# packages.

# Each package's summary is the first line of its own description: the
# project's, which CPack would put before each, is left out.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

# libpnmval1's Depends, from dpkg-shlibdeps on the built library, as CPack
# would find it; plain libc6 without dpkg-shlibdeps.
if(PNMVAL_DPKG_SHLIBDEPS)
  file(REMOVE_RECURSE ${PNMVAL_SHLIBDEPS_DIR})
  file(WRITE ${PNMVAL_SHLIBDEPS_DIR}/debian/control "")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${PNMVAL_DPKG_SHLIBDEPS} -O ${PNMVAL_SHARED_LIBRARY}
                  WORKING_DIRECTORY ${PNMVAL_SHLIBDEPS_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE substvars
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps on ${PNMVAL_SHARED_LIBRARY} exited ${status}: ${substvars}${errors}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
else()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS libc6)
endif()
