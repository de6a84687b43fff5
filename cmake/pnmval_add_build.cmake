# pnmval_add_build(<name> [ACCEPT_ZERO] [PRINT_DIAGNOSTICS] [LONG_LINES])
#
# Defines one deliverable: the whole checker compiled with the given build
# properties (each off unless named). The properties reach the code as the
# compile definitions PNMVAL_ACCEPT_ZERO, PNMVAL_PRINT_DIAGNOSTICS and
# PNMVAL_LONG_LINES, read by builds/build_properties.hpp.
#
# Each call also appends <name> to the global property PNMVAL_BUILDS and sets
# the target properties PNMVAL_ACCEPT_ZERO, PNMVAL_PRINT_DIAGNOSTICS and
# PNMVAL_LONG_LINES (0 or 1): the tests learn the builds from there.
#
# `cmake --install` puts the program in CMAKE_INSTALL_BINDIR (component
# programs, the Debian package pnmval) and, unless
# man/<name>.1 is a page of its own, beside the one manual page pnmval.1.gz
# the symbolic link <name>.1.gz to it, so that `man <name>` finds the page
# under every prefix (Debian prefers a link to a page that only sources
# another).

include(GNUInstallDirs)

# The checker: the check of one image, header and raster, whose code depends
# on the rules (accept_zero, long_lines). It calls exit_with_error
# (core/check_state.hpp) and never learns who defines it: each program links
# the definition of its own, the library its own.
set(PNMVAL_RULE_SOURCES
    ${PROJECT_SOURCE_DIR}/checker/check_image.cpp
    ${PROJECT_SOURCE_DIR}/header/header.cpp
    ${PROJECT_SOURCE_DIR}/raster/dispatch.cpp
    ${PROJECT_SOURCE_DIR}/raster/ascii.cpp
    ${PROJECT_SOURCE_DIR}/raster/ascii_fast.cpp
    ${PROJECT_SOURCE_DIR}/raster/binary.cpp)
# What the checker uses that no build property changes: the input and the
# kernels (kernels/, one file per instruction set, and their list).
set(PNMVAL_KERNEL_SOURCES
    ${PROJECT_SOURCE_DIR}/kernels/list.cpp
    ${PROJECT_SOURCE_DIR}/kernels/x86_features.cpp
    ${PROJECT_SOURCE_DIR}/kernels/portable.cpp
    ${PROJECT_SOURCE_DIR}/kernels/sse2.cpp
    ${PROJECT_SOURCE_DIR}/kernels/x86_64_v2.cpp
    ${PROJECT_SOURCE_DIR}/kernels/avx2.cpp
    ${PROJECT_SOURCE_DIR}/kernels/avx512.cpp)
# A decoding check's output: its start, and the binary rasters' values
# into the caller's memory.
set(PNMVAL_OUTPUT_SOURCES ${PROJECT_SOURCE_DIR}/raster/output.cpp ${PROJECT_SOURCE_DIR}/kernels/decode.cpp
                          ${PROJECT_SOURCE_DIR}/kernels/decode_avx2.cpp ${PROJECT_SOURCE_DIR}/kernels/decode_avx512.cpp)
set(PNMVAL_SHARED_SOURCES ${PROJECT_SOURCE_DIR}/scanner/input.cpp ${PNMVAL_KERNEL_SOURCES} ${PNMVAL_OUTPUT_SOURCES})
set(PNMVAL_CHECKER_SOURCES ${PNMVAL_RULE_SOURCES} ${PNMVAL_SHARED_SOURCES})
# The twelve programs' error exit: print (in the diagnostics build), close and
# exit with status 1.
set(PNMVAL_EXIT_SOURCES ${PROJECT_SOURCE_DIR}/driver/exit_with_error.cpp)

# Compile definitions and options shared by a deliverable and by the checker
# libraries the unit tests link (PUBLIC there, so that the tests see the
# same constants).
function(pnmval_apply_properties target scope accept_zero print_diagnostics long_lines)
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                                                ${PNMVAL_GENERATED_DIR})
  target_compile_definitions(${target} ${scope} PNMVAL_ACCEPT_ZERO=${accept_zero}
                                               PNMVAL_PRINT_DIAGNOSTICS=${print_diagnostics}
                                               PNMVAL_LONG_LINES=${long_lines})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  # On x86-64, keep every jump clear of the 32-byte boundaries: on the many
  # Intel cores whose microcode works around the "jump conditional code"
  # erratum, a jump that crosses or ends on one leaves the decoded-instruction
  # cache, and the plain rasters' token loops then run at a speed that
  # depends on where the linker happens to place them (measured: the same
  # P1 loop 0.55 s or 1.08 s on 95 MiB, in two programs).
  if(PNMVAL_TARGET_X86_64)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wa,-mbranches-within-32B-boundaries>
                                             $<$<CXX_COMPILER_ID:Clang>:-mbranches-within-32B-boundaries>)
    # g++ clears and copies a struct of more than 64 bytes (a check's
    # input_stream, a result, a decoding's output) with `rep stos` or `rep
    # movs`, whose start costs some 14 ns for 192 bytes here, more than
    # the header of a small image takes to check; 16-byte stores in a loop
    # take 3.5. Larger blocks go to the C library's memset and memcpy.
    # clang++ uses vector stores already.
    target_compile_options(
      ${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-mmemset-strategy=vector_loop:256:noalign,libcall:-1:noalign
                        -mmemcpy-strategy=vector_loop:256:noalign,libcall:-1:noalign>)
  endif()
  # The portable kernel's block check is a loop that GCC vectorises only at
  # -O3 (a Release build's level; RelWithDebInfo and MinSizeRel stop short
  # of it); the binary raster walks a block at the same level. Debug builds
  # keep their own level.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/kernels/portable.cpp ${PROJECT_SOURCE_DIR}/raster/binary.cpp
                              ${PROJECT_SOURCE_DIR}/kernels/decode.cpp TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
  # The kernels: each x86-64 one with its own instruction set, the rest of
  # the checker for the baseline (kernels/list.cpp picks one at run time).
  # These flags are the one place that names a kernel's instruction set: the
  # run-time test that the machine runs it reads the set from the macros
  # they define (kernels/x86_features.hpp).
  # Elsewhere those files compile to nothing and the portable kernel runs.
  if(PNMVAL_TARGET_X86_64)
    set(avx2_flags -mavx2 -mbmi -mbmi2 -mlzcnt -mpopcnt)
    set(kernel_flags_x86_64_v2 -march=x86-64-v2)
    set(kernel_flags_avx2 ${avx2_flags})
    set(kernel_flags_avx512 -mavx512f -mavx512bw -mavx512vl -mavx512vbmi ${avx2_flags})
    foreach(kernel x86_64_v2 avx2 avx512)
      set_source_files_properties(${PROJECT_SOURCE_DIR}/kernels/${kernel}.cpp TARGET_DIRECTORY ${target}
                                  PROPERTIES COMPILE_OPTIONS "${kernel_flags_${kernel}}")
    endforeach()
    # A kernel's walk over the plain values it accepted runs only where the
    # kernel does (kernels/decode.cpp), so it has the kernel's flags.
    foreach(kernel avx2 avx512)
      set_source_files_properties(${PROJECT_SOURCE_DIR}/kernels/decode_${kernel}.cpp TARGET_DIRECTORY ${target}
                                  PROPERTIES COMPILE_OPTIONS "${kernel_flags_${kernel}}")
    endforeach()
  endif()
endfunction()

function(pnmval_parse_properties prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ACCEPT_ZERO;PRINT_DIAGNOSTICS;LONG_LINES" "" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "unknown build property: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(property ACCEPT_ZERO PRINT_DIAGNOSTICS LONG_LINES)
    if(arg_${property})
      set(${prefix}_${property} 1 PARENT_SCOPE)
    else()
      set(${prefix}_${property} 0 PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Each thing is compiled once and shared by the programs, the library and
# the tests: one object library of what no property changes, one of the rule
# code for each set of rules, one of main for each set of rules (it calls
# that set's check_image) and the programs' error exit twice, quiet and
# printing. All are position-independent with hidden symbols, as the shared
# library needs them; the programs are position-independent executables
# anyway. Each is defined on first use.

# The rule sets, the one list of them: in the order of pnmval_rules' numbers
# (include/pnmval.h), each one's name in the library, the module and
# pnmval's options being this one with '-' for '_' (accept-zero). The
# library's table of them (library/rule_sets.hpp) is written from it, and
# every copy of the rule code that the library, the tests and the fuzz
# targets build is one of these.
set(PNMVAL_RULE_SETS standard accept_zero long_lines)

# The library's sources beside the copies of the rule code: the entry
# points, the check context, the checkers, the decoding entries, the fiber
# and the signatures of other formats.
set(PNMVAL_LIBRARY_SOURCES
    ${PROJECT_SOURCE_DIR}/library/pnmval.cpp ${PROJECT_SOURCE_DIR}/library/context.cpp
    ${PROJECT_SOURCE_DIR}/library/checker.cpp ${PROJECT_SOURCE_DIR}/library/decode.cpp
    ${PROJECT_SOURCE_DIR}/library/fiber.cpp ${PROJECT_SOURCE_DIR}/library/signature.cpp)

# The rule sets by their properties: standard, accept_zero, long_lines.
function(pnmval_rules_name out accept_zero long_lines)
  if(accept_zero AND long_lines)
    set(${out} accept_zero_long_lines PARENT_SCOPE)
  elseif(accept_zero)
    set(${out} accept_zero PARENT_SCOPE)
  elseif(long_lines)
    set(${out} long_lines PARENT_SCOPE)
  else()
    set(${out} standard PARENT_SCOPE)
  endif()
endfunction()

# The reverse: the properties (0 or 1) of the rule set named standard,
# accept_zero or long_lines.
function(pnmval_rules_properties rules accept_zero_out long_lines_out)
  set(accept_zero 0)
  set(long_lines 0)
  if(rules STREQUAL "accept_zero")
    set(accept_zero 1)
  elseif(rules STREQUAL "long_lines")
    set(long_lines 1)
  elseif(NOT rules STREQUAL "standard")
    message(FATAL_ERROR "unknown rule set: ${rules}")
  endif()
  set(${accept_zero_out} ${accept_zero} PARENT_SCOPE)
  set(${long_lines_out} ${long_lines} PARENT_SCOPE)
endfunction()

# library/rule_sets.inc in the build tree, for the library's table: one
# PNMVAL_RULE_SET(NAME, ACCEPT_ZERO, LONG_LINES) line for each rule set, in
# order. Written only when it changes, so that nothing is rebuilt for
# nothing.
set(PNMVAL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
function(pnmval_write_rule_sets)
  set(text "// Written by CMake from PNMVAL_RULE_SETS (cmake/pnmval_add_build.cmake).\n")
  foreach(rules ${PNMVAL_RULE_SETS})
    string(REPLACE "_" "-" name ${rules})
    pnmval_rules_properties(${rules} accept_zero long_lines)
    string(APPEND text "PNMVAL_RULE_SET(\"${name}\", ${accept_zero}, ${long_lines})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PNMVAL_GENERATED_DIR}/library/rule_sets.inc CONTENT "${text}" @ONLY)
endfunction()
pnmval_write_rule_sets()

function(pnmval_objects name accept_zero print_diagnostics long_lines)
  if(TARGET ${name})
    return()
  endif()
  add_library(${name} OBJECT ${ARGN})
  pnmval_apply_properties(${name} PRIVATE ${accept_zero} ${print_diagnostics} ${long_lines})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# pnmval_checker_objects(<out> <accept_zero> <long_lines>): sets <out> to the
# object libraries of the whole checker with those rules, without an error
# exit: the rule code and what no property changes.
function(pnmval_checker_objects out accept_zero long_lines)
  pnmval_rules_name(rules ${accept_zero} ${long_lines})
  pnmval_objects(pnmval_shared_objects 0 0 0 ${PNMVAL_SHARED_SOURCES})
  pnmval_objects(pnmval_rules_${rules}_objects ${accept_zero} 0 ${long_lines} ${PNMVAL_RULE_SOURCES})
  set(${out} pnmval_rules_${rules}_objects pnmval_shared_objects PARENT_SCOPE)
endfunction()

# pnmval_program_objects(<out> <accept_zero> <print_diagnostics> <long_lines>):
# the same, with main and the programs' error exit.
function(pnmval_program_objects out accept_zero print_diagnostics long_lines)
  pnmval_checker_objects(checker ${accept_zero} ${long_lines})
  pnmval_rules_name(rules ${accept_zero} ${long_lines})
  pnmval_objects(pnmval_main_${rules}_objects ${accept_zero} 0 ${long_lines} ${PROJECT_SOURCE_DIR}/driver/main.cpp)
  set(exit quiet)
  if(print_diagnostics)
    set(exit printing)
  endif()
  pnmval_objects(pnmval_exit_${exit}_objects 0 ${print_diagnostics} 0 ${PNMVAL_EXIT_SOURCES})
  set(${out} pnmval_main_${rules}_objects pnmval_exit_${exit}_objects ${checker} PARENT_SCOPE)
endfunction()

# pnmval_add_program(<name> [ACCEPT_ZERO] [PRINT_DIAGNOSTICS] [LONG_LINES])
#
# The program alone, as pnmval_add_build makes it, with its target
# properties, but neither appended to PNMVAL_BUILDS nor installed: for the
# tests, which run the checker built with other sets of properties than the
# twelve have.
function(pnmval_add_program name)
  pnmval_parse_properties(build ${ARGN})
  pnmval_program_objects(objects ${build_ACCEPT_ZERO} ${build_PRINT_DIAGNOSTICS} ${build_LONG_LINES})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${objects})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  # The checker uses no part of the C++ runtime library: do not load it.
  target_link_options(${name} PRIVATE -Wl,--as-needed)
  set_target_properties(${name} PROPERTIES PNMVAL_ACCEPT_ZERO ${build_ACCEPT_ZERO}
                                           PNMVAL_PRINT_DIAGNOSTICS ${build_PRINT_DIAGNOSTICS}
                                           PNMVAL_LONG_LINES ${build_LONG_LINES})
endfunction()

function(pnmval_add_build name)
  pnmval_add_program(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PNMVAL_BUILDS ${name})

  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/man/${name}.1)
    set(page ${PROJECT_BINARY_DIR}/man/${name}.1.gz)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
    file(CREATE_LINK pnmval.1.gz ${page} SYMBOLIC)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endif()
endfunction()

# pnmval_add_checker_library(<name> [properties...]): the checker and the
# twelve programs' quiet error exit, without main, as a static library, for
# unit tests that call its functions: they compile with the same
# definitions, so that they name the same copy.
function(pnmval_add_checker_library name)
  pnmval_parse_properties(build ${ARGN})
  pnmval_checker_objects(checker ${build_ACCEPT_ZERO} ${build_LONG_LINES})
  pnmval_objects(pnmval_exit_quiet_objects 0 0 0 ${PNMVAL_EXIT_SOURCES})
  set(objects "")
  foreach(library ${checker} pnmval_exit_quiet_objects)
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  add_library(${name} STATIC ${objects})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${name} INTERFACE PNMVAL_ACCEPT_ZERO=${build_ACCEPT_ZERO}
                                               PNMVAL_PRINT_DIAGNOSTICS=${build_PRINT_DIAGNOSTICS}
                                               PNMVAL_LONG_LINES=${build_LONG_LINES})
endfunction()
