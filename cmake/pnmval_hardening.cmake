# The distribution's hardening flags, which Debian builds its packages with:
# what dpkg-buildflags gives with every hardening feature asked for
# (DEB_BUILD_MAINT_OPTIONS=hardening=+all), here _FORTIFY_SOURCE, the stack
# protector, RELRO and BIND_NOW (-z relro -z now). pnmval parses untrusted
# input, and its packages are made from this build. Only those flags are
# taken: the optimization, the debug information and the warnings stay the
# build's own (-Wformat would undo -Wformat=2), the prefix maps are left
# out, and _FORTIFY_SOURCE, which needs an optimizing build, is left out of
# a Debug one. Each flag is tried with the compiler and linker first, so a
# cross compiler takes those it knows. Nothing without dpkg-buildflags (off
# Debian), under the sanitizers and the fuzzer (whose runtimes stand in for
# the fortified functions), or with -DPNMVAL_HARDENING=OFF.
option(PNMVAL_HARDENING "Build with the hardening flags of dpkg-buildflags (hardening=+all)" ON)
set(PNMVAL_HARDENING_COMPILE_FLAGS "")
set(PNMVAL_HARDENING_LINK_FLAGS "")
if(PNMVAL_HARDENING AND NOT PNMVAL_SANITIZE AND NOT PNMVAL_FUZZ)
  find_program(PNMVAL_DPKG_BUILDFLAGS dpkg-buildflags)
endif()
if(PNMVAL_HARDENING AND NOT PNMVAL_SANITIZE AND NOT PNMVAL_FUZZ AND PNMVAL_DPKG_BUILDFLAGS)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${PNMVAL_DPKG_BUILDFLAGS}
                            --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} exited ${status} (-DPNMVAL_HARDENING=OFF builds without it)")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      string(MAKE_C_IDENTIFIER "PNMVAL_HAS${flag}" known)
      if(kind STREQUAL "LDFLAGS")
        if(flag MATCHES "^-Wl,")
          check_linker_flag(CXX "${flag}" ${known})
          if(${known})
            list(APPEND PNMVAL_HARDENING_LINK_FLAGS "${flag}")
          endif()
        endif()
      elseif(flag MATCHES "^-D_FORTIFY_SOURCE=")
        # As dpkg-buildflags gives it, whatever the compiler defines itself.
        list(APPEND PNMVAL_HARDENING_COMPILE_FLAGS "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
             "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
      elseif(flag MATCHES "^-f" AND NOT flag MATCHES "^-f(file|debug|macro)-prefix-map=")
        check_cxx_compiler_flag("${flag}" ${known})
        if(${known})
          list(APPEND PNMVAL_HARDENING_COMPILE_FLAGS "${flag}")
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES PNMVAL_HARDENING_COMPILE_FLAGS)
  add_compile_options(${PNMVAL_HARDENING_COMPILE_FLAGS})
  add_link_options(${PNMVAL_HARDENING_LINK_FLAGS})
  message(STATUS "Hardening flags (dpkg-buildflags): ${PNMVAL_HARDENING_COMPILE_FLAGS} ${PNMVAL_HARDENING_LINK_FLAGS}")
endif()
