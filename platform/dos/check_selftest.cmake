# Shows that check_image.cmake catches a LOCK prefix: assembles one 386 real-mode function with
# an atomic increment (in the prefix order clang emits) and one without, and expects the check
# to refuse the first and pass the second; and that it refuses an MZ header whose sizes do not
# describe the file.
#   cmake -DCLANG=clang++ -DOBJDUMP=objdump -DCHECK=check_image.cmake -DDIR=dir -P check_selftest.cmake
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/locked.S ".code16\n.text\nf:\n  lock incl (%eax)\n  retl\n")
file(WRITE ${DIR}/plain.S ".code16\n.text\nf:\n  incl (%eax)\n  retl\n")
foreach(name locked plain)
  execute_process(COMMAND ${CLANG} -m16 -march=i386 -c ${DIR}/${name}.S -o ${DIR}/${name}.o
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not assemble ${name}.S")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DELF=${DIR}/${name}.o -DKEEP=1
    -P ${CHECK} RESULT_VARIABLE ${name}_rc OUTPUT_QUIET ERROR_VARIABLE ${name}_err)
endforeach()
if(locked_rc EQUAL 0)
  message(FATAL_ERROR "the check passed an object with a LOCK prefix")
endif()
if(NOT locked_err MATCHES "LOCK-prefixed")
  message(FATAL_ERROR "the check refused the locked object for another reason:\n${locked_err}")
endif()
if(NOT plain_rc EQUAL 0)
  message(FATAL_ERROR "the check refused an object without a LOCK prefix:\n${plain_err}")
endif()

# A header saying 257 pages with 257 bytes in the last (256 x 512 + 257 = 131,329 bytes: no NUL
# byte in it, so CMake can write it as text) on a file of that size, then on one byte more.
string(ASCII 1 one)
math(EXPR body "131329 - 6")
string(REPEAT "x" ${body} filler)
foreach(extra "" "x")
  file(WRITE ${DIR}/prog.exe "MZ${one}${one}${one}${one}${filler}${extra}")
  file(SIZE ${DIR}/prog.exe size)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DELF=${DIR}/plain.o
    -DEXE=${DIR}/prog.exe -DKEEP=1 -P ${CHECK} RESULT_VARIABLE header_rc OUTPUT_QUIET ERROR_QUIET)
  if(size EQUAL 131329 AND NOT header_rc EQUAL 0)
    message(FATAL_ERROR "the check refused a header that describes its file")
  elseif(size EQUAL 131330 AND header_rc EQUAL 0)
    message(FATAL_ERROR "the check passed a header that does not describe its file")
  elseif(NOT size EQUAL 131329 AND NOT size EQUAL 131330)
    message(FATAL_ERROR "could not write the test file (${size} bytes)")
  endif()
endforeach()
