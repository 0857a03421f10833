// Pieces of the Windows system services defined apart from files.cpp.
#pragma once
#include <cstddef>

void* win_memory_alloc_zeroed(size_t bytes);
void win_memory_free(void* block);
