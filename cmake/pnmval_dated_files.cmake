# pnmval_add_dated_files(<target> TEMPLATE <file> OUTPUT <file> [TEMPLATE ... OUTPUT ...])
#
# A target, built by default, that writes each OUTPUT from its TEMPLATE on
# every build, replacing @PROJECT_VERSION@, @PNMVAL_DATE@ (2026-12-20),
# @PNMVAL_CHANGELOG_DATE@ (Sun, 20 Dec 2026 05:20:00 +0000),
# @PNMVAL_MAINTAINER@, @PNMVAL_COPYRIGHT@ and @PNMVAL_LICENSE_TEXT@ (from
# LICENSE), and beside each OUTPUT its copy compressed with gzip -9n
# (OUTPUT.gz): manual pages and the package's changelog are installed so.
#
# The date is the reproducible-builds one: SOURCE_DATE_EPOCH when it is set
# at build time, else the date of the source tree's last commit, else the
# build's. The script (cmake/pnmval_write_dated_files.cmake) replaces a file
# only when its bytes change, so an unchanged date rebuilds nothing.
include_guard(GLOBAL)

find_program(PNMVAL_GZIP gzip REQUIRED)
find_program(PNMVAL_GIT git)
if(NOT PNMVAL_GIT)
  set(PNMVAL_GIT "")
endif()

function(pnmval_add_dated_files target)
  set(templates "")
  set(outputs "")
  set(byproducts "")
  set(expect TEMPLATE)
  foreach(argument IN LISTS ARGN)
    if(argument STREQUAL expect)
      continue()
    elseif(expect STREQUAL "TEMPLATE")
      list(APPEND templates ${argument})
      set(expect OUTPUT)
    else()
      list(APPEND outputs ${argument})
      list(APPEND byproducts ${argument} ${argument}.gz)
      set(expect TEMPLATE)
    endif()
  endforeach()
  set(settings ${CMAKE_CURRENT_BINARY_DIR}/${target}_settings.cmake)
  file(CONFIGURE OUTPUT ${settings} CONTENT [[
set(PNMVAL_SOURCE_DIR [==[@PROJECT_SOURCE_DIR@]==])
set(PROJECT_VERSION [==[@PROJECT_VERSION@]==])
set(PNMVAL_MAINTAINER [==[@PNMVAL_PACKAGE_MAINTAINER@]==])
set(PNMVAL_GIT [==[@PNMVAL_GIT@]==])
set(PNMVAL_GZIP [==[@PNMVAL_GZIP@]==])
set(PNMVAL_TEMPLATES [==[@templates@]==])
set(PNMVAL_OUTPUTS [==[@outputs@]==])
]] @ONLY)
  add_custom_target(${target} ALL
                    COMMAND ${CMAKE_COMMAND} -DPNMVAL_SETTINGS=${settings} -P
                            ${PROJECT_SOURCE_DIR}/cmake/pnmval_write_dated_files.cmake
                    BYPRODUCTS ${byproducts}
                    COMMENT "Writing ${target} with the version and the date"
                    VERBATIM)
endfunction()
