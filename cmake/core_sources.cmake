# The portable core's sources: the one description that the host build, the DOS program, the
# Windows cross-build and tests/checks/core_headers.py all read. The check parses the set()
# lines below, so keep each a plain list of words.

# The core's folders, each with all its subfolders.
set(ORV_CORE_FOLDERS entry install archive tui input)
# The seam's contract: the headers of this folder itself (its subfolders are not the contract).
set(ORV_CORE_SEAM platform)
# The seam's portable code behind the contract, the same for every platform: part of the core.
set(ORV_CORE_COMMON platform/common)
# Code that the hosted bindings (POSIX terminal, Windows console) share; not in the DOS program.
set(ORV_HOSTED platform/hosted)
# The installer's entry point: compiled into each installer program, not into the library.
set(ORV_CORE_ENTRY entry/main.cpp)

# orv_core_sources(<var>): the core's .cpp files (without the entry point), as absolute paths in
# sorted order. A new file in one of the folders is picked up at the next build.
function(orv_core_sources out)
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR} DIRECTORY)
  set(patterns "")
  foreach(folder ${ORV_CORE_FOLDERS})
    list(APPEND patterns ${root}/${folder}/*.cpp)
  endforeach()
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${patterns})
  file(GLOB common CONFIGURE_DEPENDS ${root}/${ORV_CORE_COMMON}/*.cpp)
  list(APPEND found ${common})
  set(kept ${found})
  foreach(entry ${ORV_CORE_ENTRY})
    list(REMOVE_ITEM kept ${root}/${entry})
  endforeach()
  list(SORT kept)
  set(${out} ${kept} PARENT_SCOPE)
endfunction()
