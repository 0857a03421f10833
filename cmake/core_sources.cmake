# The portable core's sources: the one description that the host build, the DOS program, the
# Windows cross-build and tests/checks/core_headers.py all read. The check parses the set()
# lines below, so keep each a plain list of words.

# The core's folders, each with all its subfolders.
set(ORV_CORE_FOLDERS entry install archive tui input)
# The seam's folder: its own files are glue of the core; a platform's folder inside it is not.
set(ORV_CORE_SEAM platform)
# Files in those folders that belong to the tools (the packer's encoder, the thread runner),
# not to the installer; a * stands for any characters but /.
set(ORV_CORE_TOOLS_ONLY archive/encoder* platform/parallel*)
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
  file(GLOB seam CONFIGURE_DEPENDS ${root}/${ORV_CORE_SEAM}/*.cpp)
  list(APPEND found ${seam})
  set(left_out "")
  foreach(pattern ${ORV_CORE_TOOLS_ONLY} ${ORV_CORE_ENTRY})
    string(REPLACE "." "\\." regex "${pattern}")
    string(REPLACE "*" "[^/]*" regex "${regex}")
    list(APPEND left_out "^${regex}$")
  endforeach()
  set(kept "")
  foreach(file ${found})
    file(RELATIVE_PATH rel ${root} ${file})
    set(keep ON)
    foreach(regex ${left_out})
      if(rel MATCHES "${regex}")
        set(keep OFF)
      endif()
    endforeach()
    if(keep)
      list(APPEND kept ${file})
    endif()
  endforeach()
  list(SORT kept)
  set(${out} ${kept} PARENT_SCOPE)
endfunction()
