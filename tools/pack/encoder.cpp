// The member encoder: a fast level (hash chains, one step of lazy evaluation) and the best
// level (the exact longest match at every position, then an optimal parse).
#include "tools/pack/encoder.h"

#if ORV_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t WINDOW = COMP_WINDOW;
constexpr int32_t MAX_RUN = COMP_MAX_RUN;

// A match length the format can write: 258, 514 and 770 have a zero first byte and are
// written one shorter.
inline int32_t expressible(int32_t len) { return ((len - 2) & 0xFF) == 0 ? len - 1 : len; }

// Builds the token stream behind the header. The caller reserves room for the longest stream;
// the vector grows into it a step at a time, so that only the pages written are touched.
struct StreamWriter {
  std::vector<uint8_t>& out;
  const uint8_t* input;
  size_t used = COMP_HEADER_BYTES;  // bytes of out written, the header's included
  int32_t first_run = 0;            // opening literals; 0 until the opening run is written
  int64_t pending = 0;              // start of the literals not yet written
  int32_t tokens = 0;

  uint8_t* room(size_t k) {
    constexpr size_t STEP = size_t{1} << 20;
    if (used + k > out.size()) out.resize(std::max(used + k, std::min(out.capacity(), out.size() + STEP)));
    return out.data() + used;
  }
  void literals_until(int64_t pos) {
    int64_t n = pos - pending;
    if (n <= 0) return;
    if (first_run == 0) {
      first_run = static_cast<int32_t>(std::min<int64_t>(n, MAX_RUN));
      std::memcpy(room(static_cast<size_t>(first_run)), input + pending, static_cast<size_t>(first_run));
      used += static_cast<size_t>(first_run);
      pending += first_run;
      n -= first_run;
    }
    while (n > 0) {
      int32_t run = static_cast<int32_t>(std::min<int64_t>(n, MAX_RUN));
      uint8_t* at = room(static_cast<size_t>(run) + 2);
      comp_run_write(at, run);
      std::memcpy(at + 2, input + pending, static_cast<size_t>(run));
      used += static_cast<size_t>(run) + 2;
      pending += run;
      n -= run;
      ++tokens;
    }
  }
  // A match at pos; pos > 0, so the opening run exists by then.
  void match(int64_t pos, int32_t len, int32_t dist) {
    literals_until(pos);
    comp_match_write(room(3), len, dist);
    used += 3;
    pending = pos + len;
    ++tokens;
  }
  size_t stream_bytes() const { return used - COMP_HEADER_BYTES; }
};

// The most stream bytes an input of n bytes can need: all literals, in runs of 256.
size_t stream_bound(size_t n) { return n + 2 * (n / MAX_RUN + 1); }

// Header in front of a finished stream. False when the format cannot express the member.
bool finish_member(std::span<const uint8_t> input, const StreamWriter& w, std::vector<uint8_t>& out) {
  size_t stream = out.size() - COMP_HEADER_BYTES;
  if (stream + 11 > static_cast<size_t>(INT32_MAX) || stream + 11 < COMP_MIN_PACKED_LENGTH) return false;
  CompHeader h = {{'C', 'O', 'M', 'P'},
                  static_cast<int32_t>(stream + 11),
                  static_cast<int32_t>(input.size()),
                  member_checksum(input.data(), input.size()),
                  COMP_TOKEN_BITS,
                  COMP_DISTANCE_BITS,
                  static_cast<uint8_t>(w.first_run - 1)};
  comp_header_write(out.data(), h);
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


// Exact longest match at every position, from a suffix array per block of positions: among the
// window's positions, the longest common prefix with position i is found at one of the two
// nearest in suffix order, below or above i. A bit set over suffix ranks holds the window, and
// a summary bit per word keeps the nearest-neighbour search short where the window is sparse.
struct RankSet {
  void reset(int64_t ranks) {
    words_.assign(static_cast<size_t>((ranks + 63) / 64), 0);
    summary_.assign((words_.size() + 63) / 64, 0);
  }
  void add(int64_t r) {
    size_t w = static_cast<size_t>(r >> 6);
    words_[w] |= uint64_t{1} << (r & 63);
    summary_[w >> 6] |= uint64_t{1} << (w & 63);
  }
  void remove(int64_t r) {
    size_t w = static_cast<size_t>(r >> 6);
    words_[w] &= ~(uint64_t{1} << (r & 63));
    if (words_[w] == 0) summary_[w >> 6] &= ~(uint64_t{1} << (w & 63));
  }
  void prefetch(int64_t r) const { __builtin_prefetch(words_.data() + (r >> 6)); }
  // The smallest member above r, or -1.
  int64_t above(int64_t r) const {
    size_t w = static_cast<size_t>(r >> 6);
    uint64_t bits = (r & 63) == 63 ? 0 : words_[w] & (~uint64_t{0} << ((r & 63) + 1));
    if (bits) return static_cast<int64_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
    size_t next = w + 1, s = next >> 6;
    if (s >= summary_.size()) return -1;
    uint64_t sb = (next & 63) == 0 ? summary_[s] : summary_[s] & (~uint64_t{0} << (next & 63));
    while (sb == 0) {
      if (++s >= summary_.size()) return -1;
      sb = summary_[s];
    }
    size_t word = s * 64 + static_cast<size_t>(__builtin_ctzll(sb));
    return static_cast<int64_t>(word * 64 + static_cast<size_t>(__builtin_ctzll(words_[word])));
  }
  // The largest member below r, or -1.
  int64_t below(int64_t r) const {
    size_t w = static_cast<size_t>(r >> 6);
    uint64_t bits = words_[w] & ((uint64_t{1} << (r & 63)) - 1);
    if (bits) return static_cast<int64_t>(w * 64 + 63 - static_cast<size_t>(__builtin_clzll(bits)));
    if (w == 0) return -1;
    size_t prev = w - 1;
    int64_t s = static_cast<int64_t>(prev >> 6);
    uint64_t sb = (prev & 63) == 63 ? summary_[static_cast<size_t>(s)]
                                    : summary_[static_cast<size_t>(s)] & ((uint64_t{2} << (prev & 63)) - 1);
    while (sb == 0) {
      if (--s < 0) return -1;
      sb = summary_[static_cast<size_t>(s)];
    }
    size_t word = static_cast<size_t>(s) * 64 + 63 - static_cast<size_t>(__builtin_clzll(sb));
    return static_cast<int64_t>(word * 64 + 63 - static_cast<size_t>(__builtin_clzll(words_[word])));
  }

  std::vector<uint64_t> words_, summary_;
};

// Longest match (capped at COMP_MAX_MATCH and the input's end) and its distance at every
// position of [begin, end); 0 where there is none of COMP_MIN_MATCH bytes. Where several window
// positions give the longest length, a suffix array block takes the nearer of its two neighbours
// in suffix order (not always the nearest position); the distance costs the same either way, and
// the choice depends on the input and the segment size only. Each block's suffix array covers
// the window before it and, behind it, the longest match's length, so every comparison that
// matters is decided inside it.
//
// Where few earlier positions share a position's first three bytes (bytes that hardly repeat),
// walking those positions is much cheaper than sorting: a hash chain over the window, nearest
// first, visits every position whose first three bytes are the same, so the longest match and
// the nearest of equal length come out exactly. The walk hands over to a suffix array block as
// soon as it has visited more than CHAIN_BUDGET positions per position (and some), and starts
// again after that block.
struct ChainScratch {
  static constexpr unsigned HASH_BITS = 16;
  static constexpr int32_t RING = 2 * WINDOW;  // positions of the window and the one searched
  std::vector<int32_t> head, prev;
};

template <class Len, class Dist>
int64_t chain_run(const uint8_t* s, int64_t n, int64_t b, int64_t end, Len* longest, Dist* dist, ChainScratch& cs) {
  constexpr int64_t CHAIN_BUDGET = 4, CHAIN_SLACK = 512;
  cs.head.assign(size_t{1} << ChainScratch::HASH_BITS, -1);
  cs.prev.resize(ChainScratch::RING);
  auto insert = [&](int64_t p) {
    if (p + COMP_MIN_MATCH > n) return;
    int32_t& h = cs.head[hash3(s + p, ChainScratch::HASH_BITS)];
    cs.prev[static_cast<size_t>(p & (ChainScratch::RING - 1))] = h;
    h = static_cast<int32_t>(p);
  };
  for (int64_t p = std::max<int64_t>(0, b - WINDOW); p < b; ++p) insert(p);
  int64_t visits = 0;
  for (int64_t i = b; i < end; ++i) {
    const int32_t limit = static_cast<int32_t>(std::min<int64_t>(COMP_MAX_MATCH, n - i));
    int32_t best = 0;
    int64_t best_pos = 0;
    if (limit >= COMP_MIN_MATCH) {
      for (int64_t p = cs.head[hash3(s + i, ChainScratch::HASH_BITS)]; p >= 0 && i - p <= WINDOW;
           p = cs.prev[static_cast<size_t>(p & (ChainScratch::RING - 1))]) {
        ++visits;
        // Only a longer match counts (nearer ones came first), so it must agree at `best`.
        if (s[p + best] != s[i + best]) continue;
        const int32_t l = common_prefix(s + p, s + i, limit);
        if (l > best) {
          best = l;
          best_pos = p;
          if (l == limit) break;
        }
      }
      if (visits > CHAIN_BUDGET * (i - b) + CHAIN_SLACK) return i;
    }
    insert(i);
    if (best < COMP_MIN_MATCH) best = 0;
    longest[i] = static_cast<Len>(best);
    dist[i] = static_cast<Dist>(best ? i - best_pos : 0);
  }
  return end;
}

// The search's working memory, kept from one block to the next.
struct SearchScratch {
  std::vector<int32_t> sa, rank;
  RankSet window;
  ChainScratch chains;
};

template <class Len, class Dist>
void find_longest(const uint8_t* s, int64_t n, int64_t begin, int64_t end, Len* longest, Dist* dist, SearchScratch& scratch) {
  constexpr int64_t MIN_BLOCK = 32768, MAX_BLOCK = 131072;
  constexpr int64_t PREFETCH = 8;
  std::vector<int32_t>& sa = scratch.sa;
  std::vector<int32_t>& rank = scratch.rank;
  RankSet& window = scratch.window;
  ChainScratch& chains = scratch.chains;
  // Suffix array blocks start small after a long stretch the chains took, and grow while the
  // chains keep handing over at once, as they do where everything repeats.
  int64_t b = chain_run(s, n, begin, end, longest, dist, chains);
  int64_t block = b - begin >= MIN_BLOCK / 8 ? MIN_BLOCK : MAX_BLOCK;
  while (b < end) {
    const int64_t be = std::min(end, b + block);
    const int64_t lo = std::max<int64_t>(0, b - WINDOW);
    const int64_t hi = std::min(n, be + COMP_MAX_MATCH);
    const int64_t len = hi - lo;
    sa.resize(static_cast<size_t>(len));
    rank.resize(static_cast<size_t>(len));
#if ORV_HAVE_DIVSUFSORT
    if (divsufsort(s + lo, sa.data(), static_cast<int32_t>(len)) != 0) std::abort();
#else
    suffix_sort_plain(s + lo, sa.data(), static_cast<int32_t>(len));
#endif
    for (int64_t r = 0; r < len; ++r) rank[static_cast<size_t>(sa[static_cast<size_t>(r)])] = static_cast<int32_t>(r);
    window.reset(len);
    for (int64_t p = lo; p < b; ++p) window.add(rank[static_cast<size_t>(p - lo)]);
    // The match found at i - 1, one byte on, is a window position sharing at least its length
    // - 1 bytes with i; so does every suffix between it and i in suffix order, and the nearest
    // neighbour on its side needs comparing only from there.
    int32_t prev_best = 0;
    int64_t prev_pos = 0;
    for (int64_t i = b; i < be; ++i) {
      if (i - WINDOW - 1 >= lo) window.remove(rank[static_cast<size_t>(i - WINDOW - 1 - lo)]);
      const int32_t limit = static_cast<int32_t>(std::min<int64_t>(COMP_MAX_MATCH, n - i));
      const int64_t r = rank[static_cast<size_t>(i - lo)];
      // The suffix array and the bit set are read near each position's rank, which jumps about:
      // fetch them a few positions ahead.
      if (i + PREFETCH < hi) {
        const int32_t ahead = rank[static_cast<size_t>(i + PREFETCH - lo)];
        __builtin_prefetch(sa.data() + ahead);
        window.prefetch(ahead);
      }
      const int64_t q_below = window.below(r), q_above = window.above(r);
      const int64_t j_below = q_below < 0 ? -1 : lo + sa[static_cast<size_t>(q_below)];
      const int64_t j_above = q_above < 0 ? -1 : lo + sa[static_cast<size_t>(q_above)];
      int32_t known_below = 0, known_above = 0;
      if (prev_best > COMP_MIN_MATCH) {
        if (rank[static_cast<size_t>(prev_pos + 1 - lo)] < r)
          known_below = prev_best - 1;
        else
          known_above = prev_best - 1;
      }
      int32_t best = 0;
      int64_t best_pos = -1;
      if (limit >= COMP_MIN_MATCH) {
        const int32_t l_below = j_below < 0 ? 0 : known_below + common_prefix(s + j_below + known_below, s + i + known_below, limit - known_below);
        const int32_t l_above = j_above < 0 ? 0 : known_above + common_prefix(s + j_above + known_above, s + i + known_above, limit - known_above);
        if (l_below > l_above || (l_below == l_above && j_below > j_above)) {
          best = l_below;
          best_pos = j_below;
        } else {
          best = l_above;
          best_pos = j_above;
        }
      }
      prev_best = best;
      prev_pos = best_pos;
      window.add(r);
      if (best < COMP_MIN_MATCH) best = 0;
      longest[i] = static_cast<Len>(best);
      dist[i] = static_cast<Dist>(best ? i - best_pos : 0);
    }
    b = chain_run(s, n, be, end, longest, dist, chains);
    block = b - be >= MIN_BLOCK / 8 ? MIN_BLOCK : std::min(block * 2, MAX_BLOCK);
  }
}

// The parse's cost of a prefix: bytes, tokens and switches between literal runs and matches,
// compared in that order, as one number (bytes << 64) + (tokens << 32) + switches. The switches
// are a tie-break only: among streams of the smallest size and the fewest tokens, the one whose
// kinds change least often, which the decoder predicts best.
__extension__ typedef unsigned __int128 ParseCost;
constexpr ParseCost COST_BYTE = ParseCost{1} << 64, COST_TOKEN = ParseCost{1} << 32, COST_SWITCH = 1;
constexpr ParseCost NO_COST = ~ParseCost{0};  // no token of that kind ends there

// A minimum over a sliding window of positions: entries enter newest-first at the front and
// expire oldest-first at the back; an entry whose key is not smaller than a newer one's can never
// be the minimum again and is dropped on entry.
struct MinQueue {
  static constexpr int32_t CAP = 512;  // more than the widest window (256 positions)
  struct Entry {
    ParseCost key;
    int32_t pos, end;  // inputs are shorter than 2 GiB
    uint32_t before;   // the kind of the token before (TOKEN_AFTER_MATCH or 0)
  };
  Entry e[CAP];
  int32_t front = 0, back = 0;  // entries e[back..front), e[front - 1] the newest

  bool empty() const { return front == back; }
  void push(ParseCost key, int64_t pos, int64_t end, uint32_t before) {
    while (!empty() && e[(front - 1) & (CAP - 1)].key >= key) --front;
    e[front++ & (CAP - 1)] = {key, static_cast<int32_t>(pos), static_cast<int32_t>(end), before};
  }
  const Entry& oldest() const { return e[back & (CAP - 1)]; }
  void drop_oldest() { ++back; }
};

// The parse's record of the token that ends at a position, one per kind of token (LIT: the
// opening run or a literal run; MATCH): its length, and whether the token before it is a match.
enum TokenKind { LIT = 0, MATCH = 1 };
constexpr uint16_t TOKEN_AFTER_MATCH = 0x8000;
inline int64_t token_span(uint16_t rec) { return rec & 0x7FFF; }
inline int before_kind(uint16_t rec) { return rec & TOKEN_AFTER_MATCH ? MATCH : LIT; }

// The best level's parse, forward over the positions: for each kind of last token, f(i), the
// cheapest encoding of input[0, i) that ends with a token of that kind, from the opening run, a
// literal run of up to 256 bytes, or a match ending at i. A match costs 3 bytes whatever its
// length, so a match from j may end anywhere in j + 3 .. j + longest(j), except the three
// lengths the format cannot write; where there is a match, j + longest(j) never decreases with
// j, so each band of lengths is a sliding window. Positions are taken in order, as far as the
// longest matches are known.
//
// A parse may also start at a later position `first` as if the input began there with cost 0
// (no opening run); it then makes the same choices as the parse from the start wherever their
// costs over the last WINDOW_SPAN positions differ by one constant, since every choice depends
// only on those costs and the shift leaves all comparisons unchanged.
struct ForwardParse {
  static constexpr int32_t RING = 2048;  // more than the longest match
  static constexpr int32_t WINDOW_SPAN = COMP_MAX_MATCH + 1;
  static constexpr int32_t BAND_LO[4] = {3, 259, 515, 771};
  static constexpr int32_t BAND_HI[4] = {257, 513, 769, 1025};
  const int16_t* longest = nullptr;
  uint16_t* from = nullptr;  // per end position and kind (2 * end + kind): the token that ends there
  int64_t n = 0;
  int64_t first = 0;  // the first position a token may start at (0: the opening run)
  int64_t next = 1;
  int64_t last_long = INT64_MIN / 2;  // the last start of a match of 259 bytes or more
  ParseCost switch_cost = COST_SWITCH;  // 0: switches are not counted, ties fall as they may
  // When set, the costs of a window of SAMPLE_SPAN positions every SAMPLE_STRIDE from `first`
  // are kept there (both kinds), for another parse to compare with (sample_slot).
  static constexpr int64_t SAMPLE_STRIDE = 16384, SAMPLE_SPAN = 2048;
  ParseCost* record = nullptr;
  ParseCost f[2][RING] = {};
  MinQueue lits, bands[4];

  ParseCost& cost(int kind, int64_t p) { return f[kind][p & (RING - 1)]; }
  // The cheaper of the two ways into a token of kind `kind` that starts at p: after a token of
  // the same kind, or after one of the other kind and a switch.
  ParseCost entry(int kind, int64_t p, uint32_t& before) {
    const ParseCost same = cost(kind, p), other = cost(1 - kind, p);
    before = kind == MATCH ? TOKEN_AFTER_MATCH : 0;
    if (other == NO_COST) return same;
    const ParseCost via = other + switch_cost;
    if (via < same) {
      before = kind == MATCH ? 0 : TOKEN_AFTER_MATCH;
      return via;
    }
    return same;
  }
  // The kind of the cheaper last token at p.
  int cheaper(int64_t p) { return cost(MATCH, p) < cost(LIT, p) ? MATCH : LIT; }
  // Where the cost at offset `off` after `first` is kept, or -1 when it is between windows.
  static int64_t sample_slot(int64_t off) {
    const int64_t in_window = off % SAMPLE_STRIDE;
    return in_window < SAMPLE_SPAN ? off / SAMPLE_STRIDE * SAMPLE_SPAN + in_window : -1;
  }
  static size_t sample_count(int64_t positions) {
    return static_cast<size_t>((positions / SAMPLE_STRIDE + 1) * SAMPLE_SPAN);
  }

  // A parse that takes the input from `start` on, as if it began there.
  void begin_at(int64_t start) {
    first = start;
    next = start + 1;
    cost(LIT, start) = 0;
    cost(MATCH, start) = 0;
  }
  // Adds d to every cost it holds: the same parse, shifted.
  void shift(ParseCost d) {
    for (auto& kind : f)
      for (ParseCost& v : kind)
        if (v != NO_COST) v += d;
    for (MinQueue* q : {&lits, &bands[0], &bands[1], &bands[2], &bands[3]})
      for (int32_t k = q->back; k != q->front; ++k) q->e[k & (MinQueue::CAP - 1)].key += d;
  }

  void run_until(int64_t stop) {
    const int64_t lowest = first == 0 ? 1 : first;  // where a literal run or a match may start
    for (int64_t i = next; i < stop; ++i) {
      ParseCost best_lit = NO_COST, best_match = NO_COST;
      uint16_t lit_rec = 0, match_rec = 0;
      if (first == 0 && i <= MAX_RUN) {
        best_lit = static_cast<ParseCost>(i) * COST_BYTE;
        lit_rec = static_cast<uint16_t>(i);
      }
      // Literal runs from j = i - 256 .. i - 1: f(j) + (i - j + 2) bytes + 1 token, kept as
      // f(j) + (n - j) bytes so that the key does not depend on i.
      if (i - 1 >= lowest) {
        uint32_t before;
        const ParseCost g = entry(LIT, i - 1, before);
        lits.push(g + static_cast<ParseCost>(n - (i - 1)) * COST_BYTE, i - 1, 0, before);
      }
      while (!lits.empty() && lits.oldest().pos < i - MAX_RUN) lits.drop_oldest();
      if (!lits.empty()) {
        const MinQueue::Entry& o = lits.oldest();
        const ParseCost c = o.key - static_cast<ParseCost>(n - i - 2) * COST_BYTE + COST_TOKEN;
        if (c < best_lit) {
          best_lit = c;
          lit_rec = static_cast<uint16_t>((i - o.pos) | o.before);
        }
      }
      // Lengths 3..257, then the longer bands only while a match of 259 or more started
      // within reach (the last such start is noted as the shortest band takes it in).
      if (i - 3 >= lowest) {
        const int64_t j = i - 3;
        const int32_t len = longest[j];
        if (len >= COMP_MIN_MATCH) {
          uint32_t before;
          const ParseCost g = entry(MATCH, j, before);
          bands[0].push(g, j, j + len, before);
          if (len >= BAND_LO[1]) last_long = j;
        }
      }
      for (int k = 0; k < 4; ++k) {
        MinQueue& q = bands[k];
        if (k > 0) {
          if (last_long < i - COMP_MAX_MATCH) break;
          const int64_t j = i - BAND_LO[k];
          if (j >= lowest && longest[j] >= BAND_LO[k]) {
            uint32_t before;
            const ParseCost g = entry(MATCH, j, before);
            q.push(g, j, j + longest[j], before);
          }
        }
        while (!q.empty() && (q.oldest().pos < i - BAND_HI[k] || q.oldest().end < i)) q.drop_oldest();
        if (q.empty()) continue;
        const ParseCost c = q.oldest().key + 3 * COST_BYTE + COST_TOKEN;
        if (c < best_match) {
          best_match = c;
          match_rec = static_cast<uint16_t>((i - q.oldest().pos) | q.oldest().before);
        }
      }
      cost(LIT, i) = best_lit;
      cost(MATCH, i) = best_match;
      from[2 * i + LIT] = lit_rec;
      from[2 * i + MATCH] = match_rec;
      if (record) {
        const int64_t slot = sample_slot(i - first - 1);
        if (slot >= 0) {
          record[2 * slot + LIT] = best_lit;
          record[2 * slot + MATCH] = best_match;
        }
      }
    }
    if (stop > next) next = stop;
  }
};

// Longest match and its distance at every position of segment k. The finder sees the window
// before the segment and the input to its end, so matches may run on past the segment.
void find_segment(const uint8_t* s, int64_t n, int64_t segment, int64_t k, int16_t* longest, uint16_t* dist,
                  SearchScratch& scratch) {
  const int64_t begin = k * segment, end = std::min(n, begin + segment);
  find_longest(s, n, begin, end, longest, dist, scratch);
}

// A token end on the way back through the parse: its position and the kind of the token that
// ends there, as 2 * position + kind (the index of its record in `from`).
inline int64_t end_key(int64_t pos, int kind) { return 2 * pos + kind; }
inline int64_t end_pos(int64_t key) { return key >> 1; }
inline int end_kind(int64_t key) { return static_cast<int>(key & 1); }
// The end of the token before the one that ends at key.
inline int64_t token_before(const uint16_t* from, int64_t key) {
  const uint16_t rec = from[key];
  return end_key(end_pos(key) - token_span(rec), before_kind(rec));
}

// The token ends from `high` back to the first at or below position `low`, that one included,
// in order.
void trace_back(const uint16_t* from, int64_t high, int64_t low, std::vector<int64_t>& ends) {
  ends.push_back(high);
  for (int64_t k = high; end_pos(k) > low;) {
    k = token_before(from, k);
    ends.push_back(k);
  }
}

// Writes the tokens that end at `ends` (descending, as traced back), from the first one's start.
void write_tokens(StreamWriter& w, const uint16_t* from, const uint16_t* dist, const std::vector<int64_t>& ends) {
  if (ends.empty()) return;
  w.pending = end_pos(token_before(from, ends.back()));
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    const int64_t end = end_pos(*it);
    if (end_kind(*it) == MATCH) {
      const int32_t len = static_cast<int32_t>(token_span(from[*it]));
      w.match(end - len, len, dist[end - len]);
    } else {
      w.literals_until(end);
    }
  }
}

// Best level: the smallest stream the format can express, and among those the one with the
// fewest tokens, and among those the fewest switches between literal runs and matches. The search fills the longest match at every position, segment by segment, and
// the parse follows it. With several threads each segment is also parsed on its own, from its
// first position; the parse from the start then runs into each segment only until it makes the
// same choices (its costs a constant apart), and takes the segment's own parse from there.
void compress_best(std::span<const uint8_t> input, StreamWriter& w, const CompressOptions& opt) {
  const int64_t n = static_cast<int64_t>(input.size());
  const uint8_t* s = input.data();
  // Left uninitialised: every position is written (by the search, the parse) before it is read.
  std::unique_ptr<int16_t[]> longest(new int16_t[static_cast<size_t>(n)]);
  std::unique_ptr<uint16_t[]> dist(new uint16_t[static_cast<size_t>(n)]);
  std::unique_ptr<uint16_t[]> from(new uint16_t[static_cast<size_t>(2 * (n + 1))]);
  const int64_t segment = std::max<int64_t>(opt.segment, WINDOW);
  const int64_t segments = (n + segment - 1) / segment;
  // Segment k's positions for the parse: (k * segment, (k + 1) * segment], the last up to n;
  // each needs the longest matches of its own segment only.
  auto parse_end = [&](int64_t k) { return std::min(n, (k + 1) * segment) + 1; };
  const bool threaded = opt.run && opt.threads > 1 && segments > 1;
  auto main_parse = std::make_unique<ForwardParse>();
  ForwardParse& parse = *main_parse;
  parse.longest = longest.get();
  parse.from = from.get();
  parse.n = n;
  parse.switch_cost = opt.fewest_switches ? COST_SWITCH : 0;
  // The cheaper kind of last token at each segment's end, where its way back starts.
  std::vector<int> end_kinds(static_cast<size_t>(segments), LIT);

  if (!threaded) {
    // One segment at a time, parsed while its matches are still in cache.
    SearchScratch scratch;
    for (int64_t k = 0; k < segments; ++k) {
      find_segment(s, n, segment, k, longest.get(), dist.get(), scratch);
      parse.run_until(parse_end(k));
    }
  } else {
    struct Segments {
      const uint8_t* s;
      int64_t n, segment;
      int16_t* longest;
      uint16_t* dist;
      uint16_t* from;
      ForwardParse* parse;  // the parse from the start: segment 0's job takes it through segment 0
      std::vector<std::unique_ptr<ForwardParse>> own;
      std::vector<std::vector<ParseCost>> costs;
    } c{s, n, segment, longest.get(), dist.get(), from.get(), &parse, {}, {}};
    c.own.resize(static_cast<size_t>(segments));
    c.costs.resize(static_cast<size_t>(segments));
    auto job = [](void* context, int64_t k) {
      Segments& c = *static_cast<Segments*>(context);
      SearchScratch scratch;
      find_segment(c.s, c.n, c.segment, k, c.longest, c.dist, scratch);
      if (k == 0) {
        c.parse->run_until(std::min(c.n, c.segment) + 1);
        return;
      }
      auto p = std::make_unique<ForwardParse>();
      const int64_t start = k * c.segment, stop = std::min(c.n, start + c.segment) + 1;
      std::vector<ParseCost>& costs = c.costs[static_cast<size_t>(k)];
      costs.resize(2 * ForwardParse::sample_count(stop - start));
      p->longest = c.longest;
      p->from = c.from;
      p->n = c.n;
      p->switch_cost = c.parse->switch_cost;
      p->begin_at(start);
      p->record = costs.data();
      p->run_until(stop);
      p->record = nullptr;
      c.own[static_cast<size_t>(k)] = std::move(p);
    };
    opt.run(segments, opt.threads, job, &c);
    end_kinds[0] = parse.cheaper(std::min(n, segment));

    // The parse from the start runs into each segment, comparing its costs with the segment's
    // own in the kept windows, until they have been one constant apart for WINDOW_SPAN
    // positions in a row.
    for (int64_t k = 1; k < segments; ++k) {
      const int64_t start = k * segment, stop = parse_end(k);
      const std::vector<ParseCost>& costs = c.costs[static_cast<size_t>(k)];
      ParseCost delta = 0;
      int64_t same = 0;
      bool met = false;
      for (int64_t i = start + 1; i < stop && !met;) {
        const int64_t slot = ForwardParse::sample_slot(i - start - 1);
        if (slot < 0) {
          // Between windows: run on to the next one.
          const int64_t off = i - start - 1;
          i = std::min(stop, start + 1 + (off / ForwardParse::SAMPLE_STRIDE + 1) * ForwardParse::SAMPLE_STRIDE);
          parse.run_until(i);
          same = 0;
          continue;
        }
        parse.run_until(i + 1);
        // Both kinds a constant apart; a kind that no token ends with agrees only with itself.
        const ParseCost lit = parse.cost(LIT, i) - costs[static_cast<size_t>(2 * slot + LIT)];
        const ParseCost m_main = parse.cost(MATCH, i), m_own = costs[static_cast<size_t>(2 * slot + MATCH)];
        const bool m_none = m_main == NO_COST && m_own == NO_COST;
        const bool agree = m_none || (m_main != NO_COST && m_own != NO_COST && m_main - m_own == lit);
        same = agree && lit == delta ? same + 1 : agree ? 1 : 0;
        delta = lit;
        met = same >= ForwardParse::WINDOW_SPAN && i - start > ForwardParse::WINDOW_SPAN + 1;
        ++i;
      }
      if (met) {
        // The parses agree from here: the segment's own choices stand, and its state, shifted,
        // carries the parse into the next segment.
        ForwardParse& own = *c.own[static_cast<size_t>(k)];
        own.shift(delta);
        own.first = parse.first;
        parse = own;
      }
      parse.run_until(stop);
      end_kinds[static_cast<size_t>(k)] = parse.cheaper(stop - 1);
      c.own[static_cast<size_t>(k)].reset();
      c.costs[static_cast<size_t>(k)] = {};
    }
  }
  parse.run_until(n + 1);
  const int last_kind = parse.cheaper(n);

  // The tokens: `from` names the token that ends at each position, so they are found back from
  // the end, then written in order.
  if (!threaded) {
    std::vector<int64_t> ends;
    trace_back(from.get(), end_key(n, last_kind), 0, ends);
    ends.pop_back();  // position 0
    write_tokens(w, from.get(), dist.get(), ends);
    return;
  }

  // With threads, each segment first follows `from` back from its own end; the way back from the
  // input's end then takes each segment's from where the two meet (they do soon, and from there
  // on they are the same). Then each segment's tokens, by where they end, are written on their
  // own and joined in order.
  struct Piece {
    std::vector<uint8_t> bytes;
    int32_t first_run = 0, tokens = 0;
  };
  struct Tokens {
    const uint16_t* from;
    const uint16_t* dist;
    const uint8_t* s;
    int64_t n, segment, segments;
    const int* end_kinds;
    std::vector<std::vector<int64_t>> own, ends;  // token ends (end_key), descending
    std::vector<Piece> pieces;
  } t{from.get(), dist.get(), s, n, segment, segments, end_kinds.data(), {}, {}, {}};
  t.own.resize(static_cast<size_t>(segments));
  t.ends.resize(static_cast<size_t>(segments));
  t.pieces.resize(static_cast<size_t>(segments));
  auto trace = [](void* context, int64_t k) {
    Tokens& c = *static_cast<Tokens*>(context);
    const int64_t high = k + 1 == c.segments ? c.n : (k + 1) * c.segment;
    trace_back(c.from, end_key(high, c.end_kinds[k]), k * c.segment, c.own[static_cast<size_t>(k)]);
  };
  opt.run(segments, opt.threads, trace, &t);
  for (int64_t k = segments - 1, r = end_key(n, last_kind); k >= 0; --k) {
    const std::vector<int64_t>& own = t.own[static_cast<size_t>(k)];
    std::vector<int64_t>& ends = t.ends[static_cast<size_t>(k)];
    const int64_t low = k * segment;
    size_t at = 0;  // own ends below r are the ones that can meet it
    while (end_pos(r) > low) {
      while (own[at] > r) ++at;  // own ends with one at or below low, which r is above
      if (own[at] == r) {
        for (; end_pos(own[at]) > low; ++at) ends.push_back(own[at]);
        r = own[at];
        break;
      }
      ends.push_back(r);
      r = token_before(from.get(), r);
    }
    t.own[static_cast<size_t>(k)] = {};
  }
  auto write = [](void* context, int64_t k) {
    Tokens& c = *static_cast<Tokens*>(context);
    const std::vector<int64_t>& ends = c.ends[static_cast<size_t>(k)];
    Piece& piece = c.pieces[static_cast<size_t>(k)];
    if (ends.empty()) return;
    piece.bytes.reserve(stream_bound(static_cast<size_t>(end_pos(ends.front()) - end_pos(token_before(c.from, ends.back())))));
    StreamWriter sw{piece.bytes, c.s};
    sw.used = 0;  // a piece of the stream, no header in front
    // Past the first segment the opening run is written already.
    if (k > 0) sw.first_run = 1;
    write_tokens(sw, c.from, c.dist, ends);
    piece.bytes.resize(sw.used);
    piece.first_run = k == 0 ? sw.first_run : 0;
    piece.tokens = sw.tokens;
  };
  opt.run(segments, opt.threads, write, &t);
  for (Piece& piece : t.pieces) {
    if (!piece.bytes.empty()) std::memcpy(w.room(piece.bytes.size()), piece.bytes.data(), piece.bytes.size());
    w.used += piece.bytes.size();
    w.tokens += piece.tokens;
    if (piece.first_run) w.first_run = piece.first_run;
    piece.bytes = {};
  }
  w.pending = n;
}

// The format needs at least MIN_STREAM bytes of stream (packed_length 19). An input whose
// smallest stream is shorter is tiny or one long repetition (at most 7 literals and 2 matches,
// so a few KB); for it, the smallest stream that is long enough, found by a search over
// (position, stream bytes so far), with the fewest tokens among equals.
constexpr int32_t MIN_STREAM = COMP_MIN_PACKED_LENGTH - 11;

bool compress_padded(std::span<const uint8_t> input, StreamWriter& w) {
  const int64_t n = static_cast<int64_t>(input.size());
  if (n > 4 * COMP_MAX_MATCH) return false;
  std::vector<int32_t> longest(static_cast<size_t>(n)), dist(static_cast<size_t>(n));
  SearchScratch scratch;
  find_longest(input.data(), n, 0, n, longest.data(), dist.data(), scratch);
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
  // Room for the longest stream, and for a lengthened short one.
  out.reserve(COMP_HEADER_BYTES + stream_bound(input.size()) + 64);
  out.resize(COMP_HEADER_BYTES);
  StreamWriter w{out, input.data()};
  if (level == COMPRESS_BEST)
    compress_best(input, w, options);
  else
    compress_fast(input, w);
  if (w.stream_bytes() < static_cast<size_t>(MIN_STREAM)) {
    StreamWriter padded{out, input.data()};
    if (!compress_padded(input, padded)) {
      out.clear();
      return false;
    }
    w.used = padded.used;
    w.first_run = padded.first_run;
  }
  out.resize(w.used);
  if (!finish_member(input, w, out)) {
    out.clear();
    return false;
  }
  return true;
}

bool member_literals(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  out.clear();
  if (input.empty() || input.data() == nullptr || input.size() > static_cast<size_t>(INT32_MAX)) return false;
  out.reserve(COMP_HEADER_BYTES + stream_bound(input.size()));
  out.resize(COMP_HEADER_BYTES);
  StreamWriter w{out, input.data()};
  w.literals_until(static_cast<int64_t>(input.size()));
  out.resize(w.used);
  if (!finish_member(input, w, out)) {
    out.clear();
    return false;
  }
  return true;
}

void suffix_sort_plain(const uint8_t* s, int32_t* sa, int32_t n) {
  if (n <= 0) return;
  // Ranks by the first k bytes, doubled each round; a suffix that ends first sorts first.
  std::vector<int32_t> rank(static_cast<size_t>(n)), next(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    sa[i] = i;
    rank[static_cast<size_t>(i)] = s[i];
  }
  for (int64_t k = 1;; k <<= 1) {
    auto second = [&](int32_t i) { return i + k < n ? rank[static_cast<size_t>(i + k)] : -1; };
    auto before = [&](int32_t a, int32_t b) {
      int32_t ra = rank[static_cast<size_t>(a)], rb = rank[static_cast<size_t>(b)];
      return ra != rb ? ra < rb : second(a) < second(b);
    };
    std::sort(sa, sa + n, before);
    next[static_cast<size_t>(sa[0])] = 0;
    for (int32_t i = 1; i < n; ++i)
      next[static_cast<size_t>(sa[i])] = next[static_cast<size_t>(sa[i - 1])] + (before(sa[i - 1], sa[i]) ? 1 : 0);
    rank.swap(next);
    if (rank[static_cast<size_t>(sa[n - 1])] == n - 1 || k >= n) break;
  }
}
