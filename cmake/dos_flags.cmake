# The DOS program's compile flags, for the toolchain file cmake/dos-i386.cmake and for the host
# build's probe of the toolchain (platform/dos/dos.cmake).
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
  # <atomic> reaches for headers that only the 64-bit multiarch directory has.
  -idirafter /usr/include/x86_64-linux-gnu)
# The start-up code (platform/dos/start.S).
set(ORV_DOS_ASMFLAGS -m16 -march=i386)
