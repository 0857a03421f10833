// Codec benchmark: our member encoder and decoder against liblz4 (HC level 12), libzstd (-19,
// with a 16 KiB and with the default window), zlib (gzip -9) and memcpy, on each corpus file.
// Usage: orv_bench_codec CORPUS_DIR [--rounds N] [--enc-rounds N] [--min-ms MS] [--block KB]
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>
#include <divsufsort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "tools/pack/encoder.h"
#include "tools/pack/parallel.h"
#include "platform/system.h"

using namespace bench;

namespace {

struct Options {
  std::string corpus_dir;
  int rounds = 5;       // decoder rounds
  int enc_rounds = 3;   // encoder rounds
  // A step shorter than this is repeated inside each round, so clock resolution and call overhead
  // weigh little in its time.
  double min_seconds = 0.1;  // each timed decoder step repeats until it lasts this long
  size_t block = 1 << 20;    // member size of the second decoder series
};

// One compressor under test: compress the whole input into out; decompress back.
struct Method {
  std::string name;
  bool (*compress)(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
  // out must already have the plain size when decompress is called: the wrappers use out.size()
  // both as the output limit and as the size the result must reach.
  bool (*decompress)(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out);
};

bool lz4hc_compress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
  int n = LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                          static_cast<int>(in.size()), static_cast<int>(out.size()), LZ4HC_CLEVEL_MAX);
  // A failed call returns 0, and out is then emptied, so a block left over from an earlier round
  // cannot pass for this one.
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return n > 0;
}
bool lz4_decompress(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(out.data()),
                              static_cast<int>(packed.size()), static_cast<int>(out.size()));
  // LZ4_decompress_safe returns a negative number for a malformed block, which can equal no output
  // size; a block that decodes to fewer bytes than expected fails by the same comparison.
  return n == static_cast<int>(out.size());
}

bool zstd_compress_window(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int window_log) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19);
  // 0 leaves the window that level 19 picks for itself. 14 gives 2^14 = 16384 bytes, the same
  // reach as COMP_WINDOW, so that zstd is also measured with the history our format has.
  if (window_log) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log);
  out.resize(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
  // The context is freed before the result is examined, so the error return does not leak it.
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(n)) return false;
  out.resize(n);
  return true;
}
bool zstd19_w14(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) { return zstd_compress_window(in, out, 14); }
bool zstd19(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) { return zstd_compress_window(in, out, 0); }
bool zstd_decompress(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  size_t n = ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size());
  return !ZSTD_isError(n) && n == out.size();
}

// gzip -9: deflate at level 9 in the gzip wrapper (window bits 15 + 16).
bool gzip9(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  // Zeroed fields make zlib use its own allocator.
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // The whole stream is written by one deflate call with Z_FINISH, so the buffer must hold the
  // worst case; the bound is asked for after deflateInit2 because it depends on the settings made
  // there.
  out.resize(deflateBound(&s, in.size()) + 64);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&s, Z_FINISH);
  // total_out is read before deflateEnd releases the stream's state, and cuts the buffer from its
  // worst-case size to the bytes really written.
  out.resize(s.total_out);
  deflateEnd(&s);
  return rc == Z_STREAM_END;
}
bool gunzip(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  z_stream s{};
  if (inflateInit2(&s, 15 + 16) != Z_OK) return false;
  s.next_in = const_cast<Bytef*>(packed.data());
  s.avail_in = static_cast<uInt>(packed.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&s, Z_FINISH);
  // Both tests are needed: the stream end shows that the gzip trailer was reached and its check
  // passed, and total_out shows that the output is as long as the caller expected.
  bool ok = rc == Z_STREAM_END && s.total_out == out.size();
  inflateEnd(&s);
  return ok;
}

bool ours_best(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) { return member_compress(in, COMPRESS_BEST, out); }
bool ours_fast(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) { return member_compress(in, COMPRESS_FAST, out); }
// The best level on 8 threads (as arcv runs it on a machine with 8 cores or more).
int arcv_threads() { return 8; }
bool ours_best_threads(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  CompressOptions o;
  o.threads = arcv_threads();
  // The encoder gets the function that spreads its work over threads from outside. Threads may
  // change only the time: main compares this method's bytes with those of the one-thread method.
  o.run = parallel_for;
  return member_compress(in, COMPRESS_BEST, out, o);
}
bool ours_decompress(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  // decode_member returns 0 on any failure, which cannot match a non-empty out. The second test
  // asks that the header alone tells the same size, since a reader allocates from it before
  // decoding.
  return decode_member(out, packed) == static_cast<int32_t>(out.size()) &&
         member_expanded_size(std::span<const uint8_t>(packed)) == static_cast<int32_t>(out.size());
}

// The suffix sort the best level runs, alone: every 128 KiB block with the window's 16 KiB
// before it and a longest match's 1,025 bytes after, as the best level sorts wherever bytes
// repeat (where they hardly do it walks hash chains instead, and sorts less).
bool sort_blocks(const std::vector<uint8_t>& in) {
  constexpr size_t BLOCK = 131072, BEFORE = COMP_WINDOW, AFTER = COMP_MAX_MATCH;
  std::vector<int32_t> sa;
  for (size_t b = 0; b < in.size(); b += BLOCK) {
    // For the second block b is 131072, so lo is 114688 and hi is at most 263169: 148481 bytes to
    // sort. The first block has nothing before it, and the last is cut at the end of the input.
    const size_t lo = b >= BEFORE ? b - BEFORE : 0, hi = std::min(in.size(), b + BLOCK + AFTER);
    // The array is reused from block to block, so after the first few blocks no allocation
    // disturbs the timing. Its contents are not read: only the time and the return code matter
    // here.
    sa.resize(hi - lo);
    if (divsufsort(in.data() + lo, sa.data(), static_cast<int32_t>(hi - lo)) != 0) return false;
  }
  return true;
}

std::vector<Method> methods() {
  std::vector<Method> m;
  // Positions and names both matter. main takes index 0 as --best, 1 as --fast and 2 as --best on
  // threads, and finds the peer by the exact name "lz4 HC 12". A new method belongs after the
  // first three.
  m.push_back({"ours --best", ours_best, ours_decompress});
  m.push_back({"ours --fast", ours_fast, ours_decompress});
  m.push_back({"ours --best, " + std::to_string(arcv_threads()) + " threads", ours_best_threads, ours_decompress});
  m.push_back({"lz4 HC 12", lz4hc_compress, lz4_decompress});
  m.push_back({"zstd -19 wlog14", zstd19_w14, zstd_decompress});
  m.push_back({"zstd -19", zstd19, zstd_decompress});
  m.push_back({"gzip -9", gzip9, gunzip});
  return m;
}

// Wraps a step so that one call repeats it often enough to last min_seconds; the count comes
// from a trial run.
struct Repeated {
  std::function<void()> step;
  int count = 1;
};
Repeated calibrate(std::function<void()> step, double min_seconds) {
  double t0 = now_seconds();
  step();
  double t = now_seconds() - t0;
  // A trial of 0.03 s against a minimum of 0.1 s gives ceil(3.33) = 4 repeats, and a step longer
  // than the minimum gives 1. A trial too short for the clock gets 1000 repeats.
  int count = t > 0 ? static_cast<int>(std::ceil(min_seconds / t)) : 1000;
  if (count < 1) count = 1;
  // The trial is a real run of the step, so whatever the step writes has been written once before
  // any measured round.
  return {step, count};
}

// Decoding measured on a list of members: ours as packed, ours with the stored checksum set to
// 0 (the decoder then skips its checking pass), lz4 HC 12 blocks, memcpy of the plain bytes and,
// when given, ours packed with the parse's ties left to fall as they may (alt).
struct DecodeCase {
  // The lists run in parallel: element i of each is the same member, plain or packed. alt is
  // either empty or as long as the others.
  std::vector<std::vector<uint8_t>> plain, ours, lz4, alt;
};
struct DecodeResult {
  // These are for the printed speeds. Goals are judged by the ratios below, which compare times
  // from the same round and so suffer less when the whole machine slows down for a while.
  double ours = 0, unchecked = 0, lz4 = 0, memcpy = 0, alt = 0;  // median bytes per second of output
  Spread vs_lz4, vs_memcpy, vs_alt, alt_vs_lz4;                  // per-round speed ratios
  int count = 0;                                                 // repetitions of ours per round
  bool ok = true;
};

DecodeResult measure_decode(const DecodeCase& c, const Options& opt) {
  // One output buffer of the largest member's size serves all members and all decoders, so each of
  // them writes to the same memory.
  size_t largest = 0, total = 0;
  for (const auto& p : c.plain) {
    largest = std::max(largest, p.size());
    total += p.size();
  }
  std::vector<std::vector<uint8_t>> unchecked = c.ours;
  for (auto& u : unchecked)
    if (u.size() >= 16) std::memset(u.data() + 12, 0, 4);
  std::vector<uint8_t> out(largest);
  size_t n = c.plain.size();
  const bool has_alt = !c.alt.empty();
  // Without alt members its count starts at total, so that the test for complete output further
  // down holds without a special case.
  size_t ours_bytes = 0, unchecked_bytes = 0, lz4_bytes = 0, alt_bytes = has_alt ? 0 : total;
  auto ours_step = [&](const std::vector<std::vector<uint8_t>>& members, size_t& bytes) {
    // Reset on each pass, so after all the repeats the count is that of the last pass and can be
    // compared with total. A failed member adds 0.
    bytes = 0;
    for (size_t i = 0; i < n; ++i)
      bytes += static_cast<size_t>(
          std::max(0, decode_member(std::span<uint8_t>(out.data(), c.plain[i].size()), members[i])));
  };
  // The order fixes the indexes used below: 0 ours, 1 unchecked, 2 lz4, 3 memcpy and, when
  // present, 4 alt.
  std::vector<Repeated> reps = {
      calibrate([&] { ours_step(c.ours, ours_bytes); }, opt.min_seconds),
      calibrate([&] { ours_step(unchecked, unchecked_bytes); }, opt.min_seconds),
      calibrate([&] {
        lz4_bytes = 0;
        for (size_t i = 0; i < n; ++i)
          lz4_bytes += static_cast<size_t>(std::max(0, LZ4_decompress_safe(
              reinterpret_cast<const char*>(c.lz4[i].data()), reinterpret_cast<char*>(out.data()),
              static_cast<int>(c.lz4[i].size()), static_cast<int>(c.plain[i].size()))));
      }, opt.min_seconds),
      calibrate([&] {
        for (size_t i = 0; i < n; ++i) std::memcpy(out.data(), c.plain[i].data(), c.plain[i].size());
      }, opt.min_seconds)};
  if (has_alt) reps.push_back(calibrate([&] { ours_step(c.alt, alt_bytes); }, opt.min_seconds));
  std::vector<std::function<void()>> steps;
  // Each wrapper holds a reference into reps, so reps must be complete by now: a later push_back
  // could move its elements and leave the references dangling.
  for (auto& r : reps) steps.push_back([&r] { for (int k = 0; k < r.count; ++k) r.step(); });
  std::vector<std::vector<double>> t = times_of_rounds(opt.rounds, steps);
  // Seconds per pass over the members, per round.
  for (size_t k = 0; k < t.size(); ++k)
    for (double& x : t[k]) x /= reps[k].count;
  DecodeResult r;
  double bytes = static_cast<double>(total);
  // Output bytes over the median time of one pass: 100,000,000 bytes in 0.05 s are 2e9 bytes per
  // second, shown as 2000 MB/s.
  auto speed = [&](size_t k) { return bytes / spread_of(t[k]).median; };
  r.ours = speed(0);
  r.unchecked = speed(1);
  r.lz4 = speed(2);
  r.memcpy = speed(3);
  // The peer's time goes first, so a value above 1 means ours is faster: 0.06 s against 0.05 s
  // gives 1.2.
  r.vs_lz4 = ratio_spread(t[2], t[0]);
  r.vs_memcpy = ratio_spread(t[3], t[0]);
  if (has_alt) {
    r.alt = speed(4);
    r.vs_alt = ratio_spread(t[4], t[0]);
    // Here alt takes our place: lz4's time over alt's. Comparing it with vs_lz4 shows how much of
    // the standing against lz4 comes from the tie-break.
    r.alt_vs_lz4 = ratio_spread(t[2], t[4]);
  }
  r.count = reps[0].count;
  // Every decoder must have produced every byte; then each member is decoded once more by each
  // and compared with the plain bytes.
  r.ok = ours_bytes == total && unchecked_bytes == total && lz4_bytes == total && alt_bytes == total;
  std::vector<uint8_t> back(largest);
  for (size_t i = 0; i < n && r.ok; ++i) {
    size_t len = c.plain[i].size();
    std::span<uint8_t> b(back.data(), len);
    std::vector<const std::vector<std::vector<uint8_t>>*> sets = {&c.ours, &unchecked};
    if (has_alt) sets.push_back(&c.alt);
    for (const auto* set : sets) {
      // Cleared before each decode, so that the right bytes left by the decoder before cannot hide
      // one that wrote nothing.
      std::fill(b.begin(), b.end(), 0);
      r.ok = r.ok && decode_member(b, (*set)[i]) == static_cast<int32_t>(len) &&
             std::memcmp(b.data(), c.plain[i].data(), len) == 0;
    }
    std::fill(b.begin(), b.end(), 0);
    r.ok = r.ok && LZ4_decompress_safe(reinterpret_cast<const char*>(c.lz4[i].data()),
                                       reinterpret_cast<char*>(b.data()), static_cast<int>(c.lz4[i].size()),
                                       static_cast<int>(len)) == static_cast<int>(len) &&
           std::memcmp(b.data(), c.plain[i].data(), len) == 0;
  }
  return r;
}

// The goals of the run, each judged by its median; also appended to the file named by
// BENCH_GOALS (bench/run.sh prints them all at the end).
struct Goals {
  Table t{"Goals of this run (codec)", {"area", "goal", "median (min-max)", "result"}, {}, {}};
  void add(const std::string& goal, const std::string& figure, bool met) {
    // rfind(text, 0) == 0 means "starts with". The area thus follows from the goal's opening
    // words: "decode ..." and "--best size ..." go under decode, anything else under --best.
    // Rewording a goal can move it to the other area.
    const std::string area = goal.rfind("decode", 0) == 0 || goal.rfind("--best size", 0) == 0 ? "decode" : "--best";
    t.rows.push_back({area, goal, figure, yes_no(met)});
    if (const char* path = std::getenv("BENCH_GOALS")) {
      // Opened for appending and closed again for every goal, so that goals already judged are in
      // the file even if the run stops later. When the file cannot be opened, the goal still
      // stands in the table.
      if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "| %s | %s | %s | %s |\n", area.c_str(), goal.c_str(), figure.c_str(), yes_no(met).c_str());
        std::fclose(f);
      }
    }
  }
};

// The goals hold for --best members: against lz4 at least 1.0 x on text and mixed, 0.85 x on
// binary; against memcpy at least 0.5 x on text.
bool add_decode_row(Table& t, Goals& goals, const char* corpus, const std::string& members, int which, size_t bytes,
                    const DecodeResult& r) {
  // which is 0 for --best members and 1 for --fast ones, as in the caller's loops. The corpus is
  // recognised by its name, so these strings must match the list in main.
  const bool best = which == 0, binary = std::strcmp(corpus, "binary") == 0, text = std::strcmp(corpus, "text") == 0;
  const double lz4_goal = binary ? 0.85 : 1.0;
  // A decode that failed its comparison meets no goal, however fast it ran.
  const bool lz4_met = r.ok && r.vs_lz4.median >= lz4_goal, memcpy_met = r.ok && r.vs_memcpy.median >= 0.5;
  t.rows.push_back({corpus, mb(static_cast<double>(bytes)), members, best ? "--best" : "--fast",
                    fmt("%.0f", r.ours / 1e6) + (r.ok ? "" : " (FAILED)"), fmt("%.0f", r.unchecked / 1e6),
                    fmt("%.0f", r.lz4 / 1e6), fmt("%.0f", r.memcpy / 1e6), ratio_range(r.vs_lz4),
                    best ? fmt(">= %.2f: ", lz4_goal) + yes_no(lz4_met) : "-",
                    ratio_range(r.vs_memcpy), best && text ? ">= 0.50: " + yes_no(memcpy_met) : "-"});
  // --fast rows are shown for information only and add no goals.
  if (best) {
    goals.add(fmt("decode %s, %s members, --best / LZ4_decompress_safe on lz4 -12 output >= %.2f", corpus,
                  members.c_str(), lz4_goal),
              ratio_range(r.vs_lz4), lz4_met);
    if (text)
      goals.add(fmt("decode text, %s members, --best / memcpy >= 0.50", members.c_str()), ratio_range(r.vs_memcpy),
                memcpy_met);
  }
  // Reports whether the decoding was right, not whether the goals were met: a missed goal shows as
  // MISSED but does not change the exit code.
  return r.ok;
}

// The regular files of a corpus tar, as spans of their contents.
std::vector<std::span<const uint8_t>> tar_files(const std::vector<uint8_t>& tar) {
  std::vector<std::span<const uint8_t>> files;
  // The spans point into tar and copy nothing, so tar must outlive them and must not be resized
  // while they are in use.
  for (auto [at, len] : tar_file_extents(tar)) files.emplace_back(tar.data() + at, len);
  return files;
}

// Runs job(0..n-1) over the machine's cores (set-up work, not measured); true when all
// returned true.
bool in_parallel(size_t n, const std::function<bool(size_t)>& job) {
  // Threads claim indexes from this counter, so a slow member holds up one thread only. Jobs run
  // at the same time and in no fixed order; each must write only to data of its own index.
  std::atomic<size_t> next{0};
  std::atomic<bool> all{true};
  std::vector<std::thread> workers;
  unsigned w = std::max(1u, usable_cores());
  for (unsigned k = 0; k < w; ++k)
    workers.emplace_back([&] {
      // next++ gives each index to exactly one thread, and a thread ends on its first index of n
      // or more. A failed job clears the flag but does not stop the others.
      for (size_t i; (i = next++) < n;)
        if (!job(i)) all = false;
    });
  for (auto& t : workers) t.join();
  return all;
}

// The shape of a token stream: how many steps (our tokens, lz4's sequences) the decoder takes
// and how many output bytes come from literals.
struct StreamShape {
  // For a stream walked to its end, literal_bytes and match_bytes add up to the size of the
  // output.
  size_t steps = 0, literal_bytes = 0, match_bytes = 0;
  size_t switches = 0;  // steps of another kind than the one before (ours only)
};

StreamShape lz4_shape(const std::vector<uint8_t>& block) {
  StreamShape s;
  const uint8_t* ip = block.data();
  const uint8_t* end = ip + block.size();
  // Adds an LZ4 length's extra bytes: each byte is added, and 255 means that another follows. A
  // length of 15 followed by 255 and 10 becomes 280.
  auto more = [&](size_t& v) {
    uint8_t b;
    do {
      if (ip >= end) return;
      b = *ip++;
      v += b;
    } while (b == 255);
  };
  while (ip < end) {
    uint8_t token = *ip++;
    // The token's high four bits count the literals, the low four the match length; 15 in either
    // means that extra bytes follow, the literals' before the literals themselves and the match's
    // after its offset.
    size_t lit = token >> 4;
    if (lit == 15) more(lit);
    ip += lit;
    s.literal_bytes += lit;
    ++s.steps;
    if (ip + 2 > end) break;  // the last sequence carries literals only
    // Skips the two-byte offset: only lengths matter for the shape.
    ip += 2;
    size_t ml = token & 15u;
    if (ml == 15) more(ml);
    // The format stores match lengths less 4, its shortest match, so a stored 0 stands for 4
    // bytes.
    s.match_bytes += ml + 4;
  }
  return s;
}

StreamShape ours_shape(const std::vector<uint8_t>& member) {
  StreamShape s;
  if (member.size() < 19) return s;
  const uint8_t* ip = member.data() + 19;
  const uint8_t* end = member.data() + member.size();
  // Byte 18 is the header's first_run_length, which holds the count less one: 0 means one opening
  // literal. Those literals follow the 19-byte header directly, with no token of their own.
  size_t first = static_cast<size_t>(member[18]) + 1;
  ip += first;
  s.literal_bytes = first;
  s.steps = 1;
  // The opening literals count as a literal step, so a match straight after them is already a
  // switch. Opening, match, match, run makes 4 steps and 2 switches.
  bool after_match = false;
  while (ip < end) {
    ++s.steps;
    if ((ip[0] != 0) != after_match) ++s.switches;
    after_match = ip[0] != 0;
    // A first byte of 0 opens a literal run, because no match token may begin with 0. The second
    // byte holds the count less one, so a run takes 2 + n bytes of input.
    if (ip[0] == 0) {
      if (ip + 1 >= end) break;
      size_t n = static_cast<size_t>(ip[1]) + 1;
      s.literal_bytes += n;
      ip += 2 + n;
    } else {
      if (ip + 2 >= end) break;
      // The length comes from the archive code's own reader, so the token layout is not repeated
      // here. Every match token is three bytes, whatever its length.
      s.match_bytes += static_cast<size_t>(comp_match_read(ip[0], ip[1], ip[2]).length);
      ip += 3;
    }
  }
  return s;
}

bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and moves i past it, so the loop does not read the value
    // as an option. atoi gives 0 for text that is no number, and so such values are refused
    // together with zero and negative ones.
    auto next = [&](int& v) {
      if (i + 1 >= argc) return false;
      v = std::atoi(argv[++i]);
      return v > 0;
    };
    int ms = 0, kb = 0;
    if (a == "--block") { if (!next(kb)) return false; o.block = static_cast<size_t>(kb) * 1024; }
    else if (a == "--rounds") { if (!next(o.rounds)) return false; }
    else if (a == "--enc-rounds") { if (!next(o.enc_rounds)) return false; }
    else if (a == "--min-ms") { if (!next(ms)) return false; o.min_seconds = ms / 1000.0; }
    else if (o.corpus_dir.empty() && a[0] != '-') o.corpus_dir = a;
    else return false;
  }
  // One directory is required. A second plain argument falls through to the last branch above and
  // is refused, as is an unknown option.
  return !o.corpus_dir.empty();
}

}  // namespace

int main(int argc, char** argv) {
  system_bind(platform_native_system());
  Options opt;
  if (!parse_args(argc, argv, opt)) {
    std::fprintf(stderr, "usage: orv_bench_codec CORPUS_DIR [--rounds N] [--enc-rounds N] [--min-ms MS] [--block KB]\n");
    return 2;
  }
  // These names serve three ends: the tar file to read, the label in the tables, and the key by
  // which add_decode_row chooses its goals.
  const char* names[] = {"text", "binary", "mixed"};
  std::vector<Method> ms = methods();
  // Set by failed encoding, decoding, sorting or comparison, and it makes the exit code 1. Work
  // goes on after it is set, so the tables still show the other methods.
  bool failed = false;
  Goals goals;

  // Each table is given as title, header, rows (empty for now) and notes. The rows are filled
  // corpus by corpus below, and their cells must stand in the order of the header.
  Table enc{"Encoder: size and speed, whole corpus file as one input",
            {"corpus", "method", "bytes out", "of input", "size vs lz4 HC 12", "MB/s in", "speed vs lz4 HC 12"},
            {},
            {fmt("%d rounds; methods run one after another within each round. MB/s: the median round; the "
                 "speed ratio is taken in each round and shown as median (min-max). "
                 "Size ratio below 1 means smaller than lz4 HC 12; speed ratio above 1 means faster; "
                 "every output is decoded back and compared with the input.",
                 opt.enc_rounds)}};
  Table per_file{"Encoder: one member per file of the corpus (as products are packed), one thread",
                 {"corpus", "files", "ours --best bytes", "lz4 HC 12 bytes", "size vs lz4 HC 12", "ours MB/s",
                  "lz4 HC 12 MB/s", "ours speed vs lz4 HC 12", "goal >= 1.00x"},
                 {},
                 {"Each regular file of the corpus tar packed on its own (ours: member_compress at the best level, "
                  "one thread; files it cannot express count as stored, as arcv stores them; lz4: LZ4_compress_HC "
                  "level 12 into one block per file), in the same rounds as the table above."}};
  Table shape{"Stream shape of the whole-file members (decoder steps and literal share)",
              {"corpus", "ours --best steps", "output bytes per step", "literal share", "switches per step",
               "lz4 HC 12 sequences", "output bytes per sequence", "literal share", "ours steps / lz4 sequences"},
              {},
              {"A step is one token (opening literals, literal run or match) for ours, one sequence "
               "(literals and a match under one token) for lz4; each costs the decoder a branch and a copy. "
               "A switch is a step of another kind than the one before."}};
  Table ties{"The best level's tie-break: fewest switches against ties left to fall, --best members",
             {"corpus", "members", "bytes (fewest switches)", "bytes (ties fall)", "steps", "steps (ties fall)",
              "switches", "switches (ties fall)", "decode: ours / ties fall", "ours / lz4", "ties fall / lz4"},
             {},
             {"Both parses are the smallest stream with the fewest tokens; the first also has the fewest switches "
              "between literal runs and matches (the packer's default), the second lets those ties fall as the "
              "parse meets them (as before the tie-break). Decoded in the same rounds as the decoder table; ratios "
              "per round, median (min-max)."}};
  Table goals_enc{"Encoder goals",
                  {"corpus", "--best gain over --fast", "--best speed vs lz4 HC 12, 1 thread, whole file",
                   "one member per file", "goal >= 1.00x", "with " + std::to_string(arcv_threads()) + " threads",
                   "goal >= 4.00x", "same bytes on 1 and " + std::to_string(arcv_threads()) + " threads"},
                  {},
                  {"lz4 HC has no threads of its own. The threads share the cores this run may use (see the run's "
                   "header); --best on several threads must give the same bytes as on one. The one-thread goal is "
                   "judged with one member per file."}};
  Table sort_share{"The best level on one thread: its suffix sort alone, against lz4 HC 12's whole time",
                   {"corpus", "suffix sort alone MB/s", "sort time / lz4 HC 12 time", "--best time / lz4 HC 12 time"},
                   {},
                   {"The sort alone: libdivsufsort over the corpus in 128 KiB blocks, each with the 16 KiB "
                    "window before it and 1,025 bytes after (what the best level sorts where bytes repeat), "
                    "timed in the same rounds as the encoders. A time ratio below 1 is less time than lz4 HC 12."}};
  Table dec{"Decoder: in-memory throughput (MB/s of output)",
            {"corpus", "MB", "members", "packed", "ours MB/s", "unchecked MB/s", "lz4 MB/s", "memcpy MB/s", "ours / lz4",
             "goal (--best)", "ours / memcpy", "goal (--best, text)"},
            {},
            {}};

  int dec_count_note = 0;
  for (const char* name : names) {
    std::string path = opt.corpus_dir + "/" + name + ".tar";
    std::vector<uint8_t> input;
    // An empty file is refused too, as the sizes below serve as divisors. The return comes before
    // any table is printed, even if earlier corpora were measured.
    if (!read_whole_file(path, input) || input.empty()) {
      std::fprintf(stderr, "orv_bench_codec: cannot read %s (run bench/make_corpus.sh)\n", path.c_str());
      return 1;
    }
    std::fprintf(stderr, "[codec] %s: %zu bytes\n", name, input.size());
    // Views into input, which therefore stays unchanged for the rest of this pass.
    const std::vector<std::span<const uint8_t>> files = tar_files(input);
    size_t file_bytes = 0;
    for (const auto& f : files) file_bytes += f.size();

    // Encoders: each compresses the whole corpus, and each result must decode back to it; then
    // the sort alone, and the corpus one member per file, ours and lz4's.
    std::vector<std::vector<uint8_t>> packed(ms.size());
    // The order of the steps fixes the indexes into t: the methods first, then the sort at
    // ms.size(), our members per file at ms.size() + 1 and lz4's at ms.size() + 2. A step put in
    // between would shift them.
    std::vector<std::function<void()>> steps;
    std::vector<bool> ok(ms.size(), true);
    for (size_t i = 0; i < ms.size(); ++i)
      steps.push_back([&, i] { ok[i] = ok[i] && ms[i].compress(input, packed[i]); });
    bool sorted = true;
    // The && keeps an earlier failure and skips the work once there has been one, as the methods'
    // steps above do. The times of a step that failed therefore mean nothing, and the failure is
    // reported below.
    steps.push_back([&] { sorted = sorted && sort_blocks(input); });
    std::vector<std::vector<uint8_t>> ours_files(files.size()), lz4_files(files.size());
    bool files_ok = true;
    // When member_compress refuses a file, its plain bytes take the member's place, so the file
    // counts at full size in the total, and the time of the attempt counts as well.
    steps.push_back([&] {
      for (size_t i = 0; i < files.size(); ++i)
        if (!member_compress(files[i], COMPRESS_BEST, ours_files[i])) ours_files[i].assign(files[i].begin(), files[i].end());
    });
    steps.push_back([&] {
      for (size_t i = 0; i < files.size(); ++i) {
        const int in_size = static_cast<int>(files[i].size());
        lz4_files[i].resize(static_cast<size_t>(LZ4_compressBound(in_size)));
        const int got = LZ4_compress_HC(reinterpret_cast<const char*>(files[i].data()),
                                        reinterpret_cast<char*>(lz4_files[i].data()), in_size,
                                        static_cast<int>(lz4_files[i].size()), LZ4HC_CLEVEL_MAX);
        lz4_files[i].resize(static_cast<size_t>(got > 0 ? got : 0));
        // files_ok is only ever lowered, so one failed file in any round marks the whole per-file
        // comparison as failed.
        files_ok = got > 0 && files_ok;
      }
    });
    std::vector<std::vector<double>> t = times_of_rounds(opt.enc_rounds, steps);
    auto median = [&](size_t k) { return spread_of(t[k]).median; };
    std::vector<uint8_t> back(input.size());
    size_t lz4_index = 0;
    for (size_t i = 0; i < ms.size(); ++i) {
      if (ms[i].name == "lz4 HC 12") lz4_index = i;
      // Cleared for each method, so that the right output of the method before cannot pass for
      // this one's.
      std::fill(back.begin(), back.end(), 0);
      if (ok[i] && !(ms[i].decompress(packed[i], back) && back == input)) ok[i] = false;
      if (!ok[i]) {
        std::fprintf(stderr, "orv_bench_codec: %s failed its round trip on %s\n", ms[i].name.c_str(), name);
        failed = true;
      }
    }
    double lz4_size = static_cast<double>(packed[lz4_index].size());
    for (size_t i = 0; i < ms.size(); ++i) {
      double speed = static_cast<double>(input.size()) / median(i);
      enc.rows.push_back({name, ms[i].name + (ok[i] ? "" : " (FAILED)"), std::to_string(packed[i].size()),
                          percent(static_cast<double>(packed[i].size()) / static_cast<double>(input.size())),
                          ratio(static_cast<double>(packed[i].size()) / lz4_size), mb(speed),
                          ratio_range(ratio_spread(t[lz4_index], t[i]))});
    }

    // One member per file: every member must decode back to its file.
    const size_t files_ours = ms.size() + 1, files_lz4 = ms.size() + 2;
    // Summed from the last round's members; each round writes the same elements again.
    size_t ours_files_bytes = 0, lz4_files_bytes = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      ours_files_bytes += ours_files[i].size();
      lz4_files_bytes += lz4_files[i].size();
      std::vector<uint8_t> b(files[i].size());
      // A member with a valid header is decoded and compared. A file kept plain is recognised by
      // having none, and its bytes are compared directly.
      if (member_expanded_size(std::span<const uint8_t>(ours_files[i])) > 0) {
        files_ok = files_ok && decode_member(b, ours_files[i]) == static_cast<int32_t>(b.size()) &&
                   std::equal(b.begin(), b.end(), files[i].begin());
      } else {
        files_ok = files_ok && std::equal(ours_files[i].begin(), ours_files[i].end(), files[i].begin(), files[i].end());
      }
      std::fill(b.begin(), b.end(), 0);
      files_ok = files_ok && !b.empty() &&
                 LZ4_decompress_safe(reinterpret_cast<const char*>(lz4_files[i].data()), reinterpret_cast<char*>(b.data()),
                                     static_cast<int>(lz4_files[i].size()), static_cast<int>(b.size())) ==
                     static_cast<int>(b.size()) &&
                 std::equal(b.begin(), b.end(), files[i].begin());
    }
    if (!files_ok) {
      std::fprintf(stderr, "orv_bench_codec: one member per file failed its round trip on %s\n", name);
      failed = true;
    }
    // lz4's time over ours for the same files in the same round. The peer also works file by file
    // here, so both pay the start-up cost of every small file.
    const Spread files_speed = ratio_spread(t[files_lz4], t[files_ours]);
    const bool files_met = files_ok && files_speed.median >= 1.0;
    per_file.rows.push_back({name, std::to_string(files.size()), std::to_string(ours_files_bytes),
                             std::to_string(lz4_files_bytes),
                             ratio(static_cast<double>(ours_files_bytes) / static_cast<double>(lz4_files_bytes)),
                             mb(static_cast<double>(file_bytes) / median(files_ours)),
                             mb(static_cast<double>(file_bytes) / median(files_lz4)), ratio_range(files_speed),
                             yes_no(files_met)});

    // ms[0] is --best, ms[1] is --fast, ms[2] is --best on several threads.
    double gain = 1.0 - static_cast<double>(packed[0].size()) / static_cast<double>(packed[1].size());
    // In both ratios lz4 runs on one thread: the first sets one thread against one, the second 8
    // threads against one.
    const Spread best_vs_lz4 = ratio_spread(t[lz4_index], t[0]);
    const Spread threads_vs_lz4 = ratio_spread(t[lz4_index], t[2]);
    const bool same = packed[2] == packed[0];
    if (!same) {
      std::fprintf(stderr, "orv_bench_codec: --best on threads gave other bytes than on one thread on %s\n", name);
      failed = true;
    }
    const size_t sort_index = ms.size();
    if (!sorted) {
      std::fprintf(stderr, "orv_bench_codec: the suffix sort failed on %s\n", name);
      failed = true;
    }
    // Here the time in question goes first and lz4's second, the reverse of the speed ratios: 0.5
    // means half of lz4's time, and lower is better.
    sort_share.rows.push_back({name, mb(static_cast<double>(input.size()) / median(sort_index)),
                               ratio_range(ratio_spread(t[sort_index], t[lz4_index])),
                               ratio_range(ratio_spread(t[0], t[lz4_index]))});
    const bool threads_met = ok[2] && threads_vs_lz4.median >= 4.0;
    goals_enc.rows.push_back({name, percent(gain) + " smaller", ratio_range(best_vs_lz4), ratio_range(files_speed),
                              yes_no(files_met), ratio_range(threads_vs_lz4), yes_no(threads_met),
                              same ? "yes" : "NO"});
    goals.add(fmt("--best one thread / lz4 -12, %s, one member per file >= 1.00", name), ratio_range(files_speed),
              files_met);
    goals.add(fmt("--best %d threads / lz4 -12, %s, whole file >= 4.00", arcv_threads(), name),
              ratio_range(threads_vs_lz4), threads_met);

    // The same parse with its ties left to fall, for the tie-break's tables.
    std::vector<uint8_t> ties_fall;
    {
      CompressOptions o;
      // Other options keep their defaults, so this parse and the one in packed[0] differ in the
      // tie-break alone, and the ties table compares like with like.
      o.fewest_switches = false;
      if (!member_compress(input, COMPRESS_BEST, ties_fall, o)) failed = true;
    }
    StreamShape so = ours_shape(packed[0]), sl = lz4_shape(packed[lz4_index]), sa = ours_shape(ties_fall);
    // 300 literal bytes beside 700 match bytes give "30.0%". The sum counts output bytes, so the
    // shares of the two formats can be compared even though their tokens differ.
    auto share = [](const StreamShape& x) {
      return percent(static_cast<double>(x.literal_bytes) / static_cast<double>(x.literal_bytes + x.match_bytes));
    };
    shape.rows.push_back({name, std::to_string(so.steps), fmt("%.1f", static_cast<double>(input.size()) / so.steps),
                          share(so), percent(static_cast<double>(so.switches) / so.steps), std::to_string(sl.steps),
                          fmt("%.1f", static_cast<double>(input.size()) / sl.steps), share(sl),
                          ratio(static_cast<double>(so.steps) / sl.steps)});

    // Decoders on the whole corpus as one member, then on the corpus cut into members of
    // opt.block bytes (each decoded into the same buffer, as the installer does).
    for (int which = 0; which < 2; ++which) {
      DecodeCase whole;
      whole.plain.push_back(input);
      // which also indexes packed: 0 is the --best member, 1 the --fast one.
      whole.ours.push_back(packed[static_cast<size_t>(which)]);
      whole.lz4.push_back(packed[lz4_index]);
      if (which == 0) whole.alt.push_back(ties_fall);
      DecodeResult r = measure_decode(whole, opt);
      // The encoder's round trip counts here too, so a member that failed it cannot earn a decoder
      // goal.
      r.ok = r.ok && ok[static_cast<size_t>(which)];
      if (!add_decode_row(dec, goals, name, "whole file", which, input.size(), r)) failed = true;
      if (which == 0) {
        ties.rows.push_back({name, "whole file", std::to_string(packed[0].size()), std::to_string(ties_fall.size()),
                             std::to_string(so.steps), std::to_string(sa.steps), std::to_string(so.switches),
                             std::to_string(sa.switches), ratio_range(r.vs_alt), ratio_range(r.vs_lz4),
                             ratio_range(r.alt_vs_lz4)});
        // The tie-break may choose only among the smallest streams, so it must not cost a single
        // byte; equal sizes meet the goal.
        goals.add(fmt("--best size, %s, whole file: no larger than with the ties left to fall", name),
                  fmt("%zu / %zu bytes", packed[0].size(), ties_fall.size()), packed[0].size() <= ties_fall.size());
      }
      // Overwritten on every pass, so the note under the table gives the count of the last
      // corpus's --fast member.
      dec_count_note = r.count;
    }
    for (int which = 0; which < 2; ++which) {
      // With 1 MiB blocks, an input of 2,500,000 bytes gives members of 1,048,576, 1,048,576 and
      // 402,848 bytes: the last one takes what is left.
      DecodeCase blocks;
      for (size_t at = 0; at < input.size(); at += opt.block)
        blocks.plain.emplace_back(input.begin() + static_cast<ptrdiff_t>(at),
                                  input.begin() + static_cast<ptrdiff_t>(std::min(input.size(), at + opt.block)));
      // Sized before the threads start, so that each job fills its own element and no vector moves
      // its elements while others write.
      blocks.ours.resize(blocks.plain.size());
      blocks.lz4.resize(blocks.plain.size());
      if (which == 0) blocks.alt.resize(blocks.plain.size());
      // Only decoding is measured on blocks, so packing them may use all the cores without
      // disturbing a figure.
      bool packed_ok = in_parallel(blocks.plain.size(), [&](size_t i) {
        CompressOptions o;
        o.fewest_switches = false;
        return member_compress(blocks.plain[i], which == 0 ? COMPRESS_BEST : COMPRESS_FAST, blocks.ours[i]) &&
               lz4hc_compress(blocks.plain[i], blocks.lz4[i]) &&
               (which != 0 || member_compress(blocks.plain[i], COMPRESS_BEST, blocks.alt[i], o));
      });
      DecodeResult r = measure_decode(blocks, opt);
      r.ok = r.ok && packed_ok;
      const std::string members = fmt("%zu KiB", opt.block / 1024);
      if (!add_decode_row(dec, goals, name, members, which, input.size(), r)) failed = true;
      if (which == 0) {
        size_t bytes = 0, alt_bytes = 0, steps_n = 0, alt_steps = 0, sw = 0, alt_sw = 0;
        // Sums the shapes over all blocks. Each block is a stream of its own, so its opening
        // literals count as a step again and no switch is counted across a block's edge.
        for (size_t i = 0; i < blocks.ours.size(); ++i) {
          StreamShape a = ours_shape(blocks.ours[i]), b = ours_shape(blocks.alt[i]);
          bytes += blocks.ours[i].size();
          alt_bytes += blocks.alt[i].size();
          steps_n += a.steps;
          alt_steps += b.steps;
          sw += a.switches;
          alt_sw += b.switches;
        }
        ties.rows.push_back({name, members, std::to_string(bytes), std::to_string(alt_bytes), std::to_string(steps_n),
                             std::to_string(alt_steps), std::to_string(sw), std::to_string(alt_sw),
                             ratio_range(r.vs_alt), ratio_range(r.vs_lz4), ratio_range(r.alt_vs_lz4)});
      }
    }
  }

  // Added after the corpus loop, because the repeat count it quotes is known only then.
  dec.notes.push_back(fmt("%d rounds; in each round ours, ours unchecked, lz4 (HC 12 output of the same "
                          "members), memcpy of the same bytes and (--best rows) ours with the parse's ties left to "
                          "fall run in turn, each repeated to last at least %.0f ms "
                          "(ours ran %d times per round on the last whole file). MB/s: the median round; each ratio "
                          "is taken in each round and shown as median (min-max); a goal is met when the median meets "
                          "it. Unchecked: the same members with "
                          "their stored checksum set to 0, so that the decoder skips its checking pass (not how the "
                          "installer ships them; it shows what the check costs). Every decoder's output is compared "
                          "with the corpus after timing.",
                          opt.rounds, opt.min_seconds * 1000, dec_count_note));
  // The tables go to standard output together at the end, while progress and failures went to
  // standard error, so redirected output holds the report alone.
  print_table(dec);
  print_table(ties);
  print_table(enc);
  print_table(per_file);
  print_table(goals_enc);
  print_table(sort_share);
  print_table(shape);
  print_table(goals.t);
  return failed ? 1 : 0;
}
