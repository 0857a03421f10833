// The encoder: round trips at both levels through the library's decoder and the plain one, the
// best level against an exhaustive search for the smallest stream, the cases the format cannot
// express, and damage anywhere in a written member being caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/format.h"
#include "tools/pack/encoder.h"
#include "support/member_reference.h"
#include "support/bytes.h"
#include "tools/pack/parallel.h"

namespace {

// Inputs with the shapes that matter to the format: copies at the window's edge, copies and
// runs around the lengths 256 to 260, 512 to 516, 768 to 772 and 1,025, literal stretches
// longer than a run, and a small alphabet for many short matches.
Bytes structured(size_t n, uint32_t seed, bool runs = true) {
  std::mt19937 rng(seed);
  Bytes b;
  const int lens[] = {3, 4, 255, 256, 257, 258, 259, 260, 513, 514, 515, 769, 770, 771, 1024, 1025, 1026, 1100};
  const int dists[] = {1, 2, 3, 7, 64, 65, 1000, 16383, 16384, 16385};
  while (b.size() < n) {
    switch (rng() % 5) {
      case 0: {  // fresh bytes, sometimes more than one run holds
        size_t k = 1 + rng() % 600;
        for (size_t i = 0; i < k; ++i) b.push_back(static_cast<uint8_t>(rng()));
        break;
      }
      case 1: {  // small alphabet
        size_t k = 1 + rng() % 300;
        for (size_t i = 0; i < k; ++i) b.push_back(static_cast<uint8_t>('a' + rng() % 3));
        break;
      }
      case 2: {  // a run of one byte
        if (!runs) break;
        b.insert(b.end(), static_cast<size_t>(lens[rng() % std::size(lens)]), static_cast<uint8_t>(rng()));
        break;
      }
      default: {  // a copy from earlier
        if (b.empty()) break;
        size_t d = static_cast<size_t>(dists[rng() % std::size(dists)]);
        if (d > b.size()) d = 1 + rng() % b.size();
        size_t len = static_cast<size_t>(lens[rng() % std::size(lens)]);
        for (size_t i = 0; i < len; ++i) b.push_back(b[b.size() - d]);
        break;
      }
    }
  }
  b.resize(n);
  return b;
}

// Encodes, checks the header, decodes with both decoders into exactly-sized buffers.
void round_trip(const Bytes& in, CompressLevel level, Bytes* member = nullptr) {
  Bytes m;
  ASSERT_TRUE(member_compress(in, level, m)) << "size " << in.size();
  ASSERT_GE(m.size(), 27u);
  EXPECT_EQ(get32(m, 4), m.size() - 8);
  EXPECT_EQ(get32(m, 8), in.size());
  EXPECT_EQ(get32(m, 12), member_ref::checksum(in.data(), in.size()));
  EXPECT_EQ(member_expanded_size(std::span<const uint8_t>(m)), static_cast<int32_t>(in.size()));
  auto out = std::make_unique<uint8_t[]>(in.size());
  ASSERT_EQ(decode_member(std::span<uint8_t>(out.get(), in.size()), m), static_cast<int32_t>(in.size()));
  ASSERT_TRUE(std::equal(in.begin(), in.end(), out.get()));
  Bytes ref(in.size());
  ASSERT_EQ(member_ref::decode(ref, m), static_cast<int32_t>(in.size()));
  ASSERT_EQ(ref, in);
  if (member) *member = std::move(m);
}

TEST(MemberCompress, RoundTripsSyntheticInputs) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"random", random_bytes(70000, 1)},
      {"two letters", random_bytes(50000, 2, 2)},
      {"four letters", random_bytes(50000, 3, 4)},
      {"zeros", Bytes(100000, 0)},
      {"zeros then random", [] { Bytes b(40000, 0); Bytes r = random_bytes(9000, 4); b.insert(b.end(), r.begin(), r.end()); return b; }()},
      {"period 3", [] { Bytes b; for (int i = 0; i < 60000; ++i) b.push_back(static_cast<uint8_t>("xyz"[i % 3])); return b; }()},
      {"period 17", [] { Bytes b; for (int i = 0; i < 60000; ++i) b.push_back(static_cast<uint8_t>(i % 17)); return b; }()},
      {"period 16385", [] { Bytes r = random_bytes(16385, 5); Bytes b; for (int k = 0; k < 3; ++k) b.insert(b.end(), r.begin(), r.end()); return b; }()},
      {"period 16384", [] { Bytes r = random_bytes(16384, 6); Bytes b; for (int k = 0; k < 3; ++k) b.insert(b.end(), r.begin(), r.end()); return b; }()},
      {"structured", structured(200000, 7)},
  };
  for (size_t n = 8; n < 40; ++n) inputs.push_back({"short random " + std::to_string(n), random_bytes(n, 100 + n)});
  for (const auto& [name, in] : inputs)
    for (CompressLevel level : {COMPRESS_FAST, COMPRESS_BEST}) {
      SCOPED_TRACE(name + (level == COMPRESS_BEST ? " best" : " fast"));
      round_trip(in, level);
    }
}

// A handful of files of this machine, text and binary, sorted by name for repeatability.
std::vector<std::filesystem::path> machine_files(const char* dir, size_t count) {
  std::vector<std::filesystem::path> all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
    auto size = e.file_size(ec);
    if (!ec && size >= 2000 && size <= 400000) all.push_back(e.path());
  }
  std::sort(all.begin(), all.end());
  std::vector<std::filesystem::path> picked;
  for (size_t i = 0; i < all.size() && picked.size() < count; i += std::max<size_t>(1, all.size() / count))
    picked.push_back(all[i]);
  return picked;
}

TEST(MemberCompress, RoundTripsFilesOfThisMachine) {
  size_t seen = 0;
  for (const char* dir : {"/usr/include", "/usr/bin"})
    for (const auto& path : machine_files(dir, 6)) {
      std::ifstream f(path, std::ios::binary);
      Bytes in{std::istreambuf_iterator<char>(f), {}};
      SCOPED_TRACE(path.string());
      Bytes fast, best;
      round_trip(in, COMPRESS_FAST, &fast);
      round_trip(in, COMPRESS_BEST, &best);
      EXPECT_LE(best.size(), fast.size());
      ++seen;
    }
  if (seen == 0) GTEST_SKIP() << "no suitable files in /usr/include or /usr/bin";
}

// The smallest stream by an independent search: the longest match at each position found by
// trying every earlier position of the window with the same first three bytes, then every
// token at every position. Costs are (bytes, tokens after the opening run, switches between
// literal runs and matches), compared in order; the switches only where the smallest stream is
// long enough for the format as it stands.
struct Cost {
  int64_t bytes, tokens, switches = 0;
  bool operator<(const Cost& o) const {
    if (bytes != o.bytes) return bytes < o.bytes;
    return tokens != o.tokens ? tokens < o.tokens : switches < o.switches;
  }
};
Cost smallest_stream(const Bytes& s) {
  const int64_t n = static_cast<int64_t>(s.size());
  std::vector<int> longest(static_cast<size_t>(n), 0);
  std::map<uint32_t, std::vector<int64_t>> seen;
  for (int64_t i = 0; i + 3 <= n; ++i) {
    uint32_t key = uint32_t{s[i]} | (uint32_t{s[i + 1]} << 8) | (uint32_t{s[i + 2]} << 16);
    auto& list = seen[key];
    int64_t cap = std::min<int64_t>(COMP_MAX_MATCH, n - i);
    for (auto it = list.rbegin(); it != list.rend() && i - *it <= COMP_WINDOW; ++it) {
      int64_t l = 0;
      while (l < cap && s[*it + l] == s[i + l]) ++l;
      longest[i] = std::max<int>(longest[i], static_cast<int>(l));
      if (l == cap) break;
    }
    list.push_back(i);
  }
  // g[i][k]: the cheapest rest of the stream from position i, after a token of kind k (0: the
  // opening run or a literal run, 1: a match).
  const Cost inf{INT64_MAX / 4, 0, 0};
  std::vector<std::array<Cost, 2>> g(static_cast<size_t>(n + 1), {inf, inf});
  g[n] = {Cost{0, 0, 0}, Cost{0, 0, 0}};
  for (int64_t i = n - 1; i >= 1; --i)
    for (int64_t k = 0; k < 2; ++k) {
      Cost best = inf;
      for (int64_t r = 1; r <= 256 && i + r <= n; ++r) {
        const Cost& rest = g[i + r][0];
        best = std::min(best, Cost{rest.bytes + r + 2, rest.tokens + 1, rest.switches + (k == 1)});
      }
      for (int64_t l = 3; l <= longest[i]; ++l)
        if ((l - 2) % 256 != 0) {
          const Cost& rest = g[i + l][1];
          best = std::min(best, Cost{rest.bytes + 3, rest.tokens + 1, rest.switches + (k == 0)});
        }
      g[i][k] = best;
    }
  Cost best = inf;
  for (int64_t r = 1; r <= 256 && r <= n; ++r) best = std::min(best, Cost{g[r][0].bytes + r, g[r][0].tokens, g[r][0].switches});
  if (best.bytes >= 8 || n == 0) return best;

  // Shorter than the format can write: the smallest stream of 8 bytes or more, searched over
  // every (position, bytes so far) that a stream can reach.
  constexpr int64_t B = 40;
  std::vector<int64_t> reached(static_cast<size_t>((n + 1) * (B + 1)), -1);  // fewest tokens, or -1
  auto cell = [&](int64_t i, int64_t b) -> int64_t& { return reached[static_cast<size_t>(i * (B + 1) + b)]; };
  auto relax = [&](int64_t i, int64_t b, int64_t t) {
    if (b > B) return;
    int64_t& c = cell(i, b);
    if (c < 0 || t < c) c = t;
  };
  for (int64_t r = 1; r <= 256 && r <= n; ++r) relax(r, r, 0);
  // Every step leads to a later position, so a state is final when its position is visited.
  for (int64_t i = 1; i < n; ++i)
    for (int64_t b = 1; b <= B; ++b) {
      if (cell(i, b) < 0) continue;
      int64_t t = cell(i, b) + 1;
      for (int64_t r = 1; r <= 256 && i + r <= n; ++r) relax(i + r, b + r + 2, t);
      for (int64_t l = 3; l <= longest[i]; ++l)
        if ((l - 2) % 256 != 0) relax(i + l, b + 3, t);
    }
  for (int64_t b = 8; b <= B; ++b)
    if (cell(n, b) >= 0) return {b, cell(n, b), -1};
  return best;
}

void expect_smallest(const Bytes& in) {
  Cost want = smallest_stream(in);
  Bytes m;
  if (!member_compress(in, COMPRESS_BEST, m)) {
    // Only when even the smallest stream leaves packed_length at 18 or less.
    EXPECT_LE(want.bytes + 11, 18) << "size " << in.size();
    return;
  }
  ASSERT_GE(want.bytes + 11, 19);
  member_ref::Stats st;
  Bytes out(in.size());
  ASSERT_EQ(member_ref::decode(out, m, &st), static_cast<int32_t>(in.size()));
  ASSERT_EQ(out, in);
  EXPECT_EQ(static_cast<int64_t>(m.size()) - 19, want.bytes) << "size " << in.size();
  EXPECT_EQ(st.tokens, want.tokens) << "size " << in.size();
  if (want.switches >= 0) {
    EXPECT_EQ(st.switches, want.switches) << "size " << in.size();
  }
}

TEST(MemberCompressBest, SmallestStreamForEveryShortString) {
  for (int alphabet : {2, 3})
    for (int len = 1; len <= (alphabet == 2 ? 12 : 8); ++len) {
      int total = 1;
      for (int k = 0; k < len; ++k) total *= alphabet;
      for (int code = 0; code < total; ++code) {
        Bytes s(static_cast<size_t>(len));
        for (int k = 0, c = code; k < len; ++k, c /= alphabet) s[static_cast<size_t>(k)] = static_cast<uint8_t>('a' + c % alphabet);
        SCOPED_TRACE(std::string(s.begin(), s.end()));
        expect_smallest(s);
        if (testing::Test::HasFailure()) return;
      }
    }
}

TEST(MemberCompressBest, SmallestStreamForRandomAndShapedInputs) {
  std::vector<Bytes> inputs;
  for (uint32_t seed = 0; seed < 40; ++seed) inputs.push_back(random_bytes(20 + seed * 37, seed, 2 + seed % 4));
  for (uint32_t seed = 0; seed < 6; ++seed) inputs.push_back(structured(3000 + seed * 1500, 50 + seed));
  inputs.push_back(structured(40000, 60));
  for (int n : {255, 256, 257, 258, 259, 260, 514, 515, 770, 771, 1025, 1026, 1027, 1029, 3000}) inputs.push_back(Bytes(static_cast<size_t>(n), 'q'));
  inputs.push_back(random_bytes(1000, 70));  // nothing to match: runs of 256 after the opening one
  for (const Bytes& in : inputs) {
    SCOPED_TRACE("size " + std::to_string(in.size()));
    expect_smallest(in);
  }
}

// With the tie-break off the parse is still the smallest stream with the fewest tokens, only
// its switches may be more; on threads it gives the same bytes as on one.
TEST(MemberCompressBest, TiesLeftToFallKeepSizeAndTokens) {
  const std::vector<Bytes> inputs = {structured(40000, 71), random_bytes(6000, 72, 3), structured(9000, 73, false)};
  for (const Bytes& in : inputs) {
    SCOPED_TRACE("size " + std::to_string(in.size()));
    const Cost want = smallest_stream(in);
    for (bool fewest : {true, false}) {
      SCOPED_TRACE(fewest ? "fewest switches" : "ties fall");
      CompressOptions o;
      o.fewest_switches = fewest;
      o.segment = 16384;
      Bytes one, many;
      ASSERT_TRUE(member_compress(in, COMPRESS_BEST, one, o));
      member_ref::Stats st;
      Bytes out(in.size());
      ASSERT_EQ(member_ref::decode(out, one, &st), static_cast<int32_t>(in.size()));
      ASSERT_EQ(out, in);
      EXPECT_EQ(static_cast<int64_t>(one.size()) - 19, want.bytes);
      EXPECT_EQ(st.tokens, want.tokens);
      if (fewest)
        EXPECT_EQ(st.switches, want.switches);
      else
        EXPECT_GE(st.switches, want.switches);
      o.threads = 3;
      o.run = parallel_for;
      ASSERT_TRUE(member_compress(in, COMPRESS_BEST, many, o));
      EXPECT_EQ(many, one);
    }
  }
}

// The match search runs in segments, each from a window's length before it, on several
// threads: still the smallest stream, with the same bytes whatever the thread count.
TEST(MemberCompressBest, SegmentsAndThreadsKeepTheSmallestStream) {
  const std::vector<Bytes> inputs = {structured(40000, 81), random_bytes(30000, 82, 3)};
  for (const Bytes& in : inputs) {
    const Cost want = smallest_stream(in);
    for (int64_t segment : {16384, 23456}) {
      SCOPED_TRACE("size " + std::to_string(in.size()) + ", segment " + std::to_string(segment));
      CompressOptions o;
      o.segment = segment;
      Bytes one, many;
      ASSERT_TRUE(member_compress(in, COMPRESS_BEST, one, o));
      member_ref::Stats st;
      Bytes out(in.size());
      ASSERT_EQ(member_ref::decode(out, one, &st), static_cast<int32_t>(in.size()));
      ASSERT_EQ(out, in);
      EXPECT_EQ(static_cast<int64_t>(one.size()) - 19, want.bytes);
      EXPECT_EQ(st.tokens, want.tokens);
      EXPECT_EQ(st.switches, want.switches);
      o.threads = 3;
      o.run = parallel_for;
      ASSERT_TRUE(member_compress(in, COMPRESS_BEST, many, o));
      EXPECT_EQ(many, one);
    }
  }
}

// On several threads each segment is also parsed from its own start, and the parse from the
// input's start takes that parse over where the two agree (shaped inputs, where they agree at
// once, are in the test above). Here they agree only after stretches of fresh bytes, between
// the kept samples; never (no match is worth its cost, so the runs of 256 keep their own
// phase); and with one repeat running across every boundary.
TEST(MemberCompressBest, SegmentParsesJoinTheParseFromTheStart) {
  auto patchwork = [](size_t n, uint32_t seed) {
    Bytes b;
    for (uint32_t k = 0; b.size() < n; ++k) {
      Bytes part = k % 2 ? structured(3000 + k * 300, seed + k, false) : random_bytes(20000 + k * 3000, seed + k);
      b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(n);
    return b;
  };
  struct Row {
    const char* name;
    Bytes input;
    int64_t segment;
  };
  const std::vector<Row> rows = {
      {"fresh bytes between shaped stretches", patchwork(240000, 92), 80000},
      {"fresh bytes only", random_bytes(150000, 93), 16384},
      {"one long repeat", Bytes(70000, 'q'), 20000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Cost want = smallest_stream(row.input);
    CompressOptions o;
    o.segment = row.segment;
    Bytes one, many;
    ASSERT_TRUE(member_compress(row.input, COMPRESS_BEST, one, o));
    o.threads = 4;
    o.run = parallel_for;
    ASSERT_TRUE(member_compress(row.input, COMPRESS_BEST, many, o));
    EXPECT_EQ(many, one);
    member_ref::Stats st;
    Bytes out(row.input.size());
    ASSERT_EQ(member_ref::decode(out, many, &st), static_cast<int32_t>(row.input.size()));
    ASSERT_EQ(out, row.input);
    EXPECT_EQ(static_cast<int64_t>(many.size()) - 19, want.bytes);
    EXPECT_EQ(st.tokens, want.tokens);
    EXPECT_EQ(st.switches, want.switches);
  }
}

TEST(MemberCompress, RefusesWhatTheFormatCannotExpress) {
  struct Row {
    const char* name;
    Bytes input;
    bool fast, best;
  };
  const std::vector<Row> rows = {
      {.name = "empty", .input = {}, .fast = false, .best = false},
      {.name = "one byte", .input = {'x'}, .fast = false, .best = false},
      {.name = "three bytes: seven bytes of stream at most", .input = {'a', 'b', 'c'},
       .fast = false, .best = false},
      {.name = "four bytes: every byte its own run", .input = {'a', 'b', 'c', 'd'}, .fast = true,
       .best = true},
      {.name = "seven distinct bytes: the opening run split",
       .input = {'a', 'b', 'c', 'd', 'e', 'f', 'g'}, .fast = true, .best = true},
      {.name = "eight distinct bytes", .input = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
       .fast = true, .best = true},
      {.name = "ten equal bytes", .input = Bytes(10, 'z'), .fast = true, .best = true},
      {.name = "a thousand equal bytes", .input = Bytes(1000, 'z'), .fast = true, .best = true},
      {.name = "two thousand equal bytes", .input = Bytes(2000, 'z'), .fast = true, .best = true},
      {.name = "three thousand equal bytes: ten bytes of stream", .input = Bytes(3000, 'z'),
       .fast = true, .best = true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (auto [level, want] : {std::pair{COMPRESS_FAST, r.fast}, std::pair{COMPRESS_BEST, r.best}}) {
      Bytes m = {1, 2, 3};
      EXPECT_EQ(member_compress(r.input, level, m), want);
      if (want)
        round_trip(r.input, level);
      else
        EXPECT_TRUE(m.empty());
    }
    if (!r.input.empty()) expect_smallest(r.input);
  }
}

// A changed byte anywhere in a written member never yields wrong bytes as a success unless the
// format's checksum itself cannot tell them apart. That checksum is weak: being linear over XOR
// with 3-bit rotations, two neighbouring changes d and d << 3 cancel, as do equal changes 32
// bytes apart (a run of one byte cut by a multiple of 32). So every wrong success must be a true
// collision: the damaged bytes have the original checksum. Text must have none at all.
TEST(MemberCompress, ChangedByteAnywhereIsCaught) {
  std::string txt;
  for (int i = 0; i < 200; ++i) txt += "line " + std::to_string(i * 7 % 31) + " of the sample text\n";
  struct Input {
    Bytes bytes;
    bool text;
  };
  std::vector<Input> inputs = {{Bytes(txt.begin(), txt.end()), true},
                               {structured(6000, 80, false), false},
                               {random_bytes(3000, 81, 16), false},
                               {Bytes(3000, 7), false}};
  for (const Input& input : inputs) {
    const Bytes& in = input.bytes;
    for (CompressLevel level : {COMPRESS_FAST, COMPRESS_BEST}) {
      Bytes m;
      ASSERT_TRUE(member_compress(in, level, m));
      Bytes out(in.size());
      ASSERT_EQ(decode_member(out, m), static_cast<int32_t>(in.size()));
      const uint32_t sum = member_ref::checksum(in.data(), in.size());
      int collisions = 0;
      for (size_t at = 0; at < m.size(); ++at)
        for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
          Bytes bad = m;
          bad[at] ^= mask;
          // Exactly sized for the damaged header, so that a larger expanded_size is refused.
          Bytes got(static_cast<size_t>(std::max(1, std::min(member_ref::expanded_size(bad), 1 << 20))));
          int32_t r = decode_member(got, bad);
          // A changed distance may copy the very same bytes from elsewhere: harmless.
          if (r == 0 || (static_cast<size_t>(r) == in.size() && got == in)) continue;
          ASSERT_EQ(member_ref::checksum(got.data(), static_cast<size_t>(r)), sum)
              << "byte " << at << " mask " << int{mask} << " size " << in.size();
          ++collisions;
        }
      if (input.text) {
        EXPECT_EQ(collisions, 0);
      }
    }
  }
}

}  // namespace

namespace {

// The plain suffix sort (used where libdivsufsort is not built) puts every suffix in strict
// order, a suffix that is a prefix of another first.
TEST(SuffixSortPlain, EverySuffixInStrictOrder) {
  std::vector<std::vector<uint8_t>> inputs = {
      {},
      {7},
      std::vector<uint8_t>(5000, 0),
      bytes_of("abracadabra abracadabra mississippi"),
      random_bytes(20000, 3),
  };
  std::vector<uint8_t> periodic;
  for (int i = 0; i < 9000; ++i) periodic.push_back(static_cast<uint8_t>("abcab"[i % 5]));
  inputs.push_back(periodic);
  for (const auto& in : inputs) {
    const int32_t n = static_cast<int32_t>(in.size());
    std::vector<int32_t> sa(in.size(), -1);
    suffix_sort_plain(in.data(), sa.data(), n);
    std::vector<int32_t> seen = sa;
    std::sort(seen.begin(), seen.end());
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i) << "not a permutation, n=" << n;
    for (int32_t r = 1; r < n; ++r) {
      auto a = in.begin() + sa[static_cast<size_t>(r - 1)], b = in.begin() + sa[static_cast<size_t>(r)];
      ASSERT_TRUE(std::lexicographical_compare(a, in.end(), b, in.end())) << "rank " << r << " of n=" << n;
    }
  }
}

}  // namespace
