// Compressed members: header tests, the decoder, the checksum, and the two-level encoder.
#include "archive/member.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr size_t HEADER_BYTES = sizeof(CompHeader);
constexpr int32_t MIN_PACKED_LENGTH = 19;
constexpr int32_t MAX_RUN = 256;

int32_t get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
uint32_t get32u(const uint8_t* p) { return static_cast<uint32_t>(get32(p)); }
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t rotl(uint32_t v, unsigned r) { return r == 0 ? v : (v << r) | (v >> (32 - r)); }

// The header tests shared by member_expanded_size and decode_member; touches bytes 0..17.
bool header_ok(const uint8_t* m) {
  return m[0] == 'C' && m[1] == 'O' && m[2] == 'M' && m[3] == 'P' && m[16] == COMP_TOKEN_BITS &&
         m[17] == COMP_DISTANCE_BITS && get32(m + 4) >= MIN_PACKED_LENGTH;
}

// Copies 16 bytes; the caller guarantees that source and destination do not overlap within them.
inline void copy16(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 16); }

// Match copy for the fast loop: the output has at least len + 32 bytes of room past op.
// Short matches, the common case, take one or two straight copies and no loop.
inline void fast_match(uint8_t* op, size_t dist, size_t len) {
  const uint8_t* src = op - dist;
  if (dist >= 16) {
    // Each 16-byte copy reads bytes that are complete before it writes.
    copy16(op, src);
    copy16(op + 16, src + 16);
    for (size_t i = 32; i < len; i += 16) copy16(op + i, src + i);
  } else if (dist >= 8) {
    for (size_t i = 0; i < len; i += 8) std::memcpy(op + i, src + i, 8);
  } else if (dist == 1) {
    std::memset(op, *src, len);
  } else {
    // The output repeats the last dist bytes; a block of 16 built from them stays in phase when
    // stored at steps that are a multiple of dist.
    uint8_t pat[16];
    std::memcpy(pat, src, dist);
    for (size_t k = dist; k < 16; k *= 2) std::memcpy(pat + k, pat, std::min(k, 16 - k));
    size_t step = 16 - 16 % dist;
    for (size_t i = 0; i < len; i += step) std::memcpy(op + i, pat, 16);
  }
}

}  // namespace

int32_t member_expanded_size(const uint8_t* member) {
  if (!member || !header_ok(member)) return 0;
  return get32(member + 8);
}

int32_t member_expanded_size(std::span<const uint8_t> member) {
  if (member.data() == nullptr || member.size() < HEADER_BYTES) return 0;
  return member_expanded_size(member.data());
}

uint32_t member_checksum(const uint8_t* bytes, size_t len) {
  // Each byte ends up rotated by 3 x (its distance from the end) mod 32, and the rotations are
  // linear over XOR: fold 32-byte blocks aligned on the end, then rotate each lane once.
  uint64_t acc[4] = {0, 0, 0, 0};
  size_t head = len % 32;
  for (const uint8_t *p = bytes + head, *end = bytes + len; p != end; p += 32) {
    uint64_t w[4];
    std::memcpy(w, p, 32);
    acc[0] ^= w[0];
    acc[1] ^= w[1];
    acc[2] ^= w[2];
    acc[3] ^= w[3];
  }
  uint8_t lanes[32];
  std::memcpy(lanes, acc, 32);
  // The first len % 32 bytes sit at the end of a block that begins before the range.
  for (size_t i = 0; i < head; ++i) lanes[32 - head + i] ^= bytes[i];
  uint32_t v = 0;
  for (unsigned t = 0; t < 32; ++t) v ^= rotl(lanes[t], (3 * (31 - t)) % 32);
  return v == 0 ? 1 : v;
}

int32_t decode_member(std::span<uint8_t> out, std::span<const uint8_t> member) {
  const uint8_t* m = member.data();
  if (!m || !out.data() || member.size() < HEADER_BYTES || !header_ok(m)) return 0;
  int32_t packed_length = get32(m + 4);
  int32_t expanded = get32(m + 8);
  // The stream must lie inside the member's real bytes and the output must hold it all.
  if (static_cast<uint64_t>(packed_length) + 8 > member.size()) return 0;
  if (expanded <= 0 || static_cast<uint64_t>(expanded) > out.size()) return 0;

  const uint8_t* ip = m + HEADER_BYTES;
  const uint8_t* const in_end = m + 8 + packed_length;
  uint8_t* const begin = out.data();
  uint8_t* op = begin;
  uint8_t* const out_end = begin + expanded;

  size_t first = std::min<size_t>({static_cast<size_t>(m[18]) + 1, static_cast<size_t>(in_end - ip),
                                   static_cast<size_t>(out_end - op)});
  std::memcpy(op, ip, first);
  op += first;
  ip += first;

  // Fast loop: while both sides have room for the largest token plus the wide-copy overrun,
  // each token needs only its distance test.
  constexpr ptrdiff_t IN_MARGIN = 2 + MAX_RUN + 32;
  constexpr ptrdiff_t OUT_MARGIN = COMP_MAX_MATCH + 32;
  while (in_end - ip >= IN_MARGIN && out_end - op >= OUT_MARGIN) {
    uint8_t b0 = ip[0];
    if (b0 == 0) {
      size_t n = static_cast<size_t>(ip[1]) + 1;
      ip += 2;
      copy16(op, ip);
      copy16(op + 16, ip + 16);
      for (size_t i = 32; i < n; i += 16) copy16(op + i, ip + i);
      op += n;
      ip += n;
    } else {
      uint8_t b1 = ip[1], b2 = ip[2];
      ip += 3;
      size_t len = static_cast<size_t>(b0) + 256 * (b1 & 3u) + 2;
      size_t dist = static_cast<size_t>(b1 >> 2) + 64 * static_cast<size_t>(b2) + 1;
      if (dist > static_cast<size_t>(op - begin)) return 0;
      fast_match(op, dist, len);
      op += len;
    }
  }

  // Exact loop for the tail: every read and write is bounded by its end.
  while (op != out_end) {
    if (ip == in_end) return 0;
    uint8_t b0 = *ip++;
    if (b0 == 0) {
      if (ip == in_end) return 0;
      size_t n = static_cast<size_t>(*ip++) + 1;
      size_t in_left = static_cast<size_t>(in_end - ip), out_left = static_cast<size_t>(out_end - op);
      size_t k = std::min({n, in_left, out_left});
      std::memcpy(op, ip, k);
      op += k;
      ip += k;
      if (k < n && op != out_end) return 0;
    } else {
      if (ip == in_end) return 0;
      uint8_t b1 = *ip++;
      if (ip == in_end) return 0;
      uint8_t b2 = *ip++;
      size_t len = static_cast<size_t>(b0) + 256 * (b1 & 3u) + 2;
      size_t dist = static_cast<size_t>(b1 >> 2) + 64 * static_cast<size_t>(b2) + 1;
      if (dist > static_cast<size_t>(op - begin)) return 0;
      size_t k = std::min(len, static_cast<size_t>(out_end - op));
      const uint8_t* src = op - dist;
      for (size_t i = 0; i < k; ++i) op[i] = src[i];
      op += k;
    }
  }
  if (ip != in_end) return 0;

  uint32_t stored = get32u(m + 12);
  if (stored != 0 && member_checksum(begin, static_cast<size_t>(expanded)) != stored) return 0;
  return expanded;
}

// ---------------------------------------------------------------------------------------------
// Encoder

namespace {

constexpr int32_t WINDOW = COMP_WINDOW;

// A match length the format can write: 258, 514 and 770 have a zero first byte and are
// written one shorter.
inline int32_t expressible(int32_t len) { return ((len - 2) & 0xFF) == 0 ? len - 1 : len; }

// Builds the token stream behind the header.
struct StreamWriter {
  std::vector<uint8_t>& out;
  const uint8_t* input;
  int32_t first_run = 0;   // opening literals; 0 until the opening run is written
  int64_t pending = 0;     // start of the literals not yet written
  int32_t tokens = 0;

  void literals_until(int64_t pos) {
    int64_t n = pos - pending;
    if (n <= 0) return;
    if (first_run == 0) {
      first_run = static_cast<int32_t>(std::min<int64_t>(n, MAX_RUN));
      out.insert(out.end(), input + pending, input + pending + first_run);
      pending += first_run;
      n -= first_run;
    }
    while (n > 0) {
      int32_t run = static_cast<int32_t>(std::min<int64_t>(n, MAX_RUN));
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(run - 1));
      out.insert(out.end(), input + pending, input + pending + run);
      pending += run;
      n -= run;
      ++tokens;
    }
  }
  // A match at pos; pos > 0, so the opening run exists by then.
  void match(int64_t pos, int32_t len, int32_t dist) {
    literals_until(pos);
    uint32_t l = static_cast<uint32_t>(len - 2), d = static_cast<uint32_t>(dist - 1);
    out.push_back(static_cast<uint8_t>(l & 0xFF));
    out.push_back(static_cast<uint8_t>(((l >> 8) & 3) | ((d & 63) << 2)));
    out.push_back(static_cast<uint8_t>(d >> 6));
    pending = pos + len;
    ++tokens;
  }
};

// Header in front of a finished stream. False when the format cannot express the member.
bool finish_member(std::span<const uint8_t> input, const StreamWriter& w, std::vector<uint8_t>& out) {
  size_t stream = out.size() - HEADER_BYTES;
  if (stream + 11 > static_cast<size_t>(INT32_MAX) || stream + 11 < MIN_PACKED_LENGTH) return false;
  uint8_t* h = out.data();
  std::memcpy(h, "COMP", 4);
  put32(h + 4, static_cast<uint32_t>(stream + 11));
  put32(h + 8, static_cast<uint32_t>(input.size()));
  put32(h + 12, member_checksum(input.data(), input.size()));
  h[16] = COMP_TOKEN_BITS;
  h[17] = COMP_DISTANCE_BITS;
  h[18] = static_cast<uint8_t>(w.first_run - 1);
  return true;
}

inline uint32_t hash3(const uint8_t* p, unsigned bits) {
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16);
  return (v * 2654435761u) >> (32 - bits);
}

// Common prefix of a and b, at most limit bytes, compared eight at a time.
inline int32_t common_prefix(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (uint64_t diff = x ^ y) return n + (__builtin_ctzll(diff) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Tables sized to the input, so that small members do not pay for a whole window: bits of a
// hash table (at most max_bits), and slots per position (a power of two that either exceeds
// the window or covers every position).
unsigned table_bits(int64_t n, unsigned max_bits) {
  unsigned bits = 8;
  while (bits < max_bits && (int64_t{1} << bits) < n) ++bits;
  return bits;
}
int64_t slot_count(int64_t n) {
  int64_t slots = 256;
  while (slots < 2 * WINDOW && slots < n) slots *= 2;
  return slots;
}

// Fast level: hash chains, one step of lazy evaluation.
void compress_fast(std::span<const uint8_t> input, StreamWriter& w) {
  constexpr int32_t CHAIN_DEPTH = 24;
  const uint8_t* s = input.data();
  const int64_t n = static_cast<int64_t>(input.size());
  const unsigned hash_bits = table_bits(n, 15);
  const int64_t prev_mask = slot_count(n) - 1;
  std::vector<int64_t> head(size_t{1} << hash_bits, -1);
  std::vector<int64_t> prev(static_cast<size_t>(prev_mask + 1), -1);

  auto insert = [&](int64_t i) {
    if (i + 3 > n) return;
    uint32_t h = hash3(s + i, hash_bits);
    prev[i & prev_mask] = head[h];
    head[h] = i;
  };
  // Longest match at i among the chain (positions already inserted), as (len, dist).
  auto find = [&](int64_t i, int32_t& best_dist) -> int32_t {
    int32_t limit = static_cast<int32_t>(std::min<int64_t>(COMP_MAX_MATCH, n - i));
    if (limit < COMP_MIN_MATCH || i == 0) return 0;
    int32_t best = 0;
    int64_t c = head[hash3(s + i, hash_bits)];
    for (int32_t depth = 0; c >= 0 && i - c <= WINDOW && depth < CHAIN_DEPTH; ++depth) {
      if (s[c + best] == s[i + best]) {
        int32_t len = common_prefix(s + c, s + i, limit);
        if (len > best) {
          best = len;
          best_dist = static_cast<int32_t>(i - c);
          if (len == limit) break;
        }
      }
      c = prev[c & prev_mask];
    }
    return best >= COMP_MIN_MATCH ? expressible(best) : 0;
  };

  int64_t i = 0;
  while (i < n) {
    int32_t dist = 0;
    int32_t len = find(i, dist);
    // A 3-byte match inside a literal run saves nothing and splits the run.
    if (len == COMP_MIN_MATCH && w.pending < i) len = 0;
    if (len > 0 && i + 1 < n && len < COMP_MAX_MATCH) {
      insert(i);
      int32_t dist2 = 0;
      int32_t len2 = find(i + 1, dist2);
      if (len2 > len + 1) {
        ++i;
        len = len2;
        dist = dist2;
      } else {
        w.match(i, len, dist);
        for (int64_t k = i + 1; k < i + len; ++k) insert(k);
        i += len;
        continue;
      }
    }
    if (len > 0) {
      w.match(i, len, dist);
      for (int64_t k = i; k < i + len; ++k) insert(k);
      i += len;
    } else {
      insert(i);
      ++i;
    }
  }
  w.literals_until(n);
}

}  // namespace

namespace {

// Exact longest-match finder: for every position, per 3-byte hash, a binary search tree of the
// window's suffixes (compared up to the longest expressible match), newest at the root. Nodes
// deeper in the tree are older, so cutting at the window's edge loses nothing, and the search
// path passes the suffix's neighbours in sorted order, which share its longest prefix.
struct TreeFinder {
  const uint8_t* s;
  int64_t n;
  unsigned hash_bits;
  int64_t slots;  // power of two, more than the window or at least the input
  std::vector<int32_t> head;  // newest position per hash (relative to base), or -1
  std::vector<int32_t> son;   // two children per slot: [0] smaller suffixes, [1] larger ones
  // The previous position's match, with its full (uncapped) length, so that a long repetition
  // at one distance costs one step per byte instead of a full comparison.
  int64_t run_dist = 0;
  int64_t run_len = 0;

  TreeFinder(const uint8_t* data, int64_t size)
      : s(data), n(size), hash_bits(table_bits(size, 16)), slots(slot_count(size)),
        head(size_t{1} << hash_bits, -1), son(static_cast<size_t>(2 * slots), -1) {}

  // Inserts position i and returns the longest match (len, dist) among the earlier positions
  // in the window; len is capped at COMP_MAX_MATCH and the end of the input.
  int32_t insert_and_find(int64_t i, int32_t& best_dist) {
    int32_t limit = static_cast<int32_t>(std::min<int64_t>(COMP_MAX_MATCH, n - i));
    // Carry the known repetition forward one byte.
    if (run_len > 0) --run_len;
    if (limit < COMP_MIN_MATCH) return 0;
    uint32_t h = hash3(s + i, hash_bits);
    int64_t cand = head[h];
    head[h] = static_cast<int32_t>(i);
    int32_t* ptr_small = &son[2 * (i & (slots - 1))];
    int32_t* ptr_large = ptr_small + 1;
    int32_t len_small = 0, len_large = 0;
    int32_t best = 0;
    const uint8_t* cur = s + i;
    for (;;) {
      if (cand < 0 || i - cand > WINDOW) {
        *ptr_small = *ptr_large = -1;
        break;
      }
      int32_t* pair = &son[2 * (cand & (slots - 1))];
      const uint8_t* pb = s + cand;
      int32_t len = std::min(len_small, len_large);
      if (i - cand == run_dist && run_len > len) {
        len = static_cast<int32_t>(std::min<int64_t>(run_len, limit));
      } else if (pb[len] == cur[len]) {
        len += 1 + common_prefix(pb + len + 1, cur + len + 1, limit - len - 1);
      }
      if (len > best) {
        best = len;
        best_dist = static_cast<int32_t>(i - cand);
        if (len == limit) {
          // Equal as far as any match can reach: the new suffix takes the old one's place.
          *ptr_small = pair[0];
          *ptr_large = pair[1];
          break;
        }
      }
      if (pb[len] < cur[len]) {
        *ptr_small = static_cast<int32_t>(cand);
        ptr_small = pair + 1;
        cand = *ptr_small;
        len_small = len;
      } else {
        *ptr_large = static_cast<int32_t>(cand);
        ptr_large = pair;
        cand = *ptr_large;
        len_large = len;
      }
    }
    if (best < COMP_MIN_MATCH) return 0;
    // Remember the full extent of a capped match for the following positions.
    if (best == COMP_MAX_MATCH && best_dist != run_dist) {
      run_dist = best_dist;
      run_len = best + common_prefix(s + i - best_dist + best, cur + best, static_cast<int32_t>(std::min<int64_t>(n - i - best, INT32_MAX)));
    } else if (best_dist != run_dist) {
      run_dist = 0;
      run_len = 0;
    }
    return best;
  }
};

}  // namespace

namespace {

// A minimum over a window of positions whose both ends only move towards the start, as the
// backward pass over the input needs: positions enter at the front, expire from the back.
struct WindowMin {
  static constexpr int32_t CAP = 2048;  // more than the widest window (1,023 positions)
  int64_t pos[CAP];
  int32_t front = 0, back = 0;  // entries pos[front..back), front is the newest (smallest)

  bool empty() const { return front == back; }
  // key(p) gives the value; entries not smaller than the new one can never be the minimum again.
  template <class Key>
  void push(int64_t p, Key key) {
    uint64_t k = key(p);
    while (!empty() && key(pos[front & (CAP - 1)]) >= k) ++front;
    --front;
    pos[front & (CAP - 1)] = p;
  }
  void expire_after(int64_t limit) {
    while (!empty() && pos[(back - 1) & (CAP - 1)] > limit) --back;
  }
  int64_t best() const { return pos[(back - 1) & (CAP - 1)]; }
};

// Best level: the smallest stream the format can express, and among those the one with the
// fewest tokens. A match costs 3 bytes whatever its length, a literal run n + 2 (the opening run
// n), so a backward pass over positions finds the optimum, given the longest match at each
// position: every shorter match at the same distance is available too.
// Longest match and its distance at every position of segment k. The finder starts a window's
// length before the segment, so every earlier position a match can come from is in its tree,
// and sees the input to its end, so matches may run on past the segment.
void find_segment(const uint8_t* s, int64_t n, int64_t segment, int64_t k, int16_t* step, uint16_t* dist) {
  const int64_t begin = k * segment, end = std::min(n, begin + segment);
  const int64_t lead = std::max<int64_t>(0, begin - WINDOW);
  TreeFinder finder(s + lead, n - lead);
  for (int64_t i = lead; i < end; ++i) {
    int32_t d = 0;
    int32_t len = finder.insert_and_find(i - lead, d);
    if (i < begin) continue;
    step[i] = static_cast<int16_t>(len);
    dist[i] = static_cast<uint16_t>(d);
  }
}

void compress_best(std::span<const uint8_t> input, StreamWriter& w, const CompressOptions& opt) {
  const int64_t n = static_cast<int64_t>(input.size());
  const uint8_t* s = input.data();
  // Longest match per position; the length array later holds the chosen step.
  std::vector<int16_t> step(static_cast<size_t>(n));
  std::vector<uint16_t> dist(static_cast<size_t>(n));
  {
    struct Search {
      const uint8_t* s;
      int64_t n, segment;
      int16_t* step;
      uint16_t* dist;
    } search{s, n, std::max<int64_t>(opt.segment, WINDOW), step.data(), dist.data()};
    const int64_t segments = (n + search.segment - 1) / search.segment;
    auto job = [](void* context, int64_t k) {
      const Search& c = *static_cast<const Search*>(context);
      find_segment(c.s, c.n, c.segment, k, c.step, c.dist);
    };
    if (opt.run && opt.threads > 1 && segments > 1) {
      opt.run(segments, opt.threads, job, &search);
    } else {
      for (int64_t k = 0; k < segments; ++k) job(&search, k);
    }
  }

  // cost(i) of encoding input[i..n) with tokens, as (bytes << 32) + tokens, kept for the next
  // COMP_MAX_MATCH positions only.
  constexpr int32_t RING = 2048;
  std::vector<uint64_t> cost(RING);
  auto cost_at = [&](int64_t p) -> uint64_t& { return cost[static_cast<size_t>(p & (RING - 1))]; };
  // Literal runs: minimum over j of cost(j) + (j << 32), j in i+1 .. i+256.
  auto lit_key = [&](int64_t j) { return cost_at(j) + (static_cast<uint64_t>(j) << 32); };
  auto match_key = [&](int64_t j) { return cost_at(j); };
  // Matches: lengths 3..1025 but not 258, 514, 770, in four windows between those gaps.
  constexpr int32_t SEG_LO[4] = {3, 259, 515, 771};
  constexpr int32_t SEG_HI[4] = {257, 513, 769, 1025};
  WindowMin lits, segs[4];

  cost_at(n) = 0;
  int64_t reach = n;  // i + longest match, never larger than at i + 1
  for (int64_t i = n - 1; i >= 1; --i) {
    lits.push(i + 1, lit_key);
    lits.expire_after(i + MAX_RUN);
    int64_t j = lits.best();
    uint64_t best = lit_key(j) - (static_cast<uint64_t>(i) << 32) + (uint64_t{2} << 32) + 1;
    int16_t choice = static_cast<int16_t>(-(j - i));

    // With no match of 3 or more, the longest match is at most 2 bytes: i + 2 bounds the reach.
    int32_t len = step[static_cast<size_t>(i)];
    reach = std::min(reach, i + std::max(len, 2));
    for (int k = 0; k < 4; ++k) {
      int64_t hi = std::min(reach, i + SEG_HI[k]);
      if (i + SEG_LO[k] <= hi) segs[k].push(i + SEG_LO[k], match_key);
      segs[k].expire_after(hi);
      if (segs[k].empty()) continue;
      int64_t m = segs[k].best();
      uint64_t c = match_key(m) + (uint64_t{3} << 32) + 1;
      if (c < best) {
        best = c;
        choice = static_cast<int16_t>(m - i);
      }
    }
    cost_at(i) = best;
    step[static_cast<size_t>(i)] = choice;
  }

  // The opening run: 1..256 literals without a marker.
  int64_t open = 1;
  uint64_t open_cost = UINT64_MAX;
  for (int64_t k = 1; k <= std::min<int64_t>(MAX_RUN, n); ++k) {
    uint64_t c = cost_at(k) + (static_cast<uint64_t>(k) << 32) + 1;
    if (c < open_cost) {
      open_cost = c;
      open = k;
    }
  }
  w.literals_until(open);
  for (int64_t i = open; i < n;) {
    int32_t c = step[static_cast<size_t>(i)];
    if (c > 0) {
      w.match(i, c, dist[static_cast<size_t>(i)]);
      i += c;
    } else {
      i -= c;
      w.literals_until(i);
    }
  }
}

// The format needs at least MIN_STREAM bytes of stream (packed_length 19). An input whose
// smallest stream is shorter is tiny or one long repetition (at most 7 literals and 2 matches,
// so a few KB); for it, the smallest stream that is long enough, found by a search over
// (position, stream bytes so far), with the fewest tokens among equals.
constexpr int32_t MIN_STREAM = MIN_PACKED_LENGTH - 11;

bool compress_padded(std::span<const uint8_t> input, StreamWriter& w) {
  const int64_t n = static_cast<int64_t>(input.size());
  if (n > 4 * COMP_MAX_MATCH) return false;
  std::vector<int32_t> longest(static_cast<size_t>(n)), dist(static_cast<size_t>(n));
  {
    TreeFinder finder(input.data(), n);
    for (int64_t i = 0; i < n; ++i) {
      int32_t d = 0;
      longest[static_cast<size_t>(i)] = finder.insert_and_find(i, d);
      dist[static_cast<size_t>(i)] = d;
    }
  }
  // The smallest long-enough stream is a few bytes over the minimum: splitting a run or a
  // match, or writing a short match as literals, adds at most 4 bytes at a time.
  constexpr int32_t MAX_BYTES = 32;
  struct State {
    int32_t tokens = INT32_MAX;  // tokens after the opening run; INT32_MAX: not reached
    int32_t from = -1;           // previous position
    int8_t from_bytes = 0;
    bool match = false;
  };
  std::vector<State> st(static_cast<size_t>((n + 1) * (MAX_BYTES + 1)));
  auto at = [&](int64_t i, int32_t b) -> State& { return st[static_cast<size_t>(i * (MAX_BYTES + 1) + b)]; };
  auto reach = [&](int64_t i, int32_t b, int64_t from, int32_t from_b, int32_t tokens, bool match) {
    if (b > MAX_BYTES) return;
    State& t = at(i, b);
    if (tokens < t.tokens) t = {tokens, static_cast<int32_t>(from), static_cast<int8_t>(from_b), match};
  };
  for (int64_t k = 1; k <= std::min<int64_t>(MAX_RUN, n); ++k) reach(k, static_cast<int32_t>(k), 0, 0, 0, false);
  for (int64_t i = 1; i < n; ++i)
    for (int32_t b = 1; b <= MAX_BYTES; ++b) {
      const State& here = at(i, b);
      if (here.tokens == INT32_MAX) continue;
      int32_t t = here.tokens + 1;
      for (int64_t r = 1; r <= MAX_RUN && i + r <= n; ++r) reach(i + r, b + static_cast<int32_t>(r) + 2, i, b, t, false);
      for (int32_t l = COMP_MIN_MATCH; l <= longest[static_cast<size_t>(i)]; ++l)
        if (expressible(l) == l) reach(i + l, b + 3, i, b, t, true);
    }
  int32_t end_bytes = MIN_STREAM;
  while (end_bytes <= MAX_BYTES && at(n, end_bytes).tokens == INT32_MAX) ++end_bytes;
  if (end_bytes > MAX_BYTES) return false;

  // Walk back to the start, then write the tokens in order.
  std::vector<std::pair<int64_t, bool>> ends;  // end of each token, and whether it is a match
  for (int64_t i = n, b = end_bytes; i > 0;) {
    const State& s = at(i, static_cast<int32_t>(b));
    ends.emplace_back(i, s.match);
    i = s.from;
    b = s.from_bytes;
  }
  int64_t pos = 0;
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    if (it->second)
      w.match(pos, static_cast<int32_t>(it->first - pos), dist[static_cast<size_t>(pos)]);
    else
      w.literals_until(it->first);
    pos = it->first;
  }
  return true;
}

}  // namespace

bool member_compress(std::span<const uint8_t> input, CompressLevel level, std::vector<uint8_t>& out,
                     const CompressOptions& options) {
  out.clear();
  if (input.empty() || input.data() == nullptr || input.size() > static_cast<size_t>(INT32_MAX)) return false;
  out.reserve(HEADER_BYTES + input.size() + input.size() / 128 + 16);
  out.resize(HEADER_BYTES);
  StreamWriter w{out, input.data()};
  if (level == COMPRESS_BEST)
    compress_best(input, w, options);
  else
    compress_fast(input, w);
  if (out.size() - HEADER_BYTES < static_cast<size_t>(MIN_STREAM)) {
    out.resize(HEADER_BYTES);
    StreamWriter padded{out, input.data()};
    if (!compress_padded(input, padded)) {
      out.clear();
      return false;
    }
    w.first_run = padded.first_run;
  }
  if (!finish_member(input, w, out)) {
    out.clear();
    return false;
  }
  return true;
}

bool member_literals(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  out.clear();
  if (input.empty() || input.data() == nullptr || input.size() > static_cast<size_t>(INT32_MAX)) return false;
  out.resize(HEADER_BYTES);
  StreamWriter w{out, input.data()};
  w.literals_until(static_cast<int64_t>(input.size()));
  if (!finish_member(input, w, out)) {
    out.clear();
    return false;
  }
  return true;
}
