# Building the DOS program (platform/dos/CMakeLists.txt): clang as a 386 real-mode compiler
# (-m16), GNU ld with our MZ linker script; no C library and no system. The host build passes
# the programs it found (ORV_DOS_CLANG, ORV_DOS_LD, ORV_DOS_OBJCOPY, ORV_DOS_OBJDUMP).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

find_program(ORV_DOS_CLANG NAMES clang++ clang++-14 clang++-15 clang++-16 REQUIRED)
find_program(ORV_DOS_LD NAMES ld.bfd ld REQUIRED)
find_program(ORV_DOS_OBJCOPY NAMES objcopy REQUIRED)
find_program(ORV_DOS_OBJDUMP NAMES objdump REQUIRED)
set(CMAKE_CXX_COMPILER ${ORV_DOS_CLANG})
set(CMAKE_ASM_COMPILER ${ORV_DOS_CLANG})
set(CMAKE_LINKER ${ORV_DOS_LD})
# Nothing can be linked before the program's own run time exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

include(${CMAKE_CURRENT_LIST_DIR}/dos_flags.cmake)
list(JOIN ORV_DOS_CXXFLAGS " " CMAKE_CXX_FLAGS_INIT)
list(JOIN ORV_DOS_ASMFLAGS " " CMAKE_ASM_FLAGS_INIT)
# GNU ld itself, not the compiler driver: the linker script decides the whole layout.
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> -m elf_i386 <LINK_FLAGS> -o <TARGET> <OBJECTS>")
