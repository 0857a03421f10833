// Pieces of the POSIX system services defined apart from files.cpp.
#pragma once
#include <cstddef>

void* posix_memory_alloc_zeroed(size_t bytes);
void posix_memory_free(void* block);
