#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/arcv/arcv.h"

namespace {

constexpr size_t HEADER = sizeof(CompHeader);

std::string format(const char* fmt, long long a, long long b = 0, long long c = 0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

uint32_t le32u(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t le32s(const uint8_t* p) { return static_cast<int32_t>(le32u(p)); }

bool resembles_damaged_header(std::span<const uint8_t> m, std::string* what) {
  if (m.size() < HEADER || member_expanded_size(m) > 0) return false;
  // The fields that tie a header to its member; one damaged field still leaves the others.
  int32_t packed = le32s(m.data() + 4), expanded = le32s(m.data() + 8);
  int wrong = 0;
  std::string why;
  if (std::memcmp(m.data(), "COMP", 4) != 0) {
    for (int i = 0; i < 4; ++i) wrong += m[static_cast<size_t>(i)] != "COMP"[i];
    why = "the magic is not COMP";
  }
  if (m[16] != COMP_TOKEN_BITS) {
    ++wrong;
    why = format("the token bits are %lld, not %lld", m[16], COMP_TOKEN_BITS);
  }
  if (m[17] != COMP_DISTANCE_BITS) {
    ++wrong;
    why = format("the distance bits are %lld, not %lld", m[17], COMP_DISTANCE_BITS);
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
  if (member_expanded_size(m) <= 0) return "bad header: not a compressed member";
  const int64_t packed = le32s(m.data() + 4), expanded = le32s(m.data() + 8);
  const int64_t end = 8 + packed, size = static_cast<int64_t>(m.size());
  if (end > size)
    return format("truncated stream: the header counts %lld bytes, the member has only %lld", end,
                  size);
  // Bytes behind the stream's end are not part of it; the installer ignores them too.

  int64_t pos = HEADER, out = 0;
  // Opening literals: at most first_run_length + 1, cut short by either end.
  int64_t opening = std::min<int64_t>({m[18] + 1, end - pos, expanded});
  pos += opening;
  out += opening;
  while (out < expanded) {
    if (pos >= end)
      return format("truncated stream: the input ends after %lld of %lld expanded bytes", out,
                    expanded);
    int64_t at = pos;
    uint8_t b0 = m[static_cast<size_t>(pos++)];
    if (b0 == 0) {
      if (pos >= end)
        return format("truncated stream: the input ends inside a literal run at byte %lld", at);
      int64_t run = m[static_cast<size_t>(pos++)] + 1;
      int64_t take = std::min(run, expanded - out);
      if (end - pos < take)
        return format("truncated stream: a literal run at byte %lld needs %lld bytes, %lld remain",
                      at, take, end - pos);
      pos += take;
      out += take;
    } else {
      if (end - pos < 2)
        return format("truncated stream: the input ends inside a match at byte %lld", at);
      uint8_t b1 = m[static_cast<size_t>(pos)], b2 = m[static_cast<size_t>(pos + 1)];
      pos += 2;
      int64_t length = b0 + 256 * (b1 & 3) + 2;
      int64_t distance = (b1 >> 2) + 64 * b2 + 1;
      if (distance > out)
        return format("bad match: the match at byte %lld reaches %lld bytes back, before the "
                      "first output byte (%lld decoded)",
                      at, distance, out);
      out += std::min(length, expanded - out);
    }
  }
  if (pos != end)
    return format("input left over: %lld stream bytes remain when the output is full",
                  end - pos);
  return "";
}

std::string decode_checked(std::span<const uint8_t> m, std::vector<uint8_t>& out, int64_t* trailing) {
  std::string problem = check_member_stream(m);
  if (!problem.empty()) return problem;
  if (trailing) *trailing = static_cast<int64_t>(m.size()) - 8 - le32s(m.data() + 4);
  // The walk proved that the stream yields expanded_size bytes, so the size is real.
  auto expanded = static_cast<size_t>(le32s(m.data() + 8));
  out.assign(expanded, 0);
  if (decode_member(out, m) == static_cast<int32_t>(expanded)) return "";
  uint32_t stored = le32u(m.data() + 12), computed = member_checksum(out.data(), out.size());
  if (stored != 0 && stored != computed)
    return format("checksum mismatch: stored 0x%08llX, computed 0x%08llX", stored, computed);
  return "bad member: the decoder rejects it";
}
