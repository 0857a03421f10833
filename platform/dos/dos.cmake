# The DOS program build/dos/orvne10d.exe: the core folders and the seam glue compiled unchanged
# by clang as freestanding 386 real-mode code (-m16), with platform/dos/, linked by GNU ld with
# our MZ linker script and cut out by objcopy. Without the toolchain the rest of the build goes
# on and says which package is missing.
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

set(ORV_DOS_CXXFLAGS
  -m16 -march=i386 -mno-sse -mno-mmx -std=c++20
  # Not -ffreestanding: it turns the compiler's builtins off, and a memcpy of a fixed small
  # size must stay one load or store (fill_cells writes two cells per 32-bit store, the
  # decoder reads its words so). Nothing of a C library is linked: the run time provides what
  # the compiler may call (memcpy, memset, memmove, memcmp, bcmp ...) and is itself compiled
  # with -fno-builtin. That the core compiles freestanding is checked by a test of its own.
  -fno-exceptions -fno-rtti -fno-pic -fno-pie -nostdlib
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -fno-threadsafe-statics -ffunction-sections -fdata-sections
  # EBP stays the frame pointer: an access through EBP goes through SS, so no data pointer
  # may travel in it.
  -fno-omit-frame-pointer
  -Os -Wall -Wextra
  -I${CMAKE_SOURCE_DIR}
  # <atomic> reaches for headers that only the 64-bit multiarch directory has.
  -idirafter /usr/include/x86_64-linux-gnu)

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
set(probe ${ORV_DOS_DIR}/probe.cpp)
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
file(MAKE_DIRECTORY ${ORV_DOS_DIR}/obj)

# The core as the POSIX build takes it, without the tools' encoder; then the DOS platform.
file(GLOB dos_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/platform/*.cpp
  ${CMAKE_SOURCE_DIR}/input/*.cpp
  ${CMAKE_SOURCE_DIR}/tui/*.cpp
  ${CMAKE_SOURCE_DIR}/archive/*.cpp
  ${CMAKE_SOURCE_DIR}/install/*.cpp
  ${CMAKE_SOURCE_DIR}/entry/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/dos/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/dos/*.S)
list(FILTER dos_sources EXCLUDE REGEX ".*/archive/encoder[^/]*$")

set(dos_objects "")
foreach(src ${dos_sources})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REPLACE "/" "_" obj_name ${rel})
  set(obj ${ORV_DOS_DIR}/obj/${obj_name}.o)
  set(extra "")
  # The run time's own memory and string functions must not be turned into calls of themselves.
  if(rel STREQUAL "platform/dos/runtime.cpp")
    set(extra -fno-builtin)
  endif()
  if(src MATCHES "\\.S$")
    set(cmd ${ORV_DOS_CLANG} -m16 -march=i386 -c ${src} -o ${obj})
  else()
    set(cmd ${ORV_DOS_CLANG} ${ORV_DOS_CXXFLAGS} ${extra} -MD -MF ${obj}.d -c ${src} -o ${obj})
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${cmd}
    DEPENDS ${src} ${CMAKE_CURRENT_LIST_FILE}
    DEPFILE ${obj}.d
    COMMENT "DOS: compiling ${rel}"
    VERBATIM)
  list(APPEND dos_objects ${obj})
endforeach()

set(dos_elf ${ORV_DOS_DIR}/orvne10d.elf)
set(dos_ld_script ${CMAKE_SOURCE_DIR}/platform/dos/dos.ld)
add_custom_command(OUTPUT ${ORV_DOS_EXE} ${dos_elf}
  COMMAND ${ORV_DOS_LD} -m elf_i386 -T ${dos_ld_script} --gc-sections -Map ${ORV_DOS_DIR}/orvne10d.map
          -o ${dos_elf} ${dos_objects}
  COMMAND ${ORV_DOS_OBJCOPY} -O binary ${dos_elf} ${ORV_DOS_EXE}
  # DOSBox decodes a LOCK prefix after the operand and address size prefixes wrongly: the
  # program must hold none (and its header must describe the file).
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ORV_DOS_OBJDUMP} -DELF=${dos_elf} -DEXE=${ORV_DOS_EXE}
          -P ${CMAKE_SOURCE_DIR}/platform/dos/check_image.cmake
  DEPENDS ${dos_objects} ${dos_ld_script} ${CMAKE_SOURCE_DIR}/platform/dos/check_image.cmake
  COMMENT "DOS: linking ${ORV_DOS_EXE}"
  VERBATIM)
add_custom_target(orvne10d-dos ALL DEPENDS ${ORV_DOS_EXE})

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
