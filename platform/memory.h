// Memory blocks for the core: zero-filled, released with memory_free.
#pragma once
#include <cstddef>

// A zero-filled block of the given size, or null when there is not enough memory. Its memory is
// committed before it is returned, so that a shortage shows here and not at a later write;
// large blocks (the loaded archive, the decode buffer) get all their pages at once.
void* memory_alloc_zeroed(size_t bytes);
// Releases a block of memory_alloc_zeroed; null is ignored.
void memory_free(void* block);
