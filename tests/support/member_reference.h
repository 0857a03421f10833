// A plain decoder for compressed members, written step by step from the format's description
// and kept apart from the library's fast one, so the two can be compared. Byte at a time, with
// every bound checked on every byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace member_ref {

inline int32_t le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                              (uint32_t{p[3]} << 24));
}

// Rotate left by 3, XOR the byte into the low 8 bits; a final 0 becomes 1.
inline uint32_t checksum(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = ((v << 3) | (v >> 29)) ^ p[i];
  return v == 0 ? 1 : v;
}

inline int32_t expanded_size(std::span<const uint8_t> m) {
  if (m.size() < 19) return 0;
  if (std::memcmp(m.data(), "COMP", 4) != 0 || m[16] != 24 || m[17] != 14 || le32(&m[4]) <= 18) return 0;
  return le32(&m[8]);
}

struct Stats {
  int tokens = 0;   // literal runs and matches after the opening literals
  int matches = 0;
  int switches = 0;  // tokens of another kind than the one before (the opening literals are literals)
};

// Returns expanded_size or 0. Also 0 when the stream would end past the member's bytes, the
// output is too small, or a match reaches back before the first output byte.
inline int32_t decode(std::span<uint8_t> out, std::span<const uint8_t> m, Stats* stats = nullptr) {
  if (m.size() < 19 || expanded_size(m) == 0) return 0;
  int64_t packed = le32(&m[4]);
  int64_t expanded = le32(&m[8]);
  if (expanded <= 0 || static_cast<uint64_t>(expanded) > out.size()) return 0;
  if (8 + packed > static_cast<int64_t>(m.size())) return 0;
  size_t in = 19, in_end = static_cast<size_t>(8 + packed);
  size_t o = 0, o_end = static_cast<size_t>(expanded);
  Stats st;
  bool after_match = false;

  for (int k = 0; k < m[18] + 1 && in < in_end && o < o_end; ++k) out[o++] = m[in++];
  while (o < o_end) {
    if (in >= in_end) return 0;
    uint8_t b0 = m[in++];
    if ((b0 != 0) != after_match) ++st.switches;
    after_match = b0 != 0;
    if (b0 == 0) {
      if (in >= in_end) return 0;
      int run = m[in++] + 1;
      int copied = 0;
      while (copied < run && o < o_end && in < in_end) {
        out[o++] = m[in++];
        ++copied;
      }
      if (copied < run && o < o_end) return 0;
    } else {
      if (in >= in_end) return 0;
      uint8_t b1 = m[in++];
      if (in >= in_end) return 0;
      uint8_t b2 = m[in++];
      size_t len = b0 + 256u * (b1 & 3u) + 2;
      size_t dist = (b1 >> 2) + 64u * b2 + 1;
      if (dist > o) return 0;
      for (size_t k = 0; k < len && o < o_end; ++k, ++o) out[o] = out[o - dist];
      ++st.matches;
    }
    ++st.tokens;
  }
  if (in != in_end) return 0;
  uint32_t stored = static_cast<uint32_t>(le32(&m[12]));
  if (stored != 0 && checksum(out.data(), o_end) != stored) return 0;
  if (stats) *stats = st;
  return static_cast<int32_t>(expanded);
}

}  // namespace member_ref
