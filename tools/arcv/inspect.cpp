/*
 * Turns what the member walker and the decoder find into one-line messages, where an empty string
 * means that nothing is wrong. decode_checked first has check_member_stream walk the stream, and
 * only then sizes the output and decodes, so the messages it adds itself concern the checksum or a
 * refusal by the decoder. resembles_damaged_header works apart from these two: it takes bytes
 * whose header does not count as valid and tells whether at most one thing in that header is
 * wrong.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/arcv/arcv.h"

namespace {

// Every argument travels as long long, so each conversion in fmt has to be a 64-bit one such as
// %lld or %08llX; %d or %s would be undefined behaviour. Arguments that fmt does not mention are
// ignored, and text past 199 characters is cut.
std::string format(const char* fmt, long long a, long long b = 0, long long c = 0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

bool resembles_damaged_header(std::span<const uint8_t> m, std::string* what) {
  CompHeader h;
  if (!comp_header_peek(m, h) || member_expanded_size(m) > 0) return false;
  // The fields that tie a header to its member; one damaged field still leaves the others.
  int32_t packed = h.packed_length, expanded = h.expanded_size;
  int wrong = 0;
  std::string why;
  if (std::memcmp(h.magic, COMP_MAGIC, 4) != 0) {
    // Each wrong byte of the magic counts on its own: COMX adds 1 and can still pass, COXX adds 2
    // and is refused below as unrelated data.
    for (int i = 0; i < 4; ++i) wrong += h.magic[i] != COMP_MAGIC[i];
    why = "the magic is not COMP";
  }
  if (h.token_bits != COMP_TOKEN_BITS) {
    ++wrong;
    why = format("the token bits are %lld, not %lld", h.token_bits, COMP_TOKEN_BITS);
  }
  if (h.distance_bits != COMP_DISTANCE_BITS) {
    ++wrong;
    why = format("the distance bits are %lld, not %lld", h.distance_bits, COMP_DISTANCE_BITS);
  }
  if (static_cast<int64_t>(packed) + 8 != static_cast<int64_t>(m.size())) {
    ++wrong;
    why = format("the packed length %lld does not fit the member's %lld bytes", packed,
                 static_cast<long long>(m.size()));
  }
  if (expanded <= 0) {
    ++wrong;
    why = format("the expanded size is %lld", expanded);
  }
  if (wrong == 0) why = format("the packed length %lld is too small", packed);
  if (wrong > 1) return false;
  if (what) *what = why;
  return true;
}

std::string check_member_stream(std::span<const uint8_t> m) {
  MemberWalk w = member_walk(m);
  if (w.fault == MEMBER_BAD_HEADER) return "bad header: not a compressed member";
  const long long end = 8 + static_cast<long long>(w.header.packed_length);
  const long long size = static_cast<long long>(m.size());
  if (w.fault == MEMBER_PAST_END)
    return format("truncated stream: the header counts %lld bytes, the member has only %lld", end,
                  size);
  // Bytes behind the stream's end are not part of it; the installer ignores them too.
  switch (w.fault) {
    case MEMBER_NO_TOKEN:
      return format("truncated stream: the input ends after %lld of %lld expanded bytes", w.produced,
                    w.header.expanded_size);
    case MEMBER_CUT_RUN_LENGTH:
      return format("truncated stream: the input ends inside a literal run at byte %lld", w.at);
    case MEMBER_CUT_RUN:
      return format("truncated stream: a literal run at byte %lld needs %lld bytes, %lld remain",
                    w.at, w.wanted, w.left);
    case MEMBER_CUT_MATCH:
      return format("truncated stream: the input ends inside a match at byte %lld", w.at);
    case MEMBER_BAD_DISTANCE:
      return format("bad match: the match at byte %lld reaches %lld bytes back, before the "
                    "first output byte (%lld decoded)",
                    w.at, w.wanted, w.produced);
    case MEMBER_LEFT_OVER:
      return format("input left over: %lld stream bytes remain when the output is full", w.left);
    default:
      return "";
  }
}

std::string decode_checked(std::span<const uint8_t> m, std::vector<uint8_t>& out, int64_t* trailing) {
  std::string problem = check_member_stream(m);
  if (!problem.empty()) return problem;
  // The walk proved that the stream yields expanded_size bytes, so the size is real.
  CompHeader h;
  comp_header_read(m, h);
  // With a packed length of 92, a member of 110 bytes has 110 - 8 - 92 = 10 trailing bytes.
  if (trailing) *trailing = static_cast<int64_t>(m.size()) - 8 - h.packed_length;
  auto expanded = static_cast<size_t>(h.expanded_size);
  out.assign(expanded, 0);
  MemberDecoded d = member_decode(out, m);
  if (d.fault == MEMBER_SOUND) return "";
  if (d.fault == MEMBER_BAD_CHECKSUM)
    return format("checksum mismatch: stored 0x%08llX, computed 0x%08llX", h.checksum, d.computed);
  return "bad member: the decoder rejects it";
}
