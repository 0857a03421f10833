# The Windows programs (the installer and arcv), cross-built from the same sources into
# build/win with the mingw-w64 toolchain file, when the cross compiler is present.
option(ORV_WINDOWS "Cross-build the Windows programs when mingw-w64 is present" ON)
set(ORV_WIN_BUILD OFF)
set(ORV_WIN_DIR ${CMAKE_BINARY_DIR}/win)
if(ORV_WINDOWS)
  find_program(ORV_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  if(ORV_MINGW_CXX)
    set(ORV_WIN_BUILD ON)
  else()
    message(STATUS "x86_64-w64-mingw32-g++-posix not found: the Windows programs are skipped")
  endif()
endif()

if(ORV_WIN_BUILD)
  include(ExternalProject)
  set(ORV_WIN_TESTS ${ORV_TESTS})
  # arcv.exe carries the same default stub as arcv: the DOS installer, when this build makes it.
  set(ORV_WIN_DOS_ARGS "")
  set(ORV_WIN_DEPENDS "")
  if(ORV_DOS_AVAILABLE)
    set(ORV_WIN_DOS_ARGS -DORV_DOS_IMAGE=${ORV_DOS_EXE})
    set(ORV_WIN_DEPENDS orvne10d-dos)
  endif()
  ExternalProject_Add(orv_windows
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${ORV_WIN_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DORV_TESTS=${ORV_WIN_TESTS}
      ${ORV_WIN_DOS_ARGS}
    DEPENDS ${ORV_WIN_DEPENDS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${ORV_WIN_DIR}/orvne10d.exe ${ORV_WIN_DIR}/arcv.exe
    USES_TERMINAL_BUILD OFF)
endif()
