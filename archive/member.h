// Compressed members: header, decoder, checksum, and the encoder the packer uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#pragma pack(push, 1)
struct CompHeader {
  char magic[4];            // "COMP"
  int32_t packed_length;    // member length - 8
  int32_t expanded_size;
  uint32_t checksum;        // 0: not checked
  uint8_t token_bits;       // 24
  uint8_t distance_bits;    // 14
  uint8_t first_run_length; // opening literals - 1
};
#pragma pack(pop)
static_assert(sizeof(CompHeader) == 19);

constexpr uint8_t COMP_TOKEN_BITS = 24;     // the header's token_bits and distance_bits
constexpr uint8_t COMP_DISTANCE_BITS = 14;
constexpr int COMP_WINDOW = 16384;
constexpr int COMP_MIN_MATCH = 3;
constexpr int COMP_MAX_MATCH = 1025;

// expanded_size when the bytes begin with a valid header, else 0 (also for null).
// Reads at most the first 18 bytes.
int32_t member_expanded_size(const uint8_t* member);
// Bounded form: 0 also when the member has fewer than 19 bytes.
int32_t member_expanded_size(std::span<const uint8_t> member);
// Decodes one member into out; returns expanded_size, or 0 on any failure. Never reads outside
// member (its real bytes) nor writes outside out.
int32_t decode_member(std::span<uint8_t> out, std::span<const uint8_t> member);
// Rotate-left-3 XOR checksum; a result of 0 becomes 1.
uint32_t member_checksum(const uint8_t* bytes, size_t len);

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
struct CompressOptions {
  int64_t segment = int64_t{1} << 20;
  int threads = 1;
  void (*run)(int64_t count, int threads, void (*job)(void* context, int64_t k), void* context) = nullptr;
};
bool member_compress(std::span<const uint8_t> input, CompressLevel level, std::vector<uint8_t>& out,
                     const CompressOptions& options = {});
// A compressed member of literal runs only, no matches: for bytes that must not be stored as
// they are. False when the input is shorter than 8 bytes or too large.
bool member_literals(std::span<const uint8_t> input, std::vector<uint8_t>& out);
