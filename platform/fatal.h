// The fatal-error mechanism and the allocation that never returns empty-handed: portable code
// over the console, memory and process_end of the seam, usable from every layer of the core.
// The program registers its handler (the installer: fatal_exit) once at start-up.
#pragma once
#include <cstdint>

// Takes a message (may be null) and an exit code; never returns.
using FatalHandler = void (*)(const char* message, int code);

void set_fatal_handler(FatalHandler handler);
// Calls the registered handler, else prints the message (if any) and a line feed on standard
// error and ends the process with code.
[[noreturn]] void fatal_error(const char* message, int code);
// count x size zero-filled bytes; a product that does not fit in 32 bits is out of memory.
// Never returns null: on failure ends with "\nFatal Error: Out of memory\n", code 1.
void* alloc_or_die(uint32_t count, uint32_t size);
// Releases a block of alloc_or_die (null is fine).
void alloc_free(void* block);
