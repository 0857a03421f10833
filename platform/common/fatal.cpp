/*
 * Ends the process with a message, and hands out zeroed memory that ends it on failure. A handler
 * that returns does not stop the exit.
 */
#include "platform/fatal.h"

#include "platform/files.h"
#include "platform/memory.h"

namespace {
FatalHandler fatal_handler_slot = nullptr;
const char* const OUT_OF_MEMORY = "\nFatal Error: Out of memory\n";
}  // namespace

void set_fatal_handler(FatalHandler handler) { fatal_handler_slot = handler; }

void fatal_error(const char* message, int code) {
  if (fatal_handler_slot) fatal_handler_slot(message, code);
  if (message) {
    con_puts(CON_ERR, message);
    con_putc(CON_ERR, '\n');
  }
  process_end(code);
}

void* alloc_or_die(uint32_t count, uint32_t size) {
  // Multiplied in 64 bits: 0x10000 times 0x10000 would wrap to 0 in 32.
  uint64_t bytes = static_cast<uint64_t>(count) * size;
  void* block = nullptr;
  // The product is a 32-bit quantity: anything larger is out of memory.
  if (bytes <= UINT32_MAX) block = memory_alloc_zeroed(bytes ? bytes : 1);
  // A null block here means failure even for zero bytes, which ask for 1.
  if (!block) fatal_error(OUT_OF_MEMORY, 1);
  return block;
}

void alloc_free(void* block) { memory_free(block); }
