// Running independent jobs on several threads, for the encoder's best level (its options take
// this runner); written over the standard library, so every host of the tools shares it.
#pragma once
#include <cstdint>

// Calls job(context, k) for every k in [0, count), on up to `threads` threads (the calling
// one included), and returns when all are done. A thread that cannot be started leaves its
// share to the others; with threads <= 1 everything runs on the calling thread, in order.
void parallel_for(int64_t count, int threads, void (*job)(void* context, int64_t k), void* context);
