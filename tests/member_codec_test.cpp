// The member decoder and checksum: hand-made members for every rule and failure, the fast
// decoder against a plain byte-at-a-time one, and the folded checksum against the serial loop.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/member.h"
#include "support/member_reference.h"
#include "support/bytes.h"

namespace {

Bytes text(const std::string& s) { return bytes_of(s); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }
// Packs a match into three bytes, low bits first: ten bits of len - 2, then fourteen bits of dist
// - 1. So match(10, 1) is 08 00 00 and match(1025, 16384) is FF FF FF. A len of 258, 514 or 770
// makes the first byte 00, which a decoder reads as a run marker, so callers that want a match
// avoid those lengths.
Bytes match(int len, int dist) {
  uint32_t l = static_cast<uint32_t>(len - 2), d = static_cast<uint32_t>(dist - 1);
  return {static_cast<uint8_t>(l & 0xFF), static_cast<uint8_t>(((l >> 8) & 3) | ((d & 63) << 2)),
          static_cast<uint8_t>(d >> 6)};
}
// A run token is 00, then the count less one, then the literals. The count must be 1 to 256: one
// literal gives 00 00, 256 give 00 FF, and an empty lits would wrap to FF and promise 256 bytes
// that are not there.
Bytes run(const Bytes& lits) { return cat({{0x00, static_cast<uint8_t>(lits.size() - 1)}, lits}); }

// A member from its parts: packed_length counts the header's tail and the stream, adjusted by
// packed_delta; the checksum is that of `expected` unless given.
struct Hand {
  // Kept apart from the stream because it goes into the header, at byte 18. It must agree with the
  // number of plain bytes that open the stream, or the first token is looked for in the wrong
  // place.
  int first_run;            // opening literals (1..256) at the start of stream
  Bytes stream;             // opening literals followed by tokens
  int32_t expanded;
  Bytes expected;           // what decoding should give (also the checksum's input)
  int packed_delta = 0;
  // Wider than the 32-bit field it fills, so that -1 stays distinct from every checksum that can
  // be stored, 0 included.
  int64_t checksum = -1;    // -1: checksum of expected
  Bytes magic = text("COMP");
  uint8_t token_bits = 24, distance_bits = 14;
  size_t trailing = 0;      // extra member bytes after the stream
};
// Lays out the 19 header bytes and appends the stream. Nothing is validated here, so a Hand can
// describe a broken member as easily as a sound one.
Bytes build(const Hand& h) {
  Bytes m(19);
  std::copy(h.magic.begin(), h.magic.end(), m.begin());
  // The 11 counts header bytes 8 to 18, those after this field. Eight literals and one match make
  // a stream of 11 bytes and so a packed_length of 22. The sum is signed, so a packed_delta of
  // -1000 gives -978, stored as its two's complement.
  put32(m, 4, static_cast<uint32_t>(11 + static_cast<int64_t>(h.stream.size()) + h.packed_delta));
  put32(m, 8, static_cast<uint32_t>(h.expanded));
  put32(m, 12, h.checksum >= 0 ? static_cast<uint32_t>(h.checksum)
                               : member_ref::checksum(h.expected.data(), h.expected.size()));
  m[16] = h.token_bits;
  m[17] = h.distance_bits;
  m[18] = static_cast<uint8_t>(h.first_run - 1);
  m.insert(m.end(), h.stream.begin(), h.stream.end());
  // These bytes are not counted in packed_length. A packed_delta of the same size brings them
  // inside it, which makes leftover input rather than a stream that runs past the member.
  m.insert(m.end(), h.trailing, 0xEE);
  return m;
}

const Bytes EIGHT = text("ABCDEFGH");
// What eight literals followed by match(10, 1) decode to: distance 1 repeats the last byte, H, ten
// times.
const Bytes EIGHTEEN = cat({EIGHT, repeat('H', 10)});

// A stream of literals only that puts the first n bytes of WINDOW_FILL into the output: an
// opening run of up to 256, then runs of 256.
const Bytes WINDOW_FILL = random_bytes(16384, 7);
// The caller must set first_run to min(n, 256) to match the opening literals. For n = 16383 there
// are 256 of them, then 62 full runs and a last one of 255.
Bytes window_stream(size_t n) {
  size_t first = std::min<size_t>(n, 256);
  Bytes s(WINDOW_FILL.begin(), WINDOW_FILL.begin() + first);
  for (size_t at = first; at < n; at += 256)
    s = cat({s, run(Bytes(WINDOW_FILL.begin() + at, WINDOW_FILL.begin() + std::min(n, at + 256)))});
  return s;
}
// Expected output of a full window followed by a match of length 1025 at distance 16384: the copy
// starts at output byte 0, so the first 1025 bytes come again.
Bytes far_copy() {
  Bytes tail(WINDOW_FILL.begin(), WINDOW_FILL.begin() + 1025);
  return cat({WINDOW_FILL, tail});
}

struct Case {
  const char* name;
  Hand hand;
  // 0 where the header is refused: wrong magic, token_bits or distance_bits, or a packed_length of
  // 18 or less. Otherwise it is the stored expanded_size as it stands, so a header holding -18
  // gives -18 even though decoding gives 0.
  int32_t header_size;   // member_expanded_size
  int32_t result;        // decode_member
  size_t out_capacity = 0;  // 0: exactly expanded (or 1 when that is not positive)
};

std::vector<Case> cases() {
  Bytes s256 = random_bytes(256, 1);
  Bytes s257 = random_bytes(257, 2);
  Bytes nine = cat({EIGHT, text("Z")});
  Bytes ends_lit = cat({EIGHT, match(10, 1), run(text("xy"))});
  Bytes ends_lit_out = cat({EIGHTEEN, text("xy")});
  Bytes ws = window_stream(16384);
  Bytes fc = far_copy();
  // Values in each hand follow the order of Hand's fields, and the ones left out keep their
  // defaults. Two rules are easy to miss in the table. A final match that overshoots expanded_size
  // is clipped, so 8 + 10 bytes into 17 succeeds when the checksum is off, while a literal run
  // that does not fit is refused. And a stream needs 8 bytes or more, since packed_length must
  // reach 19.
  std::vector<Case> c = {
      {.name = "eight literals and a run of the eighth",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN}, .header_size = 18, .result = 18},
      {.name = "single literal and a match is too short to be compressed",
       .hand = {1, cat({text("A"), match(10, 1)}), 11, cat({text("A"), repeat('A', 10)})},
       .header_size = 0, .result = 0},
      {.name = "opening run of 256", .hand = {256, s256, 256, s256}, .header_size = 256,
       .result = 256},
      {.name = "run token 00 FF carries 256 literals",
       .hand = {1, cat({Bytes{s257[0]}, run(Bytes(s257.begin() + 1, s257.end()))}), 257, s257},
       .header_size = 257, .result = 257},
      {.name = "run token 00 00 carries one", .hand = {8, cat({EIGHT, run(text("Z"))}), 9, nine},
       .header_size = 9, .result = 9},
      {.name = "match FF FF FF is length 1025 distance 16384",
       .hand = {256, cat({ws, Bytes{0xFF, 0xFF, 0xFF}}), 16384 + 1025, fc},
       .header_size = 16384 + 1025, .result = 16384 + 1025},
      {.name = "match reaching one byte before the output",
       .hand = {256, cat({window_stream(16383), match(1025, 16384)}),
       16383 + 1025, {}},
       .header_size = 16383 + 1025, .result = 0},
      {.name = "distance 2 after one literal",
       .hand = {1, cat({text("A"), match(3, 2), run(text("BCDE"))}), 10, {}}, .header_size = 10,
       .result = 0},
      {.name = "overlapping match repeats the last bytes",
       .hand = {8, cat({EIGHT, match(11, 3)}), 19,
       cat({EIGHT, text("FGHFGHFGHFG")})},
       .header_size = 19, .result = 19},
      {.name = "packed_length one byte longer than the tokens",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 1, -1,
       text("COMP"), 24, 14, 1},
       .header_size = 18, .result = 0},
      {.name = "packed_length ends inside the last match",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, -1}, .header_size = 18, .result = 0},
      {.name = "packed_length ends after a match's first byte",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, -2}, .header_size = 18, .result = 0},
      {.name = "stream ends on a run marker", .hand = {8, cat({EIGHT, Bytes{0x00}}), 9, {}},
       .header_size = 9, .result = 0},
      {.name = "stream ends after a run length",
       .hand = {8, cat({EIGHT, Bytes{0x00, 0x00}}), 9, {}}, .header_size = 9, .result = 0},
      {.name = "run cut short by the input",
       .hand = {8, cat({EIGHT, Bytes{0x00, 0x03}, text("xy")}), 12, {}}, .header_size = 12,
       .result = 0},
      {.name = "checksum differing in one bit",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 0,
       member_ref::checksum(EIGHTEEN.data(), 18) ^ 0x10},
       .header_size = 18, .result = 0},
      {.name = "checksum 0 is not checked",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 0, 0}, .header_size = 18,
       .result = 18},
      {.name = "expanded_size one short, stream ends with a literal",
       .hand = {8, ends_lit, 19, ends_lit_out}, .header_size = 19, .result = 0},
      {.name = "expanded_size one short, literal end, unchecked",
       .hand = {8, ends_lit, 19, ends_lit_out, 0, 0}, .header_size = 19, .result = 0},
      {.name = "expanded_size one short, stream ends with a match",
       .hand = {8, cat({EIGHT, match(10, 1)}), 17, EIGHTEEN}, .header_size = 17, .result = 0},
      {.name = "expanded_size one short, match end, unchecked",
       .hand = {8, cat({EIGHT, match(10, 1)}), 17,
       Bytes(EIGHTEEN.begin(), EIGHTEEN.end() - 1), 0, 0},
       .header_size = 17, .result = 17},
      {.name = "expanded_size larger than the stream gives",
       .hand = {8, cat({EIGHT, match(10, 1)}), 19, {}}, .header_size = 19, .result = 0},
      {.name = "expanded_size 0", .hand = {8, cat({EIGHT, match(10, 1)}), 0, {}}, .header_size = 0,
       .result = 0},
      {.name = "expanded_size negative", .hand = {8, cat({EIGHT, match(10, 1)}), -18, {}},
       .header_size = -18, .result = 0},
      {.name = "magic with one lower-case letter",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 0, -1, text("COMp")},
       .header_size = 0, .result = 0},
      {.name = "token_bits 23",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 0, -1, text("COMP"), 23},
       .header_size = 0, .result = 0},
      {.name = "distance_bits 15",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 0, -1, text("COMP"), 24, 15},
       .header_size = 0, .result = 0},
      {.name = "packed_length 18",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, -4, -1, text("COMP"), 24, 14, 4},
       .header_size = 0, .result = 0},
      {.name = "packed_length 19 with a short stream",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, -3, -1,
       text("COMP"), 24, 14, 3},
       .header_size = 18, .result = 0},
      {.name = "packed_length negative",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, -1000}, .header_size = 0, .result = 0},
      {.name = "stream reaching past the member's bytes",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 5}, .header_size = 18, .result = 0},
      {.name = "output smaller than expanded_size",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN}, .header_size = 18, .result = 0,
       .out_capacity = 17},
      {.name = "output larger than expanded_size",
       .hand = {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN}, .header_size = 18, .result = 18,
       .out_capacity = 40},
  };
  return c;
}

// Each case goes through both size functions and both decoders, so a wrong expectation in the
// table shows up as a disagreement with the reference as well.
TEST(MemberDecode, HandMadeMembers) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Bytes m = build(c.hand);
    EXPECT_EQ(member_expanded_size(std::span<const uint8_t>(m)), c.header_size);
    EXPECT_EQ(member_expanded_size(m.data()), c.header_size);
    size_t cap = c.out_capacity ? c.out_capacity : static_cast<size_t>(std::max(c.hand.expanded, 1));
    // The 64 bytes beyond cap are guard bytes. They are not part of dest, so a decoder that copies
    // in wide steps and overshoots leaves a mark there.
    Bytes out(cap + 64, 0xA5), ref(cap, 0);
    std::span<uint8_t> dest(out.data(), cap);
    EXPECT_EQ(decode_member(dest, m), c.result);
    // The reference decoder agrees, so the table also pins it down.
    EXPECT_EQ(member_ref::decode(ref, m), c.result);
    if (c.result > 0) {
      // Has to stop the test on a mismatch, because the comparison below walks the whole of
      // expected against out.
      ASSERT_EQ(c.hand.expected.size(), static_cast<size_t>(c.result));
      EXPECT_TRUE(std::equal(c.hand.expected.begin(), c.hand.expected.end(), out.begin()));
    }
    // Nothing is written past expanded_size (or the capacity when it is smaller).
    size_t limit = std::min(cap, static_cast<size_t>(std::max(c.hand.expanded, 0)));
    // With a capacity of 40 and an expanded_size of 18 the check starts at byte 18, so the 22
    // unused bytes inside dest must be untouched as well as the guard bytes.
    for (size_t i = limit; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i;
  }
}

// The fault the decoder reports agrees with the walk's for every fault the walk can find; a
// sound walk leaves only the checksum. Decoding-only faults: the output and the checksum.
::testing::AssertionResult decode_names_walk_fault(std::span<uint8_t> out, std::span<const uint8_t> m) {
  MemberDecoded d = member_decode(out, m);
  MemberWalk w = member_walk(m);
  // A size is reported only with a sound member; every fault must come with size 0, even when
  // bytes have already been written to out.
  if (d.size != (d.fault == MEMBER_SOUND ? member_expanded_size(m) : 0))
    return ::testing::AssertionFailure() << "size " << d.size << " with fault " << int{d.fault};
  // The walk is given no output buffer and cannot find this fault, so there is nothing to compare.
  // This has to come before the agreement test, which would otherwise count it as a mismatch.
  if (d.fault == MEMBER_SHORT_OUTPUT) return ::testing::AssertionSuccess();
  bool agrees = w.fault == MEMBER_SOUND ? d.fault == MEMBER_SOUND || d.fault == MEMBER_BAD_CHECKSUM
                                        : d.fault == w.fault;
  if (!agrees) return ::testing::AssertionFailure() << "decode " << int{d.fault} << ", walk " << int{w.fault};
  // A checksum fault means that decoding filled the output, so out holds expanded_size bytes and
  // the reported sum can be worked out again from them.
  if (d.fault == MEMBER_BAD_CHECKSUM &&
      d.computed != member_ref::checksum(out.data(), static_cast<size_t>(member_expanded_size(m))))
    return ::testing::AssertionFailure() << "computed checksum " << d.computed;
  return ::testing::AssertionSuccess();
}

TEST(MemberDecode, NamesTheFault) {
  // A match reaching before the output among enough input that the fast loop meets it.
  Bytes lits = random_bytes(2048, 3);
  // The first 300 bytes are an opening run of 256 and a run of 44, so distance 301 points one byte
  // before the output. Eight runs of 256 follow the match, hence the expanded size of 300 + 10 +
  // 2048 in the table.
  Bytes far_back = cat({window_stream(300), match(10, 301), run(Bytes(lits.begin(), lits.begin() + 256))});
  for (int i = 1; i < 8; ++i) far_back = cat({far_back, run(Bytes(lits.begin() + 256 * i, lits.begin() + 256 * (i + 1)))});
  struct FaultCase {
    const char* name;
    Hand hand;
    MemberFault fault;
    size_t out_capacity = 0;  // 0: exactly expanded
  };
  // Expected output is left empty where decoding must fail before any checksum is compared. The
  // row with expanded_size 0 asks for a capacity of 1, so that the header is at fault and not an
  // empty output.
  const std::vector<FaultCase> faults = {
      {"sound", {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN}, MEMBER_SOUND},
      {"magic with one lower-case letter", {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 0, -1, text("COMp")},
       MEMBER_BAD_HEADER},
      {"expanded_size 0", {8, cat({EIGHT, match(10, 1)}), 0, {}}, MEMBER_BAD_HEADER, 1},
      {"stream reaching past the member's bytes", {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 5}, MEMBER_PAST_END},
      {"stream ends where a token begins", {8, cat({EIGHT, match(10, 1)}), 19, {}}, MEMBER_NO_TOKEN},
      {"stream ends on a run marker", {8, cat({EIGHT, Bytes{0x00}}), 9, {}}, MEMBER_CUT_RUN_LENGTH},
      {"run cut short by the input", {8, cat({EIGHT, Bytes{0x00, 0x03}, text("xy")}), 12, {}}, MEMBER_CUT_RUN},
      {"packed_length ends inside the last match", {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, -1},
       MEMBER_CUT_MATCH},
      {"distance 2 after one literal", {1, cat({text("A"), match(3, 2), run(text("BCDE"))}), 10, {}},
       MEMBER_BAD_DISTANCE},
      {"distance past the output inside a long stream", {256, far_back, 300 + 10 + 2048, {}, 0, 0},
       MEMBER_BAD_DISTANCE},
      {"expanded_size one short, stream ends with a literal", {8, cat({EIGHT, match(10, 1), run(text("xy"))}), 19,
       cat({EIGHTEEN, text("xy")})}, MEMBER_LEFT_OVER},
      {"output smaller than expanded_size", {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN}, MEMBER_SHORT_OUTPUT, 17},
      {"checksum differing in one bit", {8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN, 0,
       member_ref::checksum(EIGHTEEN.data(), 18) ^ 0x10}, MEMBER_BAD_CHECKSUM},
  };
  for (const FaultCase& c : faults) {
    SCOPED_TRACE(c.name);
    Bytes m = build(c.hand);
    size_t cap = c.out_capacity ? c.out_capacity : static_cast<size_t>(c.hand.expanded);
    Bytes out(cap);
    MemberDecoded d = member_decode(out, m);
    EXPECT_EQ(d.fault, c.fault);
    EXPECT_EQ(d.size, c.fault == MEMBER_SOUND ? c.hand.expanded : 0);
    // Both entry points must give the same answer: decode_member returns the size that
    // member_decode reports, which is 0 for every fault.
    EXPECT_EQ(decode_member(out, m), d.size);
    if (c.fault == MEMBER_BAD_CHECKSUM) {
      // The reported value is the sum of the decoded bytes, not the one stored in the header,
      // which differs from it by 0x10.
      EXPECT_EQ(d.computed, member_ref::checksum(EIGHTEEN.data(), 18));
    }
    EXPECT_TRUE(decode_names_walk_fault(out, m));
  }
  // No output at all.
  Bytes m = build({8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN});
  EXPECT_EQ(member_decode(std::span<uint8_t>(), m).fault, MEMBER_SHORT_OUTPUT);
}

// Pins the arithmetic that the size limit rests on: 11 + 8 + 3 = 22 is accepted, while 11 + 1 + 3
// = 15 falls below 19, which is why the single-literal member in the table counts as not
// compressed.
TEST(MemberDecode, PackedLengthOfTheEightLiteralMember) {
  Bytes m = build({8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN});
  EXPECT_EQ(get32(m, 4), 22u);
  Bytes one = build({1, cat({text("A"), match(10, 1)}), 11, {}});
  EXPECT_EQ(get32(one, 4), 15u);
}

TEST(MemberDecode, MissingAddressesAndShortMembers) {
  Bytes m = build({8, cat({EIGHT, match(10, 1)}), 18, EIGHTEEN});
  Bytes out(18);
  EXPECT_EQ(member_expanded_size(static_cast<const uint8_t*>(nullptr)), 0);
  EXPECT_EQ(member_expanded_size(std::span<const uint8_t>()), 0);
  EXPECT_EQ(decode_member(std::span<uint8_t>(), m), 0);
  EXPECT_EQ(decode_member(out, std::span<const uint8_t>()), 0);
  // A header cut anywhere is not a compressed member, and the bounded form never reads past it.
  for (size_t n = 0; n < 19; ++n) {
    // The copy is allocated at exactly n bytes, so a read past the cut leaves the allocation and a
    // memory checker can see it. The last round, n = 18, lacks only the opening run's length and
    // must still give 0.
    auto cut = std::make_unique<uint8_t[]>(n);
    std::copy(m.begin(), m.begin() + n, cut.get());
    EXPECT_EQ(member_expanded_size(std::span<const uint8_t>(cut.get(), n)), 0) << n;
    EXPECT_EQ(decode_member(out, std::span<const uint8_t>(cut.get(), n)), 0) << n;
  }
  // The unbounded form reads only the first 18 bytes: an exactly-sized heap copy is enough.
  auto head = std::make_unique<uint8_t[]>(18);
  std::copy(m.begin(), m.begin() + 18, head.get());
  // The same 18 bytes give 0 through the span form, which wants the whole 19-byte header. The
  // pointer form has no length to test, so its caller must guarantee that 18 bytes are readable.
  EXPECT_EQ(member_expanded_size(head.get()), 18);
}

TEST(MemberChecksum, KnownValues) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  const uint8_t zero[] = {0};
  // Each step rotates the sum left by 3 and XORs in the next byte, starting from 0: 0x61, then
  // 0x308 ^ 0x62 = 0x36A, then 0x1B50 ^ 0x63 = 0x1B33.
  EXPECT_EQ(member_checksum(abc, 3), 0x00001B33u);
  // A sum of 0 is reported as 1, as for no bytes or a single zero byte. In a header 0 means
  // unchecked, so a computed checksum must not take that value.
  EXPECT_EQ(member_checksum(abc, 0), 1u);
  EXPECT_EQ(member_checksum(nullptr, 0), 1u);
  EXPECT_EQ(member_checksum(zero, 1), 1u);
  // Two equal bytes 32 positions apart cancel out: the fold keeps them in the same lane.
  Bytes cancel(33, 0);
  // The first byte is rotated by 32 * 3 = 96 bits on its way to the last, which is a whole number
  // of turns of a 32-bit word. The two XOR to 0, reported as 1.
  cancel[0] = cancel[32] = 0x5A;
  EXPECT_EQ(member_checksum(cancel.data(), cancel.size()), 1u);
}

// Short lengths cover every remainder around a 32-byte block, the long ones sit on and beside
// powers of two, and 32 consecutive offsets move the start through every position relative to a
// 32-byte boundary.
TEST(MemberChecksum, FoldedEqualsSerialForEveryLengthAndAlignment) {
  Bytes data = random_bytes(70000, 99);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 1025u, 4095u, 4096u, 4097u, 65535u, 65536u, 69937u}) lengths.push_back(n);
  for (size_t n : lengths)
    for (size_t at = 0; at < 32 && at + n <= data.size(); ++at)
      ASSERT_EQ(member_checksum(data.data() + at, n), member_ref::checksum(data.data() + at, n))
          << "length " << n << " offset " << at;
  // Long blocks of one value, where lanes coincide.
  Bytes ff(10007, 0xFF);
  // Over 32 bytes of FF each bit of the sum is flipped 8 times, so 32, 64 and 96 bytes all cancel
  // to 0 and must come out as 1. The length 10007 is 312 blocks with 23 bytes left over.
  for (size_t n : {32u, 64u, 96u, 10007u}) EXPECT_EQ(member_checksum(ff.data(), n), member_ref::checksum(ff.data(), n));
}

// The fast loop works in stretches: distances are tested only while the output is shorter than
// the window, and each stretch ends at a checksum block. Members with enough tokens after the
// case's match that the fast loop (not the exact tail) meets it, around each of those edges.
struct Built {
  Bytes member, out;
  int32_t expanded = 0;
};
// Builds before literals, one match and after literals, along with the output they stand for.
// before must be at least 1, because a stream opens with a literal. The expanded size is before +
// len + after.
Built literals_match_literals(size_t before, int len, int dist, size_t after, bool bad_checksum) {
  Bytes lits = random_bytes(before + after, 11);
  Bytes out(lits.begin(), lits.begin() + before);
  const int first = static_cast<int>(std::min<size_t>(before, 256));
  Bytes stream(lits.begin(), lits.begin() + first);
  for (size_t at = first; at < before; at += 256)
    stream = cat({stream, run(Bytes(lits.begin() + at, lits.begin() + std::min(before, at + 256)))});
  stream = cat({stream, match(len, dist)});
  // Copies byte by byte so that an overlapping match sees the bytes it has just produced. A
  // distance that reaches before the output puts in 0 instead, which keeps the length right for a
  // member that is expected to be refused.
  for (int k = 0; k < len; ++k) out.push_back(static_cast<size_t>(dist) <= out.size() ? out[out.size() - dist] : 0);
  for (size_t at = before; at < before + after; at += 256) {
    Bytes r(lits.begin() + at, lits.begin() + std::min(before + after, at + 256));
    stream = cat({stream, run(r)});
    out.insert(out.end(), r.begin(), r.end());
  }
  Built b;
  b.expanded = static_cast<int32_t>(out.size());
  int64_t sum = member_ref::checksum(out.data(), out.size());
  // The checksum is passed explicitly, and flipping 0x100 leaves the stream sound, so the member
  // fails on its checksum alone and only after all of its output has been produced.
  b.member = build({first, stream, b.expanded, out, 0, bad_checksum ? sum ^ 0x100 : sum});
  b.out = out;
  return b;
}

TEST(MemberDecode, FastLoopEdges) {
  struct Edge {
    const char* name;
    size_t before;
    int len, dist;
    size_t after;
    bool bad_checksum, decodes;
  };
  // The positions surround 16384 and 32768: 16380 + 300 and 32760 + 1025 cross them, and 32668 +
  // 100 ends exactly on the second. At 16383 bytes of output a distance of 16384 is still one too
  // far; one byte later it is the longest valid distance.
  const Edge edges[] = {
      {.name = "distance 2 after one literal", .before = 1, .len = 3, .dist = 2, .after = 2000,
       .bad_checksum = false, .decodes = false},
      {.name = "distance 1 after one literal", .before = 1, .len = 20, .dist = 1, .after = 2000,
       .bad_checksum = false, .decodes = true},
      {.name = "distance one past the output, one byte before the window is full", .before = 16383,
       .len = 3, .dist = 16384, .after = 2000, .bad_checksum = false, .decodes = false},
      {.name = "distance of the whole output, one byte before the window is full", .before = 16383,
       .len = 3, .dist = 16383, .after = 2000, .bad_checksum = false, .decodes = true},
      {.name = "distance 16384 once the window is full", .before = 16384, .len = 1025,
       .dist = 16384, .after = 2000, .bad_checksum = false, .decodes = true},
      {.name = "match across the end of the window's length", .before = 16300, .len = 1025,
       .dist = 5000, .after = 2000, .bad_checksum = false, .decodes = true},
      {.name = "match across the end of the first checksum block", .before = 16380, .len = 300,
       .dist = 40, .after = 40000, .bad_checksum = false, .decodes = true},
      {.name = "match across a later checksum block", .before = 32760, .len = 1025, .dist = 16384,
       .after = 3000, .bad_checksum = false, .decodes = true},
      {.name = "match ending exactly on a checksum block", .before = 32768 - 100, .len = 100,
       .dist = 16384, .after = 3000, .bad_checksum = false, .decodes = true},
      {.name = "checksum wrong, output of many blocks", .before = 16384, .len = 1025, .dist = 7,
       .after = 70000, .bad_checksum = true, .decodes = false},
      {.name = "output just over the fast loop's margins", .before = 300, .len = 1025, .dist = 300,
       .after = 40, .bad_checksum = false, .decodes = true},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    Built b = literals_match_literals(e.before, e.len, e.dist, e.after, e.bad_checksum);
    Bytes out(static_cast<size_t>(b.expanded) + 64, 0xA5), ref(static_cast<size_t>(b.expanded));
    int32_t got = decode_member(std::span<uint8_t>(out.data(), static_cast<size_t>(b.expanded)), b.member);
    EXPECT_EQ(got, e.decodes ? b.expanded : 0);
    // Compared with what the fast decoder returned rather than with the table, so a disagreement
    // between the decoders is reported apart from a wrong expectation.
    EXPECT_EQ(member_ref::decode(ref, b.member), got);
    if (e.decodes) {
      EXPECT_TRUE(std::equal(b.out.begin(), b.out.end(), out.begin()));
    }
    for (size_t i = static_cast<size_t>(b.expanded); i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i;
  }
}

// Random token streams: valid ones, and the same with random damage. The fast decoder must give
// the reference decoder's result and bytes, and never write past expanded_size.
Bytes random_member(std::mt19937& rng, Bytes* expected) {
  // Built alongside the stream: each token is appended to stream and its effect to out, so out is
  // always the exact output so far and supplies the limit for the next distance.
  Bytes out;
  Bytes stream;
  int first = 1 + static_cast<int>(rng() % 256);
  for (int i = 0; i < first; ++i) {
    // Four letters only, so the opening bytes repeat often.
    out.push_back(static_cast<uint8_t>(rng() % 4 + 'a'));
    stream.push_back(out.back());
  }
  int tokens = 1 + static_cast<int>(rng() % 400);
  for (int t = 0; t < tokens; ++t) {
    if (rng() % 3 == 0) {
      Bytes lits(1 + rng() % 256);
      for (auto& b : lits) b = static_cast<uint8_t>(rng());
      stream = cat({stream, run(lits)});
      out.insert(out.end(), lits.begin(), lits.end());
    } else {
      int dist_pick = static_cast<int>(rng() % 4);
      // A quarter of the distances are 1 to 20 and a quarter 1 to 64, which makes overlapping
      // copies common. The rest fall anywhere in the output so far, up to the window of 16384.
      int dist = dist_pick == 0 ? 1 + static_cast<int>(rng() % 20)
               : dist_pick == 1 ? 1 + static_cast<int>(rng() % 64)
                                : 1 + static_cast<int>(rng() % std::min<size_t>(out.size(), 16384));
      // The two near ranges ignore how much output there is. After an opening run of 5, a pick of
      // 20 becomes 5, which keeps the stream valid.
      dist = std::min<int>(dist, static_cast<int>(out.size()));
      int len = rng() % 4 == 0 ? 3 + static_cast<int>(rng() % 1023) : 3 + static_cast<int>(rng() % 40);
      // Such a length would have 00 as its first byte and be read as a run marker. A len of 258
      // gives len - 2 = 256, so it becomes 257.
      if (((len - 2) & 0xFF) == 0) --len;
      stream = cat({stream, match(len, dist)});
      for (int k = 0; k < len; ++k) out.push_back(out[out.size() - dist]);
    }
  }
  *expected = out;
  return build({first, stream, static_cast<int32_t>(out.size()), out});
}

TEST(MemberDecode, AgreesWithReferenceOnRandomStreams) {
  // The seed is fixed, so a failing iteration comes back the same on the next run. Adding or
  // removing a draw changes every member after it.
  std::mt19937 rng(2024);
  for (int iter = 0; iter < 300; ++iter) {
    Bytes expected;
    Bytes m = random_member(rng, &expected);
    Bytes out(expected.size() + 32, 0xA5);
    ASSERT_EQ(decode_member(std::span<uint8_t>(out.data(), expected.size()), m),
              static_cast<int32_t>(expected.size()));
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << iter;
    for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5);

    // Damage: a few random bytes changed, the checksum sometimes switched off so that damaged
    // streams that still fill the output are compared byte for byte.
    for (int d = 0; d < 8; ++d) {
      Bytes bad = m;
      int flips = 1 + static_cast<int>(rng() % 3);
      // The XOR value is 1 to 255, never 0, so each flip changes its byte, though a second flip on
      // the same byte can undo the first.
      for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      if (rng() % 2) put32(bad, 12, 0);
      // Damage can leave expanded_size zero, negative or huge. The clamp keeps the buffer between
      // 1 byte and 1 MiB, and a size above that must be refused by both decoders for want of room.
      int32_t cap = std::max<int32_t>(1, std::min<int32_t>(member_ref::expanded_size(bad), 1 << 20));
      Bytes fast(static_cast<size_t>(cap) + 32, 0xA5), ref(static_cast<size_t>(cap), 0);
      int32_t r = member_ref::decode(ref, bad);
      ASSERT_EQ(decode_member(std::span<uint8_t>(fast.data(), static_cast<size_t>(cap)), bad), r);
      if (r > 0) {
        // Success needs room for the whole expanded_size, so here cap equals r and the comparison
        // covers exactly the decoded bytes.
        ASSERT_TRUE(std::equal(ref.begin(), ref.end(), fast.begin()));
      }
      for (size_t i = static_cast<size_t>(cap); i < fast.size(); ++i) ASSERT_EQ(fast[i], 0xA5);
      // Decodes into fast once more, so it comes after the byte comparison and the guard check
      // have used the first result.
      ASSERT_TRUE(decode_names_walk_fault(std::span<uint8_t>(fast.data(), static_cast<size_t>(cap)), bad));
    }
  }
}

}  // namespace
