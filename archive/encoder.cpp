// The member encoder: a fast level (hash chains, one step of lazy evaluation) and the best
// level (the exact longest match at every position, then an optimal parse).
#include "archive/encoder.h"

#if ORV_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t WINDOW = COMP_WINDOW;
constexpr int32_t MAX_RUN = COMP_MAX_RUN;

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
      uint8_t opening[2];
      comp_run_write(opening, static_cast<int32_t>(run));
      out.insert(out.end(), opening, opening + 2);
      out.insert(out.end(), input + pending, input + pending + run);
      pending += run;
      n -= run;
      ++tokens;
    }
  }
  // A match at pos; pos > 0, so the opening run exists by then.
  void match(int64_t pos, int32_t len, int32_t dist) {
    literals_until(pos);
    uint8_t token[3];
    comp_match_write(token, len, dist);
    out.insert(out.end(), token, token + 3);
    pending = pos + len;
    ++tokens;
  }
};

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
// position of [begin, end); 0 where there is none of COMP_MIN_MATCH bytes. Equal lengths go to
// the nearer position. Each block's suffix array covers the window before it and, behind it,
// the longest match's length, so every comparison that matters is decided inside it.
template <class Len, class Dist>
void find_longest(const uint8_t* s, int64_t n, int64_t begin, int64_t end, Len* longest, Dist* dist) {
  constexpr int64_t BLOCK = 65536;
  std::vector<int32_t> sa, rank;
  RankSet window;
  for (int64_t b = begin; b < end; b += BLOCK) {
    const int64_t be = std::min(end, b + BLOCK);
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
    for (int64_t i = b; i < be; ++i) {
      if (i - WINDOW - 1 >= lo) window.remove(rank[static_cast<size_t>(i - WINDOW - 1 - lo)]);
      const int32_t limit = static_cast<int32_t>(std::min<int64_t>(COMP_MAX_MATCH, n - i));
      const int64_t r = rank[static_cast<size_t>(i - lo)];
      int32_t best = 0;
      int64_t best_pos = -1;
      for (int64_t q : {window.below(r), window.above(r)}) {
        if (q < 0 || limit < COMP_MIN_MATCH) continue;
        int64_t j = lo + sa[static_cast<size_t>(q)];
        int32_t l = common_prefix(s + j, s + i, limit);
        if (l > best || (l == best && j > best_pos)) {
          best = l;
          best_pos = j;
        }
      }
      window.add(r);
      if (best < COMP_MIN_MATCH) best = 0;
      longest[i] = static_cast<Len>(best);
      dist[i] = static_cast<Dist>(best ? i - best_pos : 0);
    }
  }
}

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

// Longest match and its distance at every position of segment k. The finder sees the window
// before the segment and the input to its end, so matches may run on past the segment.
void find_segment(const uint8_t* s, int64_t n, int64_t segment, int64_t k, int16_t* step, uint16_t* dist) {
  const int64_t begin = k * segment, end = std::min(n, begin + segment);
  find_longest(s, n, begin, end, step, dist);
}

// Best level: the smallest stream the format can express, and among those the one with the
// fewest tokens. A match costs 3 bytes whatever its length, a literal run n + 2 (the opening run
// n), so a backward pass over positions finds the optimum, given the longest match at each
// position: every shorter match at the same distance is available too.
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
constexpr int32_t MIN_STREAM = COMP_MIN_PACKED_LENGTH - 11;

bool compress_padded(std::span<const uint8_t> input, StreamWriter& w) {
  const int64_t n = static_cast<int64_t>(input.size());
  if (n > 4 * COMP_MAX_MATCH) return false;
  std::vector<int32_t> longest(static_cast<size_t>(n)), dist(static_cast<size_t>(n));
  find_longest(input.data(), n, 0, n, longest.data(), dist.data());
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
  out.reserve(COMP_HEADER_BYTES + input.size() + input.size() / 128 + 16);
  out.resize(COMP_HEADER_BYTES);
  StreamWriter w{out, input.data()};
  if (level == COMPRESS_BEST)
    compress_best(input, w, options);
  else
    compress_fast(input, w);
  if (out.size() - COMP_HEADER_BYTES < static_cast<size_t>(MIN_STREAM)) {
    out.resize(COMP_HEADER_BYTES);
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
  out.resize(COMP_HEADER_BYTES);
  StreamWriter w{out, input.data()};
  w.literals_until(static_cast<int64_t>(input.size()));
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
