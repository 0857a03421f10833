// Archive loading details the tests and the benchmarks reach into; the install sequence does
// not use them.
#pragma once
#include <cstdint>

// The chunk size for member data of the given length: the smallest power of two from 16,384 up
// for which the length holds at most 32 whole chunks.
int32_t load_chunk_size(int32_t data_length);

// Test hook: called after each successful read of the loading loop with the read's number
// (from 1) and the bytes it requested, before the key check. Null switches it off.
using LoadReadHook = void (*)(int read_number, int32_t requested);
void load_set_read_hook(LoadReadHook hook);
