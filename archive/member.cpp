// Compressed members: header, the decoder and its walking mode, the checksum.
#include "archive/member.h"

#include "archive/format.h"


namespace {

#define ORV_LIKELY(x) __builtin_expect(!!(x), 1)
#define ORV_UNLIKELY(x) __builtin_expect(!!(x), 0)

// The token layout of member.h, on the token's bytes read as one little-endian number.
constexpr bool comp_token_is_run(uint32_t word) { return (word & 0xFF) == 0; }
constexpr uint32_t comp_run_length(uint32_t word) { return ((word >> 8) & 0xFF) + 1; }
constexpr uint32_t comp_match_length(uint32_t word) { return (word & 0x3FF) + 2; }
constexpr uint32_t comp_match_distance(uint32_t word) { return ((word >> 10) & 0x3FFF) + 1; }
constexpr CompMatch comp_match_from_word(uint32_t word) {
  return {static_cast<int32_t>(comp_match_length(word)), static_cast<int32_t>(comp_match_distance(word))};
}
constexpr CompMatch match_read(uint8_t b0, uint8_t b1, uint8_t b2) {
  return comp_match_from_word(b0 | (uint32_t{b1} << 8) | (uint32_t{b2} << 16));
}

uint32_t rotl(uint32_t v, unsigned r) { return r == 0 ? v : (v << r) | (v >> (32 - r)); }
template <class T>
T min_of(T a, T b) {
  return a < b ? a : b;
}

// The header tests shared by member_expanded_size and decode_member; touches bytes 0..17.
bool header_ok(const uint8_t* m) {
  return m[0] == COMP_MAGIC[0] && m[1] == COMP_MAGIC[1] && m[2] == COMP_MAGIC[2] && m[3] == COMP_MAGIC[3] && m[16] == COMP_TOKEN_BITS &&
         m[17] == COMP_DISTANCE_BITS && le32_get_signed(m + 4) >= COMP_MIN_PACKED_LENGTH;
}

// ---- Checksum ----
// Each byte ends up rotated by 3 x (its distance from the end) mod 32, and rotations are linear
// over XOR: bytes 32 apart share a rotation, so XOR-folding the output into 32 byte lanes (by
// offset from the start, mod 32) and rotating each lane once at the end gives the same value.
// The decoder folds each finished block while it is still in cache.
// With SSE2 (or any target whose compiler lowers 16-byte vectors to single XORs) the lanes are
// two 16-byte vectors and the fold runs four of them at once; otherwise four 64-bit words. The
// vector type is the compiler's own extension, so no target header is needed.
#if defined(__SSE2__) || defined(__ARM_NEON)
#define ORV_FOLD_VECTORS 1
typedef uint8_t Lanes16 __attribute__((vector_size(16)));
inline Lanes16 load16(const uint8_t* p) {
  Lanes16 v;
  __builtin_memcpy(&v, p, 16);
  return v;
}
#endif

struct Fold {
#ifdef ORV_FOLD_VECTORS
  Lanes16 lo{}, hi{};
#else
  uint64_t w[4] = {0, 0, 0, 0};
#endif
};

// Folds whole 32-byte blocks; p is 32 x k bytes from the start of the range.
void fold_blocks(Fold& f, const uint8_t* p, size_t blocks) {
#ifdef ORV_FOLD_VECTORS
  // Four independent accumulators, so the XORs do not wait on each other.
  Lanes16 a0{}, a1{}, a2{}, a3{};
  for (; blocks >= 2; blocks -= 2, p += 64) {
    a0 ^= load16(p);
    a1 ^= load16(p + 16);
    a2 ^= load16(p + 32);
    a3 ^= load16(p + 48);
  }
  if (blocks) {
    a0 ^= load16(p);
    a1 ^= load16(p + 16);
  }
  f.lo ^= a0 ^ a2;
  f.hi ^= a1 ^ a3;
#else
  for (; blocks > 0; --blocks, p += 32) {
    uint64_t w[4];
    __builtin_memcpy(w, p, 32);
    f.w[0] ^= w[0];
    f.w[1] ^= w[1];
    f.w[2] ^= w[2];
    f.w[3] ^= w[3];
  }
#endif
}

#if defined(ORV_FOLD_VECTORS) && defined(__x86_64__) && __STDC_HOSTED__ && (defined(__GNUC__) || defined(__clang__))
// Hosted x86-64 builds also carry a fold in 32-byte vectors for processors with AVX2, chosen
// when decoding starts: the fold is bound by its loads, and these are twice as wide.
#define ORV_FOLD_AVX2 1
typedef uint8_t Lanes32 __attribute__((vector_size(32)));
__attribute__((target("avx2"))) void fold_blocks_avx2(Fold& f, const uint8_t* p, size_t blocks) {
  Lanes32 a0{}, a1{}, a2{}, a3{};
  for (; blocks >= 4; blocks -= 4, p += 128) {
    Lanes32 v0, v1, v2, v3;
    __builtin_memcpy(&v0, p, 32);
    __builtin_memcpy(&v1, p + 32, 32);
    __builtin_memcpy(&v2, p + 64, 32);
    __builtin_memcpy(&v3, p + 96, 32);
    a0 ^= v0;
    a1 ^= v1;
    a2 ^= v2;
    a3 ^= v3;
  }
  for (; blocks > 0; --blocks, p += 32) {
    Lanes32 v;
    __builtin_memcpy(&v, p, 32);
    a0 ^= v;
  }
  Lanes32 all = a0 ^ a1 ^ a2 ^ a3;
  Lanes16 lo, hi;
  __builtin_memcpy(&lo, &all, 16);
  __builtin_memcpy(&hi, reinterpret_cast<const uint8_t*>(&all) + 16, 16);
  f.lo ^= lo;
  f.hi ^= hi;
}
bool fold_wide() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

// Folds the last len % 32 bytes and rotates the lanes into the checksum of a range of len bytes.
uint32_t fold_finish(Fold& f, const uint8_t* tail, size_t len) {
  uint8_t lanes[32];
#ifdef ORV_FOLD_VECTORS
  __builtin_memcpy(lanes, &f.lo, 16);
  __builtin_memcpy(lanes + 16, &f.hi, 16);
#else
  __builtin_memcpy(lanes, f.w, 32);
#endif
  for (size_t t = 0; t < len % 32; ++t) lanes[t] ^= tail[t];
  uint32_t v = 0;
  for (unsigned t = 0; t < 32; ++t) v ^= rotl(lanes[t], (3 * ((len - 1 - t) % 32)) % 32);
  return v == 0 ? 1 : v;
}

// ---- Copies for the fast loop ----
inline void copy8(uint8_t* d, const uint8_t* s) { __builtin_memcpy(d, s, 8); }
inline void copy16(uint8_t* d, const uint8_t* s) { __builtin_memcpy(d, s, 16); }
inline void copy32(uint8_t* d, const uint8_t* s) {
  copy16(d, s);
  copy16(d + 16, s + 16);
}

// Match copy with at least len + 32 bytes of room past op; each wide copy reads only bytes that
// are complete before it writes (its width is at most the distance).
inline void fast_match(uint8_t* op, size_t dist, size_t len) {
  const uint8_t* src = op - dist;
  if (ORV_LIKELY(dist >= 16)) {
    copy16(op, src);
    copy16(op + 16, src + 16);
    if (ORV_UNLIKELY(len > 32)) {
      if (dist >= 32)
        for (size_t i = 32; i < len; i += 32) copy32(op + i, src + i);
      else
        for (size_t i = 32; i < len; i += 16) copy16(op + i, src + i);
    }
  } else if (dist >= 8) {
    copy8(op, src);
    copy8(op + 8, src + 8);
    if (ORV_UNLIKELY(len > 16))
      for (size_t i = 16; i < len; i += 8) copy8(op + i, src + i);
  } else {
    // The output repeats with period dist: the first 8 bytes one at a time, then 8-byte copies
    // from the nearest multiple of dist that is at least 8 bytes back.
    static constexpr uint8_t STRIDE[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    for (size_t k = 0; k < 8; ++k) op[k] = src[k];
    const size_t stride = STRIDE[dist];
    for (size_t i = 8; i < len; i += 8) copy8(op + i, op + i - stride);
  }
}

// The token's bytes as one little-endian number (comp_match_from_word). The fast loop has room
// to read four bytes; the fourth lands in bits 24-31, which the token layout never looks at.
inline uint32_t token_bits(const uint8_t* ip) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t v;
  __builtin_memcpy(&v, ip, 4);
  return v;
#else
  return static_cast<uint32_t>(ip[0]) | (static_cast<uint32_t>(ip[1]) << 8) | (static_cast<uint32_t>(ip[2]) << 16);
#endif
}

// A literal run in the fast loop, copied in 32-byte steps (the room is there).
inline __attribute__((always_inline)) void fast_run(const uint8_t*& ip, uint8_t*& op, uint32_t v) {
  const size_t n = comp_run_length(v);
  copy32(op, ip + 2);
  if (ORV_UNLIKELY(n > 32))
    for (size_t i = 32; i < n; i += 32) copy32(op + i, ip + 2 + i);
  op += n;
  ip += n + 2;
}

// The fast token loop: runs tokens while op <= stop. The caller picks stop so that both sides
// keep room for the largest token plus the copy overrun: at most the last op with room in the
// output, and close enough that the input cannot run out first (a token takes at most three
// times the bytes it writes: a run of n literals takes n + 2). NEAR_START: the output is still
// shorter than the window, so each match's distance is tested. False on a bad distance.
//
// The next token's kind is tested at three sites, after a run, after a match and after a run
// that follows a match, so that each branch has a pattern of its own: a match nearly always
// follows a run, and matches come in chains broken by runs.
template <bool NEAR_START>
inline __attribute__((always_inline)) bool fast_tokens(const uint8_t*& ip_io, uint8_t*& op_io, const uint8_t* stop,
                                                         const uint8_t* begin) {
  const uint8_t* ip = ip_io;
  uint8_t* op = op_io;
  bool ok = true;
  for (;;) {
    if (ORV_UNLIKELY(op > stop)) break;
    uint32_t v = token_bits(ip);
    if (comp_token_is_run(v)) {
      fast_run(ip, op, v);
      if (ORV_UNLIKELY(op > stop)) break;
      v = token_bits(ip);
      if (ORV_UNLIKELY(comp_token_is_run(v))) continue;
    }
  match:
    for (;;) {
      const size_t len = comp_match_length(v), dist = comp_match_distance(v);
      if (NEAR_START && ORV_UNLIKELY(dist > static_cast<size_t>(op - begin))) {
        ok = false;
        goto done;
      }
      ip += 3;
      fast_match(op, dist, len);
      op += len;
      if (ORV_UNLIKELY(op > stop)) goto done;
      v = token_bits(ip);
      if (comp_token_is_run(v)) break;
    }
    // A run after a match; a match after it goes back into the chain.
    fast_run(ip, op, v);
    if (ORV_UNLIKELY(op > stop)) break;
    v = token_bits(ip);
    if (ORV_UNLIKELY(comp_token_is_run(v))) continue;
    goto match;
  }
done:
  ip_io = ip;
  op_io = op;
  return ok;
}

// ---- The exact token loop ----
// Shared by the decoder's tail and the walk: every read is bounded by the input's end, every
// write (WRITE only) by the output's end. out_pos counts the output bytes so far.
struct Cursor {
  const uint8_t* member;
  const uint8_t* ip;
  const uint8_t* in_end;
  uint8_t* out;  // null when walking
  int64_t out_pos;
  int64_t out_size;
};

template <bool WRITE>
MemberWalk exact_tokens(Cursor& c) {
  MemberWalk w;
  auto fail = [&](MemberFault f, const uint8_t* at) {
    w.fault = f;
    w.at = at - c.member;
    w.produced = c.out_pos;
    w.left = c.in_end - c.ip;
    return w;
  };
  while (c.out_pos != c.out_size) {
    const uint8_t* at = c.ip;
    if (c.ip == c.in_end) return fail(MEMBER_NO_TOKEN, at);
    uint8_t b0 = *c.ip++;
    if (comp_token_is_run(b0)) {
      if (c.ip == c.in_end) return fail(MEMBER_CUT_RUN_LENGTH, at);
      int64_t n = comp_run_length(uint32_t{*c.ip++} << 8);
      int64_t take = min_of(n, c.out_size - c.out_pos);
      if (c.in_end - c.ip < take) {
        w.wanted = take;
        return fail(MEMBER_CUT_RUN, at);
      }
      if (WRITE) __builtin_memcpy(c.out + c.out_pos, c.ip, static_cast<size_t>(take));
      c.ip += take;
      c.out_pos += take;
    } else {
      if (c.in_end - c.ip < 2) return fail(MEMBER_CUT_MATCH, at);
      CompMatch mt = match_read(b0, c.ip[0], c.ip[1]);
      c.ip += 2;
      if (mt.distance > c.out_pos) {
        w.wanted = mt.distance;
        return fail(MEMBER_BAD_DISTANCE, at);
      }
      int64_t k = min_of<int64_t>(mt.length, c.out_size - c.out_pos);
      if (WRITE) {
        uint8_t* op = c.out + c.out_pos;
        const uint8_t* src = op - mt.distance;
        for (int64_t i = 0; i < k; ++i) op[i] = src[i];
      }
      c.out_pos += k;
    }
  }
  if (c.ip != c.in_end) return fail(MEMBER_LEFT_OVER, c.ip);
  w.fault = MEMBER_SOUND;
  w.at = c.ip - c.member;
  w.produced = c.out_pos;
  return w;
}

// Header checks common to both modes; sets up the cursor after the opening literals.
bool start(std::span<const uint8_t> member, CompHeader& h, Cursor& c, uint8_t* out, MemberWalk& w) {
  if (!comp_header_read(member, h)) return false;
  w.header = h;
  const uint8_t* m = member.data();
  if (static_cast<uint64_t>(h.packed_length) + 8 > member.size()) {
    w.fault = MEMBER_PAST_END;
    return false;
  }
  c = {m, m + COMP_HEADER_BYTES, m + 8 + h.packed_length, out, 0, h.expanded_size < 0 ? 0 : h.expanded_size};
  // Opening literals: at most first_run_length + 1, cut short by either end.
  int64_t first = min_of<int64_t>(min_of<int64_t>(int64_t{h.first_run_length} + 1, c.in_end - c.ip), c.out_size);
  if (out) __builtin_memcpy(out, c.ip, static_cast<size_t>(first));
  c.ip += first;
  c.out_pos = first;
  return true;
}

}  // namespace

CompMatch comp_match_read(uint8_t b0, uint8_t b1, uint8_t b2) { return match_read(b0, b1, b2); }

bool comp_header_read(std::span<const uint8_t> member, CompHeader& h) {
  if (member.data() == nullptr || member.size() < COMP_HEADER_BYTES || !header_ok(member.data())) return false;
  return comp_header_peek(member, h);
}

bool comp_header_peek(std::span<const uint8_t> member, CompHeader& h) {
  const uint8_t* m = member.data();
  if (m == nullptr || member.size() < COMP_HEADER_BYTES) return false;
  for (int i = 0; i < 4; ++i) h.magic[i] = static_cast<char>(m[i]);
  h.packed_length = le32_get_signed(m + 4);
  h.expanded_size = le32_get_signed(m + 8);
  h.checksum = le32_get(m + 12);
  h.token_bits = m[16];
  h.distance_bits = m[17];
  h.first_run_length = m[18];
  return true;
}

void comp_header_write(uint8_t* m, const CompHeader& h) {
  for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(h.magic[i]);
  le32_put(m + 4, static_cast<uint32_t>(h.packed_length));
  le32_put(m + 8, static_cast<uint32_t>(h.expanded_size));
  le32_put(m + 12, h.checksum);
  m[16] = h.token_bits;
  m[17] = h.distance_bits;
  m[18] = h.first_run_length;
}

int32_t member_expanded_size(const uint8_t* member) {
  if (!member || !header_ok(member)) return 0;
  return le32_get_signed(member + 8);
}

int32_t member_expanded_size(std::span<const uint8_t> member) {
  if (member.data() == nullptr || member.size() < COMP_HEADER_BYTES) return 0;
  return member_expanded_size(member.data());
}

int64_t member_output_bound(std::span<const uint8_t> member) {
  CompHeader h;
  if (!comp_header_read(member, h) || static_cast<uint64_t>(h.packed_length) + 8 > member.size()) return 0;
  const int64_t stream = int64_t{h.packed_length} + 8 - static_cast<int64_t>(COMP_HEADER_BYTES);
  const int64_t first = min_of<int64_t>(int64_t{h.first_run_length} + 1, stream);
  return first + (stream - first) / 3 * COMP_MAX_MATCH;
}

uint32_t member_checksum(const uint8_t* bytes, size_t len) {
  Fold f;
  if (len >= 32) fold_blocks(f, bytes, len / 32);
  return fold_finish(f, bytes + (len - len % 32), len);
}

MemberWalk member_walk(std::span<const uint8_t> member) {
  MemberWalk w;
  CompHeader h;
  Cursor c;
  if (!start(member, h, c, nullptr, w)) return w;
  // A header that claims no output makes a stored member.
  if (h.expanded_size <= 0) return w;
  MemberWalk r = exact_tokens<false>(c);
  r.header = h;
  return r;
}

// Aligned to a cache line: the token loop inside is sensitive to where its branches fall, and
// this keeps its speed the same in every program that links it.
__attribute__((aligned(64))) int32_t decode_member(std::span<uint8_t> out, std::span<const uint8_t> member) {
  if (!out.data()) return 0;
  CompHeader h;
  Cursor c;
  MemberWalk unused;
  if (!comp_header_read(member, h)) return 0;
  // The output must hold it all.
  if (h.expanded_size <= 0 || static_cast<uint64_t>(h.expanded_size) > out.size()) return 0;
  if (!start(member, h, c, out.data(), unused)) return 0;

  uint8_t* const begin = out.data();
  uint8_t* op = begin + c.out_pos;
  uint8_t* const out_end = begin + h.expanded_size;
  const uint8_t* ip = c.ip;
  const uint8_t* const in_end = c.in_end;

  // The checksum folds each finished FOLD_BLOCK bytes behind the output while they are in cache.
  constexpr size_t FOLD_BLOCK = 16384;
  const bool check = h.checksum != 0;
  Fold fold;
#ifdef ORV_FOLD_AVX2
  void (*const fold_block)(Fold&, const uint8_t*, size_t) = check && fold_wide() ? fold_blocks_avx2 : fold_blocks;
#else
  void (*const fold_block)(Fold&, const uint8_t*, size_t) = fold_blocks;
#endif
  size_t folded = 0;
  size_t fold_next = check ? FOLD_BLOCK : SIZE_MAX;

  // Fast loop: while both sides have room for the largest token plus the wide-copy overrun,
  // each token needs only one test, of op against the end of its stretch. A stretch ends at the
  // next checksum block, so the fold costs no test per token, and where the input could run
  // short; distances are tested only in the first window's length of output, where a match can
  // reach back before the start.
  constexpr ptrdiff_t IN_MARGIN = 2 + COMP_MAX_RUN + 32;
  constexpr ptrdiff_t OUT_MARGIN = COMP_MAX_MATCH + 32;
  if (in_end - ip >= IN_MARGIN && out_end - op >= OUT_MARGIN) {
    const uint8_t* const ip_last = in_end - IN_MARGIN;   // the last ip the loop may start from
    uint8_t* const op_last = out_end - OUT_MARGIN;       // the last op the loop may start from
    while (ip <= ip_last && op <= op_last) {
      const size_t done = static_cast<size_t>(op - begin);
      uint8_t* stop = op_last;  // the stretch ends once op passes it
      if (done < static_cast<size_t>(COMP_WINDOW) && op_last - begin > COMP_WINDOW) stop = begin + COMP_WINDOW;
      if (fold_next <= static_cast<size_t>(op_last - begin) && begin + fold_next < stop) stop = begin + fold_next;
      // The input then needs no test of its own.
      const size_t in_reach = static_cast<size_t>(ip_last - ip) / 3;
      if (in_reach < static_cast<size_t>(stop - op)) stop = op + in_reach;
      const bool ok = done < static_cast<size_t>(COMP_WINDOW) ? fast_tokens<true>(ip, op, stop, begin)
                                                              : fast_tokens<false>(ip, op, stop, begin);
      if (ORV_UNLIKELY(!ok)) return 0;
      while (static_cast<size_t>(op - begin) >= fold_next) {
        fold_block(fold, begin + folded, FOLD_BLOCK / 32);
        folded += FOLD_BLOCK;
        fold_next += FOLD_BLOCK;
      }
    }
  }

  // Exact loop for the tail: every read and write is bounded by its end.
  c.ip = ip;
  c.out_pos = op - begin;
  if (exact_tokens<true>(c).fault != MEMBER_SOUND) return 0;

  if (check) {
    size_t len = static_cast<size_t>(h.expanded_size);
    fold_block(fold, begin + folded, (len - folded) / 32);
    if (fold_finish(fold, begin + (len - len % 32), len) != h.checksum) return 0;
  }
  return h.expanded_size;
}

MemberDecoded member_decode(std::span<uint8_t> out, std::span<const uint8_t> member) {
  MemberDecoded r;
  r.size = decode_member(out, member);
  if (r.size > 0) {
    r.fault = MEMBER_SOUND;
    return r;
  }
  // The fault is looked for only once decoding has failed, so the decoder itself stays as it is.
  // The walk follows the same token rules and finds the same first fault in the stream.
  MemberWalk w = member_walk(member);
  const int32_t expanded = w.header.expanded_size;
  if (w.fault == MEMBER_BAD_HEADER || w.fault == MEMBER_PAST_END) {
    r.fault = w.fault;
  } else if (!out.data() || static_cast<uint64_t>(expanded) > out.size()) {
    r.fault = MEMBER_SHORT_OUTPUT;
  } else if (w.fault != MEMBER_SOUND) {
    r.fault = w.fault;
  } else {
    // A sound stream that fills the output: only the checksum can have failed, and the output
    // holds all the expanded bytes.
    r.fault = MEMBER_BAD_CHECKSUM;
    r.computed = member_checksum(out.data(), static_cast<size_t>(expanded));
  }
  return r;
}
