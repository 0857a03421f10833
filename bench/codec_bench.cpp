// Codec benchmark: our member encoder and decoder against liblz4 (HC level 12), libzstd (-19,
// with a 16 KiB and with the default window), zlib (gzip -9) and memcpy, on each corpus file.
// Usage: orv_bench_codec CORPUS_DIR [--rounds N] [--enc-rounds N] [--min-ms MS]
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#if ORV_BENCH_HAVE_CODEC
#include "archive/member.h"
#endif

using namespace bench;

namespace {

struct Options {
  std::string corpus_dir;
  int rounds = 5;       // decoder rounds
  int enc_rounds = 3;   // encoder rounds
  double min_seconds = 0.1;  // each timed decoder step repeats until it lasts this long
};

// One compressor under test: compress the whole input into out; decompress back.
struct Method {
  std::string name;
  bool (*compress)(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
  bool (*decompress)(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out);
};

bool lz4hc_compress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
  int n = LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                          static_cast<int>(in.size()), static_cast<int>(out.size()), LZ4HC_CLEVEL_MAX);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return n > 0;
}
bool lz4_decompress(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(out.data()),
                              static_cast<int>(packed.size()), static_cast<int>(out.size()));
  return n == static_cast<int>(out.size());
}

bool zstd_compress_window(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int window_log) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19);
  if (window_log) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log);
  out.resize(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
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
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&s, in.size()) + 64);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&s, Z_FINISH);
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
  bool ok = rc == Z_STREAM_END && s.total_out == out.size();
  inflateEnd(&s);
  return ok;
}

#if ORV_BENCH_HAVE_CODEC
bool ours_best(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) { return member_compress(in, COMPRESS_BEST, out); }
bool ours_fast(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) { return member_compress(in, COMPRESS_FAST, out); }
bool ours_decompress(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  return decode_member(out, packed) == static_cast<int32_t>(out.size()) &&
         member_expanded_size(std::span<const uint8_t>(packed)) == static_cast<int32_t>(out.size());
}
#endif

std::vector<Method> methods() {
  std::vector<Method> m;
#if ORV_BENCH_HAVE_CODEC
  m.push_back({"ours --best", ours_best, ours_decompress});
  m.push_back({"ours --fast", ours_fast, ours_decompress});
#endif
  m.push_back({"lz4 HC 12", lz4hc_compress, lz4_decompress});
  m.push_back({"zstd -19 wlog14", zstd19_w14, zstd_decompress});
  m.push_back({"zstd -19", zstd19, zstd_decompress});
  m.push_back({"gzip -9", gzip9, gunzip});
  return m;
}

#if ORV_BENCH_HAVE_CODEC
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
  int count = t > 0 ? static_cast<int>(std::ceil(min_seconds / t)) : 1000;
  if (count < 1) count = 1;
  return {step, count};
}
#endif

bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](int& v) {
      if (i + 1 >= argc) return false;
      v = std::atoi(argv[++i]);
      return v > 0;
    };
    int ms = 0;
    if (a == "--rounds") { if (!next(o.rounds)) return false; }
    else if (a == "--enc-rounds") { if (!next(o.enc_rounds)) return false; }
    else if (a == "--min-ms") { if (!next(ms)) return false; o.min_seconds = ms / 1000.0; }
    else if (o.corpus_dir.empty() && a[0] != '-') o.corpus_dir = a;
    else return false;
  }
  return !o.corpus_dir.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_args(argc, argv, opt)) {
    std::fprintf(stderr, "usage: orv_bench_codec CORPUS_DIR [--rounds N] [--enc-rounds N] [--min-ms MS]\n");
    return 2;
  }
  const char* names[] = {"text", "binary", "mixed"};
  std::vector<Method> ms = methods();
  bool failed = false;

  Table enc{"Encoder: size and speed, whole corpus file as one input",
            {"corpus", "method", "bytes out", "of input", "size vs lz4 HC 12", "MB/s in", "speed vs lz4 HC 12"},
            {},
            {fmt("Best of %d rounds; methods run one after another within each round. "
                 "Size ratio below 1 means smaller than lz4 HC 12; speed ratio above 1 means faster; "
                 "every output is decoded back and compared with the input.",
                 opt.enc_rounds)}};
  Table goals_enc{"Encoder goals", {"corpus", "--best gain over --fast", "--best speed vs lz4 HC 12", "goal >= 1.00x"}, {}, {}};
  Table dec{"Decoder: in-memory throughput (MB/s of output)",
            {"corpus", "MB", "member", "ours MB/s", "lz4 MB/s", "memcpy MB/s", "vs lz4", "goal >= 1.0", "vs memcpy", "goal >= 0.4"},
            {},
            {}};

#if ORV_BENCH_HAVE_CODEC
  int dec_count_note = 0;
#endif
  for (const char* name : names) {
    std::string path = opt.corpus_dir + "/" + name + ".tar";
    std::vector<uint8_t> input;
    if (!read_whole_file(path, input) || input.empty()) {
      std::fprintf(stderr, "orv_bench_codec: cannot read %s (run bench/make_corpus.sh)\n", path.c_str());
      return 1;
    }
    std::fprintf(stderr, "[codec] %s: %zu bytes\n", name, input.size());

    // Encoders: each compresses the whole corpus, and each result must decode back to it.
    std::vector<std::vector<uint8_t>> packed(ms.size());
    std::vector<std::function<void()>> steps;
    std::vector<bool> ok(ms.size(), true);
    for (size_t i = 0; i < ms.size(); ++i)
      steps.push_back([&, i] { ok[i] = ok[i] && ms[i].compress(input, packed[i]); });
    std::vector<double> t = best_of_rounds(opt.enc_rounds, steps);
    std::vector<uint8_t> back(input.size());
    size_t lz4_index = 0;
    for (size_t i = 0; i < ms.size(); ++i) {
      if (ms[i].name == "lz4 HC 12") lz4_index = i;
      std::fill(back.begin(), back.end(), 0);
      if (ok[i] && !(ms[i].decompress(packed[i], back) && back == input)) ok[i] = false;
      if (!ok[i]) {
        std::fprintf(stderr, "orv_bench_codec: %s failed its round trip on %s\n", ms[i].name.c_str(), name);
        failed = true;
      }
    }
    double lz4_size = static_cast<double>(packed[lz4_index].size());
    double lz4_speed = static_cast<double>(input.size()) / t[lz4_index];
    for (size_t i = 0; i < ms.size(); ++i) {
      double speed = static_cast<double>(input.size()) / t[i];
      enc.rows.push_back({name, ms[i].name + (ok[i] ? "" : " (FAILED)"), std::to_string(packed[i].size()),
                          percent(static_cast<double>(packed[i].size()) / static_cast<double>(input.size())),
                          ratio(static_cast<double>(packed[i].size()) / lz4_size), mb(speed),
                          ratio(speed / lz4_speed)});
    }

#if ORV_BENCH_HAVE_CODEC
    // ms[0] is --best, ms[1] is --fast.
    double gain = 1.0 - static_cast<double>(packed[0].size()) / static_cast<double>(packed[1].size());
    double best_vs_lz4 = t[lz4_index] / t[0];
    goals_enc.rows.push_back({name, percent(gain) + " smaller", ratio(best_vs_lz4), yes_no(ok[0] && best_vs_lz4 >= 1.0)});

    // Decoders, each into the same output buffer, with memcpy of the same bytes beside them.
    std::vector<uint8_t> out(input.size());
    std::vector<uint8_t>& lz4_packed = packed[lz4_index];
    for (int which = 0; which < 2; ++which) {
      std::vector<uint8_t>& ours = packed[static_cast<size_t>(which)];
      bool dec_ok = ok[static_cast<size_t>(which)];
      int32_t got = 0;
      int lz4_got = 0;
      std::vector<Repeated> reps = {
          calibrate([&] { got = decode_member(out, ours); }, opt.min_seconds),
          calibrate([&] {
            lz4_got = LZ4_decompress_safe(reinterpret_cast<const char*>(lz4_packed.data()),
                                          reinterpret_cast<char*>(out.data()),
                                          static_cast<int>(lz4_packed.size()), static_cast<int>(out.size()));
          }, opt.min_seconds),
          calibrate([&] { std::memcpy(out.data(), input.data(), input.size()); }, opt.min_seconds)};
      std::vector<std::function<void()>> dsteps;
      for (auto& r : reps) dsteps.push_back([&r] { for (int k = 0; k < r.count; ++k) r.step(); });
      std::vector<double> dt = best_of_rounds(opt.rounds, dsteps);
      // The last step left memcpy's copy; decode once more and compare to be sure of the bytes.
      std::fill(out.begin(), out.end(), 0);
      dec_ok = dec_ok && decode_member(out, ours) == static_cast<int32_t>(input.size()) && out == input &&
               got == static_cast<int32_t>(input.size()) && lz4_got == static_cast<int>(input.size());
      if (!dec_ok) failed = true;
      double n = static_cast<double>(input.size());
      double s_ours = n * reps[0].count / dt[0], s_lz4 = n * reps[1].count / dt[1], s_mem = n * reps[2].count / dt[2];
      dec.rows.push_back({name, mb(n), which == 0 ? "--best" : "--fast", fmt("%.0f", s_ours / 1e6) + (dec_ok ? "" : " (FAILED)"),
                          fmt("%.0f", s_lz4 / 1e6), fmt("%.0f", s_mem / 1e6), ratio(s_ours / s_lz4),
                          yes_no(dec_ok && s_ours >= s_lz4), ratio(s_ours / s_mem), yes_no(dec_ok && s_ours >= 0.4 * s_mem)});
      dec_count_note = reps[0].count;
    }
#endif
  }

#if ORV_BENCH_HAVE_CODEC
  dec.notes.push_back(fmt("Best of %d rounds; in each round ours, lz4 (HC 12 output) and memcpy run in turn, each "
                          "repeated to last at least %.0f ms (ours ran %d times per round on the last corpus). "
                          "The decoded bytes are compared with the corpus after timing.",
                          opt.rounds, opt.min_seconds * 1000, dec_count_note));
  print_table(dec);
#else
  std::printf("\n(our codec is not in this build: the decoder rows and our encoder rows are skipped)\n");
#endif
  print_table(enc);
#if ORV_BENCH_HAVE_CODEC
  print_table(goals_enc);
#endif
  return failed ? 1 : 0;
}
