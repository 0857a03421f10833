# The DOS program build/dos/orvne10d.exe: the core folders and the seam's common code compiled unchanged
# by clang as freestanding 386 real-mode code (-m16), with platform/dos/, linked by GNU ld with
# our MZ linker script and cut out by objcopy: the sub-build platform/dos/CMakeLists.txt with
# the toolchain file cmake/dos-i386.cmake. Without the toolchain the rest of the build goes on
# and says which package is missing.
#
# Sets ORV_DOS_EXE (the program) and the target orvne10d-dos when the build is possible.

set(ORV_DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(ORV_DOS_EXE ${ORV_DOS_DIR}/orvne10d.exe)
set(ORV_DOS_AVAILABLE OFF)

function(orv_dos_missing what)
  message(STATUS "DOS installer: not built, ${what}")
endfunction()

find_program(ORV_DOS_CLANG NAMES clang++ clang++-14 clang++-15 clang++-16)
find_program(ORV_DOS_LD NAMES ld.bfd ld)
find_program(ORV_DOS_OBJCOPY NAMES objcopy)
find_program(ORV_DOS_OBJDUMP NAMES objdump)

include(${CMAKE_SOURCE_DIR}/cmake/dos_flags.cmake)

if(NOT ORV_DOS_CLANG)
  orv_dos_missing("install the package clang")
  return()
endif()
if(NOT ORV_DOS_LD OR NOT ORV_DOS_OBJCOPY OR NOT ORV_DOS_OBJDUMP)
  orv_dos_missing("install the package binutils")
  return()
endif()
execute_process(COMMAND ${ORV_DOS_LD} -V OUTPUT_VARIABLE ld_v ERROR_QUIET)
if(NOT ld_v MATCHES "elf_i386")
  orv_dos_missing("the linker ${ORV_DOS_LD} has no elf_i386 emulation: install the package binutils")
  return()
endif()

# The library headers in their 32-bit form.
set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/dos_probe.cpp)
file(WRITE ${probe} "#include <atomic>\n#include <cstring>\n#include <span>\n#include <vector>\n#include <algorithm>\nint f(){return 0;}\n")
execute_process(COMMAND ${ORV_DOS_CLANG} ${ORV_DOS_CXXFLAGS} -fsyntax-only ${probe}
  RESULT_VARIABLE probe_rc ERROR_VARIABLE probe_err OUTPUT_QUIET)
if(NOT probe_rc EQUAL 0)
  if(probe_err MATCHES "stubs-32|gnu/stubs|sys/cdefs|features")
    orv_dos_missing("the 32-bit C library headers are missing: install the package libc6-dev-i386")
  elseif(probe_err MATCHES "c\\+\\+config|bits/|file not found")
    orv_dos_missing("the 32-bit C++ library headers are missing: install the package lib32stdc++-12-dev")
  else()
    orv_dos_missing("clang cannot compile for it:\n${probe_err}")
  endif()
  return()
endif()

set(ORV_DOS_AVAILABLE ON)
set(dos_elf ${ORV_DOS_DIR}/orvne10d.elf)
include(ExternalProject)
ExternalProject_Add(orvne10d-dos
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/platform/dos
  BINARY_DIR ${ORV_DOS_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/dos-i386.cmake
    -DORV_DOS_CLANG=${ORV_DOS_CLANG}
    -DORV_DOS_LD=${ORV_DOS_LD}
    -DORV_DOS_OBJCOPY=${ORV_DOS_OBJCOPY}
    -DORV_DOS_OBJDUMP=${ORV_DOS_OBJDUMP}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${ORV_DOS_EXE} ${dos_elf}
  USES_TERMINAL_BUILD OFF)

if(ORV_TESTS)
  # The same check on the built program as a test, and the proof that it catches a LOCK prefix.
  add_test(NAME DosProgram.HoldsNoLockPrefixAndItsHeaderMatches
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ORV_DOS_OBJDUMP} -DELF=${dos_elf} -DEXE=${ORV_DOS_EXE} -DKEEP=1
            -P ${CMAKE_SOURCE_DIR}/platform/dos/check_image.cmake)
  add_test(NAME DosProgram.ChecksCatchALockPrefixAndAWrongHeader
    COMMAND ${CMAKE_COMMAND} -DCLANG=${ORV_DOS_CLANG} -DOBJDUMP=${ORV_DOS_OBJDUMP}
            -DCHECK=${CMAKE_SOURCE_DIR}/platform/dos/check_image.cmake -DDIR=${ORV_DOS_DIR}/selftest
            -P ${CMAKE_SOURCE_DIR}/platform/dos/check_selftest.cmake)
endif()
