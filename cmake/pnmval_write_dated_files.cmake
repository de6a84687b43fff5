# cmake -DPNMVAL_SETTINGS=<file> -P pnmval_write_dated_files.cmake
#
# Run by the targets of pnmval_add_dated_files (cmake/pnmval_dated_files.cmake)
# on every build: writes each output from its template and its copy
# compressed with gzip -9n, each only when its bytes change.
include(${PNMVAL_SETTINGS})

# The date: SOURCE_DATE_EPOCH when set; else the last commit's, when the
# source tree is the top of a Git work tree (not a tarball unpacked inside
# some other repository); else now. string(TIMESTAMP) reads
# SOURCE_DATE_EPOCH itself, so the commit's time is handed to it there.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND PNMVAL_GIT)
  execute_process(COMMAND ${PNMVAL_GIT} -C ${PNMVAL_SOURCE_DIR} rev-parse --show-toplevel
                  RESULT_VARIABLE status OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${PNMVAL_SOURCE_DIR}" source)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND ${PNMVAL_GIT} -C ${PNMVAL_SOURCE_DIR} log -1 --format=%ct
                    RESULT_VARIABLE status OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
    endif()
  endif()
endif()
string(TIMESTAMP PNMVAL_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP PNMVAL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# From LICENSE: the copyright holder (its "Copyright (c) " line, without
# those words) and the text below that line, as a machine-readable copyright
# file's License field holds it: each line indented by one space, an empty
# line written " .".
file(STRINGS ${PNMVAL_SOURCE_DIR}/LICENSE license_lines)
set(PNMVAL_COPYRIGHT "")
set(PNMVAL_LICENSE_TEXT "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(PNMVAL_COPYRIGHT "${CMAKE_MATCH_1}")
  elseif(NOT PNMVAL_COPYRIGHT STREQUAL "")
    if(line STREQUAL "")
      string(APPEND PNMVAL_LICENSE_TEXT "\n .")
    else()
      string(APPEND PNMVAL_LICENSE_TEXT "\n ${line}")
    endif()
  endif()
endforeach()
if(PNMVAL_COPYRIGHT STREQUAL "")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) ...'")
endif()
string(REGEX REPLACE "^\n( \\.\n)*" "" PNMVAL_LICENSE_TEXT "${PNMVAL_LICENSE_TEXT}")

foreach(template output IN ZIP_LISTS PNMVAL_TEMPLATES PNMVAL_OUTPUTS)
  configure_file(${template} ${output} @ONLY)
  execute_process(COMMAND ${PNMVAL_GZIP} -9n -c ${output} OUTPUT_FILE ${output}.gz.new COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE ${output}.gz.new ${output}.gz ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.gz.new)
endforeach()
