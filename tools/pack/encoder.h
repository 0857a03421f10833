// The member encoder the packer uses (tools' code, never part of the installer): two levels,
// the best of which writes the format's smallest stream.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "archive/member.h"

enum CompressLevel { COMPRESS_FAST = 1, COMPRESS_BEST = 2 };
// Writes a compressed member (header with checksum, then the stream) for input into out.
// A stream too short for the format (packed_length 18 or less) is lengthened to the smallest
// one that fits. Returns false when the format cannot express the input at all (empty, too
// large, or 3 bytes or fewer); the caller then stores it.
//
// The best level finds its matches in segments of `segment` bytes, each searched from a window's
// length before it, so that a runner can search the segments at once: run(count, threads, job,
// context) must call job(context, k) for every k in [0, count). The output depends on the input
// and the segment size only, never on the runner or the thread count.
//
// Among streams of the smallest size and the fewest tokens the best level takes one with the
// fewest switches between literal runs and matches, which decodes faster; fewest_switches false
// lets those ties fall as they may (for comparing the two in the benchmarks).
struct CompressOptions {
  int64_t segment = int64_t{1} << 18;
  bool fewest_switches = true;
  int threads = 1;
  void (*run)(int64_t count, int threads, void (*job)(void* context, int64_t k), void* context) = nullptr;
};
bool member_compress(std::span<const uint8_t> input, CompressLevel level, std::vector<uint8_t>& out,
                     const CompressOptions& options = {});
// A compressed member of literal runs only, no matches: for bytes that must not be stored as
// they are. False when the input is shorter than 8 bytes or too large.
bool member_literals(std::span<const uint8_t> input, std::vector<uint8_t>& out);

// The suffix array of s[0, n) by prefix doubling: the slower sort the best level uses where
// libdivsufsort is not available (the Windows cross-build). Any correct sort gives the same
// array, so the packed bytes do not depend on which one ran.
void suffix_sort_plain(const uint8_t* s, int32_t* sa, int32_t n);
