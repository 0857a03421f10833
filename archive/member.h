// Compressed members: the header, the decoder (with a walking mode that writes nothing) and the
// checksum. Allocates nothing and needs nothing of the host: it builds freestanding as well.
// The encoder the packer uses is in tools/pack/encoder.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// The 19-byte header as laid out in the member (numbers little-endian there). comp_header_read
// gives the fields as host numbers; the struct is never read from memory by a cast.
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

constexpr size_t COMP_HEADER_BYTES = sizeof(CompHeader);
constexpr char COMP_MAGIC[4] = {'C', 'O', 'M', 'P'};
constexpr uint8_t COMP_TOKEN_BITS = 24;     // the header's token_bits and distance_bits
constexpr uint8_t COMP_DISTANCE_BITS = 14;
constexpr int32_t COMP_MIN_PACKED_LENGTH = 19;  // a smaller packed_length makes a stored member
constexpr int COMP_WINDOW = 16384;
constexpr int COMP_MIN_MATCH = 3;
constexpr int COMP_MAX_MATCH = 1025;
constexpr int COMP_MAX_RUN = 256;           // literals in one run, and in the opening run

// The token layout: a match is three bytes, a literal run opens with 0. Read as one
// little-endian number, the three bytes hold length - 2 in bits 0-9 (bits 0-7 are never all
// zero) and distance - 1 in bits 10-23. The decoder reads them as that number (member.cpp).
struct CompMatch {
  int32_t length;    // 3..1025
  int32_t distance;  // 1..16384
};
// A match token's length and distance from its three bytes.
CompMatch comp_match_read(uint8_t b0, uint8_t b1, uint8_t b2);
// A literal run's two opening bytes for n literals (1..256).
inline void comp_run_write(uint8_t* at, int32_t n) {
  at[0] = 0;
  at[1] = static_cast<uint8_t>(n - 1);
}
// length must be expressible: 3..1025 and not 258, 514 or 770 (their first byte would be 0).
inline void comp_match_write(uint8_t* at, int32_t length, int32_t distance) {
  uint32_t l = static_cast<uint32_t>(length - 2), d = static_cast<uint32_t>(distance - 1);
  at[0] = static_cast<uint8_t>(l & 0xFF);
  at[1] = static_cast<uint8_t>(((l >> 8) & 3) | ((d & 63) << 2));
  at[2] = static_cast<uint8_t>(d >> 6);
}

// Fills h from the member's first 19 bytes; false (h untouched) when there are fewer or when
// they are not a valid header ("COMP", 24, 14, packed_length 19 or more).
bool comp_header_read(std::span<const uint8_t> member, CompHeader& h);
// The fields of the first 19 bytes as they stand, valid header or not (for telling what is
// wrong with one); false when there are fewer bytes.
bool comp_header_peek(std::span<const uint8_t> member, CompHeader& h);
// Writes h into the member's first 19 bytes, numbers little-endian.
void comp_header_write(uint8_t* member, const CompHeader& h);

// expanded_size when the bytes begin with a valid header, else 0 (also for null).
// Reads at most the first 18 bytes.
int32_t member_expanded_size(const uint8_t* member);
// Bounded form: 0 also when the member has fewer than 19 bytes.
int32_t member_expanded_size(std::span<const uint8_t> member);
// The most output the member's stream could produce, from its length alone: the opening
// literals, then a longest match for every further three bytes. 0 when the bytes are not a
// valid header or the header's stream reaches past them. A member that claims more is corrupt
// whatever its stream holds, and is known to be before any output memory is taken.
int64_t member_output_bound(std::span<const uint8_t> member);
// Rotate-left-3 XOR checksum; a result of 0 becomes 1.
uint32_t member_checksum(const uint8_t* bytes, size_t len);

// The decoder's walking mode: the same token rules, nothing written, so a stream can be judged
// (and its real output size known) before any output memory exists. The checksum needs the
// output and is not part of the walk.
enum MemberFault : uint8_t {
  MEMBER_SOUND,
  MEMBER_BAD_HEADER,       // not a compressed member
  MEMBER_PAST_END,         // the header's stream end lies beyond the member's bytes
  MEMBER_NO_TOKEN,         // the input ends where a token should begin
  MEMBER_CUT_RUN_LENGTH,   // the input ends after a literal run's first byte
  MEMBER_CUT_RUN,          // the input ends inside a literal run's bytes
  MEMBER_CUT_MATCH,        // the input ends inside a match token
  MEMBER_BAD_DISTANCE,     // a match reaches back before the first output byte
  MEMBER_LEFT_OVER,        // input remains when the output is full
  MEMBER_SHORT_OUTPUT,     // decoding only: no output, or one smaller than expanded_size
  MEMBER_BAD_CHECKSUM,     // decoding only: the output's checksum differs from the stored one
};
struct MemberWalk {
  MemberFault fault = MEMBER_BAD_HEADER;
  int64_t at = 0;        // member offset of the token where the fault was found
  int64_t produced = 0;  // output bytes before it (expanded_size when sound)
  int64_t wanted = 0;    // CUT_RUN: bytes the run still needs; BAD_DISTANCE: the distance
  int64_t left = 0;      // input bytes left at the fault
  CompHeader header{};   // valid unless fault is MEMBER_BAD_HEADER
};
MemberWalk member_walk(std::span<const uint8_t> member);

// Decodes one member into out; returns expanded_size, or 0 on any failure. Never reads outside
// member (its real bytes) nor writes outside out.
int32_t decode_member(std::span<uint8_t> out, std::span<const uint8_t> member);
// The same decode, saying what it found: size is decode_member's result, fault MEMBER_SOUND or
// the first fault met (the walk's at the same token). The fault is looked for only after a
// failed decode, so decode_member keeps its speed.
struct MemberDecoded {
  int32_t size = 0;
  MemberFault fault = MEMBER_BAD_HEADER;
  uint32_t computed = 0;  // BAD_CHECKSUM: the checksum of the output
};
MemberDecoded member_decode(std::span<uint8_t> out, std::span<const uint8_t> member);
