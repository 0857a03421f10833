// Installation benchmark: the real loading and extraction code, run headless in a child
// process on large generated installer files, against tar -xf and lz4 -d | tar -x of the same
// files into the same kind of directory; and the scale series of loading and installation.
//
// Usage: orv_bench_install CORPUS_DIR WORK_DIR [--rounds N] [--product-mb MB]
//                          [--scale 1,10,100,1000] [--kinds stored,compressed] [--arcv PATH]
// Child modes (run by the program itself):
//   orv_bench_install --child-install INSTALLER DIR   install into DIR (exists, relative)
//   orv_bench_install --child-load INSTALLER RESULT   load only, write counts to RESULT
#include <algorithm>
#include <atomic>
#include <deque>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/format.h"
#include "archive/archive.h"
#include "archive/load_testing.h"
#include "bench/bench_util.h"
#include "input/keyboard.h"
#include "platform/binding.h"
#include "archive/encoder.h"
#include "entry/final_exit.h"
#include "entry/product.h"
#include "install/install.h"
#include "install/stages.h"
#include "support/headless.h"
#include "platform/system.h"

using namespace bench;

namespace {

// ---- child side -------------------------------------------------------------------------

int member_data_reads = 0;
// Installed by child_load as the loader's read hook. It ignores both arguments, so the total
// counts requests and not bytes.
void count_read(int, int32_t) { ++member_data_reads; }

// Read system calls this process has made so far (-1 when the kernel does not say).
long long read_calls_so_far() {
  // The kernel keeps these counters per process, so the figure covers every read made since the
  // start of the child, including the ones that fetch this text. Callers therefore work with
  // differences between two readings.
  int fd = open("/proc/self/io", O_RDONLY);
  if (fd < 0) return -1;
  char buf[1024];
  // One byte of the buffer is held back for the terminator written below, which strstr and atoll
  // depend on.
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  const char* p = std::strstr(buf, "syscr:");
  // The offset 6 steps over the label "syscr:", and atoll skips the blank after it. A text without
  // the label gives -1, the same as an unreadable file.
  return p ? std::atoll(p + 6) : -1;
}

// Loads the installer once and leaves one line of four numbers in result_path: hook count, read
// calls, data length, decode buffer size. run_driver reads them back in that order, so both ends
// must change together. The exit codes 3 and 4 tell a failed keyboard set-up from an unwritable
// result file.
int child_load(const char* installer, const char* result_path) {
  platform_bind(headless_binding());
  if (!kbd_install()) return 3;
  // Must be set before the load, or the requests made until then would be missing from the count.
  load_set_read_hook(count_read);
  // The counter's own reading costs read calls; measure that cost once and take it off.
  long long c0 = read_calls_so_far();
  long long c1 = read_calls_so_far();
  InstallArchive a = load_installation_archive(installer);
  long long c2 = read_calls_so_far();
  // c1 - c0 is the price of one reading, and c2 - c1 holds the load plus one reading. With
  // readings of 10, 14 and 50 the load made (50 - 14) - (14 - 10) = 32 calls. An unavailable
  // counter is passed on as -1.
  long long calls = (c0 < 0 || c2 < 0) ? -1 : (c2 - c1) - (c1 - c0);
  FILE* f = std::fopen(result_path, "w");
  if (!f) return 4;
  std::fprintf(f, "%d %lld %" PRId32 " %" PRId32 "\n", member_data_reads, calls, a.data_length,
               a.decode_buffer_size);
  std::fclose(f);
  archive_release(&a);
  kbd_uninstall();
  return 0;
}

// Plays the whole dialogue with scripted keys and ends the process from within the install
// sequence. main relies on it not returning: it has no return statement after the call.
[[noreturn]] void child_install(const char* installer, const char* dir) {
  platform_bind(headless_binding());
  headless_reset();
  // Welcome, agreement page 1, last page (Accept), directory field (Enter moves to Ok), Ok,
  // completion box. The demo edition has two agreement pages; no .pif member, so no
  // Start-menu question.
  for (int i = 0; i < 6; ++i) headless_script_key(KEY_ENTER);
  char title[64];
  ProductInfo product = product_demo_edition(title);
  product.title = "Benchmark Product";
  product.archive_file = installer;
  product.default_dir = dir;
  product.name = "Benchmark";
  product.command = "RUN";
  run_install_sequence(product, fatal_exit);
}

// ---- products ---------------------------------------------------------------------------

// Cut from the corpus in this cycle of sizes, so that a product mixes large and small files.
const size_t SIZE_CYCLE[] = {3u << 20, 192u << 10, 1u << 20, 48u << 10, 6u << 20,
                             512u << 10, 12u << 10, 2u << 20, 96u << 10, 768u << 10};

// One slice of the corpus with its two compressed forms. Products keep raw pointers into packed
// and packed_fast, so the pieces must not be altered or moved about while a product made from them
// is in use.
struct Piece {
  size_t offset, length;          // in the corpus
  std::vector<uint8_t> packed;    // compressed member (--best), empty when the format cannot hold it
  std::vector<uint8_t> packed_fast;  // the same at --fast
};

// One file of a product. The installed content is always described by offset and length, even for
// a compressed member, so that it can be checked against the corpus. packed is borrowed: the bytes
// belong to a Piece, to Product::own_packed or to a local vector of the caller.
struct ProductMember {
  std::string name;
  size_t offset, length;          // installed bytes: corpus[offset, offset + length)
  const uint8_t* packed;          // compressed member, or null for a stored one
  size_t packed_length;
  // Bytes the member takes up in the archive, as opposed to length, the bytes it takes up once
  // installed.
  size_t archived() const { return packed ? packed_length : length; }
};

// A set of members with its totals. Moving a product keeps the packed pointers valid, but a copy's
// members would still point into the buffers of the source, so it is handed around by move,
// reference or pointer.
struct Product {
  std::vector<ProductMember> members;
  std::deque<std::vector<uint8_t>> own_packed;  // compressed prefixes of cut-short members
  size_t member_data = 0;  // bytes of member data in the archive
  size_t files = 0;        // bytes of the installed files
  size_t largest = 0;      // largest installed file
};

// Splits the whole corpus without gaps or overlaps, going round SIZE_CYCLE. The last piece takes
// what is left: a corpus of 5 MiB gives pieces of 3072, 192, 1024, 48 and 784 KiB, the last one
// cut down from 6 MiB. An empty corpus gives no pieces.
std::vector<Piece> cut_pieces(size_t corpus_len) {
  std::vector<Piece> pieces;
  size_t at = 0;
  for (size_t i = 0; at < corpus_len; ++i) {
    size_t len = std::min(SIZE_CYCLE[i % std::size(SIZE_CYCLE)], corpus_len - at);
    pieces.push_back({at, len, {}, {}});
    at += len;
  }
  return pieces;
}

// Compresses every piece at both levels, spread over the cores this process may use (set-up
// work, not measured).
void pack_pieces(const std::vector<uint8_t>& corpus, std::vector<Piece>& pieces) {
  // Shared work counter: each fetch hands out an index once, so a piece is written by one thread
  // only and needs no lock. Large and small pieces balance out, as a worker takes the next index
  // when it is done with the last.
  std::atomic<size_t> next{0};
  unsigned n = std::max(1u, usable_cores());
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < n; ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < pieces.size();) {
        Piece& p = pieces[i];
        std::span<const uint8_t> in(corpus.data() + p.offset, p.length);
        // A failed compression may leave something in the output, so it is cleared. Empty is the
        // sign by which make_product knows to store the member instead.
        if (!member_compress(in, COMPRESS_BEST, p.packed)) p.packed.clear();
        if (!member_compress(in, COMPRESS_FAST, p.packed_fast)) p.packed_fast.clear();
      }
    });
  // The threads use next, pieces and corpus by reference, so they have to end before this function
  // returns.
  for (auto& t : workers) t.join();
}


// Members cycle through the pieces until the target is reached: bytes of member data, or
// bytes of installed files when by_files is set. The last member is cut short so that the
// total comes out at the target (for a compressed one, as nearly as the encoder allows).
Product make_product(const std::vector<uint8_t>& corpus, const std::vector<Piece>& pieces, size_t target,
                     bool by_files, bool compressed, [[maybe_unused]] int level) {
  // The loop ends when total reaches target. Counting installed bytes, it lands on the target
  // exactly; counting archived bytes, a cut member may compress to less than the room left, and
  // then further, ever smaller members follow, or to slightly more, which ends the loop above the
  // target.
  Product p;
  size_t total = 0;
  for (size_t i = 0; total < target; ++i) {
    // A target larger than the corpus goes round the pieces again, repeating content under new
    // names. The list must not be empty, since its size is the divisor.
    const Piece& pc = pieces[i % pieces.size()];
    char name[16];
    // The running index keeps names unique, which matters because all members are unpacked into
    // one directory and verify_install compares the number of files.
    std::snprintf(name, sizeof name, "m%05zu.dat", i);
    ProductMember m{name, pc.offset, pc.length, nullptr, 0};
    // Level 1 selects the fast form and any other value the best one. Stored products pass 0,
    // where the choice has no effect.
    const std::vector<uint8_t>& packed = level == 1 ? pc.packed_fast : pc.packed;
    if (compressed && !packed.empty()) {
      m.packed = packed.data();
      m.packed_length = packed.size();
    }
    size_t cost = by_files ? m.length : m.archived();
    if (total + cost > target) {
      size_t room = target - total;
      // The installed length is scaled by the share of archived bytes that still fits. A member of
      // 1000 bytes packed to 400, with room for 100, is cut to 1000 * 100 / 400 = 250 bytes. For a
      // stored member cost equals length, so the result is simply room. The minimum of 1 makes
      // sure the loop moves on when the division gives 0.
      m.length = by_files ? room : std::max<size_t>(1, m.length * room / cost);
      // The compressed form of the full piece no longer matches the shortened content, so it is
      // dropped and the prefix is compressed afresh. If that fails, the member stays stored.
      m.packed = nullptr;
      std::vector<uint8_t> out;
      if (compressed && member_compress(std::span<const uint8_t>(corpus.data() + m.offset, m.length),
                                        static_cast<CompressLevel>(level), out)) {
        // The fresh buffer has no Piece to own it, so the product keeps it. The pointer is taken
        // after the move, from the element in the deque, which later push_back calls leave in
        // place.
        p.own_packed.push_back(std::move(out));
        m.packed = p.own_packed.back().data();
        m.packed_length = p.own_packed.back().size();
      }
      // Recomputed because the new compressed size is known only now and seldom equals the room
      // that was aimed at.
      cost = by_files ? m.length : m.archived();
    }
    total += cost;
    p.member_data += m.archived();
    p.files += m.length;
    p.largest = std::max(p.largest, m.length);
    p.members.push_back(m);
  }
  return p;
}

// The installer file: a one-page MZ header (archive at 512), "ARCV", the directory with
// offsets counted from the archive start, then the member data.
bool write_installer(const std::string& path, const std::vector<uint8_t>& corpus, const Product& p) {
  // Keeps the archive (8 bytes, 20 per member, then the data) within a positive 32-bit signed
  // number. The casts of sizes and offsets to uint32_t below rest on this check.
  if (p.member_data + 8 + 20 * p.members.size() > 0x7FFFFFFF) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Static because a megabyte is a lot for the stack. All calls share it, so installers have to be
  // written one at a time.
  static char buf[1 << 20];
  std::setvbuf(f, buf, _IOFBF, sizeof buf);
  uint8_t mz[MZ_PAGE_BYTES] = {};
  mz_header_put(mz, 1, 0);
  std::fwrite(mz, 1, sizeof mz, f);
  std::vector<uint8_t> dir(static_cast<size_t>(archive_data_base(static_cast<int64_t>(p.members.size()))));
  archive_header_put(dir.data(), static_cast<uint32_t>(p.members.size()));
  // Member data starts right behind the directory. With a directory of D bytes and members of 100
  // and 50 archived bytes, the offsets are D and D + 100. The MZ page in front is not counted.
  auto offset = static_cast<uint32_t>(dir.size());
  for (size_t k = 0; k < p.members.size(); ++k) {
    const auto& m = p.members[k];
    // The size of a directory with k entries is also the place of entry k, so the same function
    // serves for both. The entries follow the order of the members, and the data loop below must
    // keep that order.
    archive_entry_put(dir.data() + archive_data_base(static_cast<int64_t>(k)), m.name.data(), m.name.size(),
                      static_cast<uint32_t>(m.archived()), offset);
    offset += static_cast<uint32_t>(m.archived());
  }
  std::fwrite(dir.data(), 1, dir.size(), f);
  for (const auto& m : p.members)
    std::fwrite(m.packed ? m.packed : corpus.data() + m.offset, 1, m.archived(), f);
  // The results of the single writes are not looked at, because the stream's error flag keeps any
  // failure. Closing flushes the buffer and can fail too; fclose stands first in the condition so
  // that the file is closed even after an earlier error.
  bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

// The product's files as the peers get them, in dir.
bool write_files(const std::string& dir, const std::vector<uint8_t>& corpus, const Product& p) {
  // Writes the installed content from the corpus, whatever the archived form of a member, since
  // tar is to be given the finished files.
  if (!make_dirs(dir)) return false;
  for (const auto& m : p.members)
    if (!write_whole_file(dir + "/" + m.name, corpus.data() + m.offset, m.length)) return false;
  return true;
}

// Every installed file, byte for byte, and nothing else.
bool verify_install(const std::string& dir, const std::vector<uint8_t>& corpus, const Product& p) {
  std::vector<std::string> names = list_dir(dir);
  // Names within a product are unique, so an equal count together with every expected file being
  // present leaves no place for a stray one.
  if (names.size() != p.members.size()) return false;
  std::vector<uint8_t> got;
  for (const auto& m : p.members) {
    if (!read_whole_file(dir + "/" + m.name, got) || got.size() != m.length ||
        std::memcmp(got.data(), corpus.data() + m.offset, m.length) != 0)
      return false;
  }
  return true;
}

// ---- driver -----------------------------------------------------------------------------

struct Options {
  std::string corpus_dir, work_dir;
  int rounds = 3;
  // In units of 10^6 bytes of installed files, while scale_mb below counts 10^6 bytes of member
  // data.
  size_t product_mb = 200;
  // Keep the sizes ascending: the per-MB columns use the last entry as their reference.
  std::vector<size_t> scale_mb = {1, 10, 100, 1000};
  bool scale_stored = true, scale_compressed = true;
  std::string arcv;  // the arcv program, for its extract command (none: not measured)
};

// One measured step: prepare (untimed), the child run, and a check of its result (untimed).
struct Step {
  // Also the prefix of the messages that run_rounds prints when the step fails.
  std::string name;
  std::function<void()> prepare;
  std::function<ChildRun()> run;
  std::function<bool()> check;  // after the first round only
  double best = 1e300;
  // Entry r belongs to round r in every step of a run, which is what lets time_ratio pair two
  // steps round by round.
  std::vector<double> times;  // seconds, one per round
  long peak_kb = 0;
  // Cleared by a failed run or check and not set again, so one bad round marks the whole step as
  // failed.
  bool ok = true;
  double median() const { return spread_of(times).median; }
};

// ours / peer, round by round (lower is faster for ours).
Spread time_ratio(const Step& ours, const Step& peer) { return ratio_spread(ours.times, peer.times); }

// A goal of the run, judged by its median; appended to the file named by BENCH_GOALS as well
// (bench/run.sh prints them all at the end).
void goal_line(const std::string& area, const std::string& goal, const std::string& figure, bool met) {
  // Without the variable nothing is written and the goal shows up in the table alone.
  if (const char* path = std::getenv("BENCH_GOALS")) {
    // Append mode lets the lines of several calls, and of several programs, gather in one file as
    // rows of one table.
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "| %s | %s | %s | %s |\n", area.c_str(), goal.c_str(), figure.c_str(), yes_no(met).c_str());
      std::fclose(f);
    }
  }
}

// Each round starts one step further on, so that no step always follows the same one (the file
// system's background work after a large removal or sync lands on a different step each time).
void run_rounds(int rounds, std::vector<Step>& steps) {
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < steps.size(); ++k) {
      // With three steps the orders are 0 1 2, then 1 2 0, then 2 0 1. Only the order of running
      // changes; results go to the step itself, so indices into steps keep their meaning for the
      // tables.
      Step& s = steps[(k + static_cast<size_t>(r)) % steps.size()];
      if (s.prepare) s.prepare();
      // Writes out what prepare and the step before left dirty, so that the timed run does not pay
      // for it.
      sync();
      ChildRun c = s.run();
      if (!c.ok) {
        std::fprintf(stderr, "[install] %s: exit code %d\n", s.name.c_str(), c.exit_code);
        s.ok = false;
      }
      // Must come before the next step, whose prepare empties the directory that the install steps
      // share.
      if (r == 0 && s.check && !s.check()) {
        std::fprintf(stderr, "[install] %s: wrong result\n", s.name.c_str());
        s.ok = false;
      }
      s.best = std::min(s.best, c.seconds);
      // The time of a failed run is recorded as well. Skipping it would shift the later rounds
      // against those of the other steps.
      s.times.push_back(c.seconds);
      s.peak_kb = std::max(s.peak_kb, c.peak_rss_kb);
    }
  }
}

// Reads numbers separated by commas. Anything else makes the whole list empty: in "1,x" the second
// conversion consumes nothing, so end == p. An empty list means no scale series is run.
std::vector<size_t> parse_list(const char* text) {
  std::vector<size_t> v;
  for (const char* p = text; *p;) {
    char* end;
    unsigned long long x = std::strtoull(p, &end, 10);
    if (end == p) return {};
    v.push_back(static_cast<size_t>(x));
    p = *end == ',' ? end + 1 : end;
  }
  return v;
}

// Returns false for an unknown option, an option whose value is missing, or anything but two
// positional arguments. An option at the very end fails its "has" test and falls through to the
// check for a leading dash.
bool parse_args(int argc, char** argv, Options& o) {
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has = i + 1 < argc;
    // At least one round, also for text that is not a number, as the medians need a time to work
    // on.
    if (a == "--rounds" && has) o.rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--product-mb" && has) o.product_mb = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--scale" && has) o.scale_mb = parse_list(argv[++i]);
    else if (a == "--arcv" && has) o.arcv = argv[++i];
    else if (a == "--kinds" && has) {
      std::string k = argv[++i];
      // Naming one kind switches the other off. The test is for a substring, so the separator and
      // order do not matter, and a value with neither word skips the scale series.
      o.scale_stored = k.find("stored") != std::string::npos;
      o.scale_compressed = k.find("compressed") != std::string::npos;
    } else if (a[0] != '-') pos.push_back(a);
    else return false;
  }
  if (pos.size() != 2) return false;
  o.corpus_dir = pos[0];
  o.work_dir = pos[1];
  return true;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// State shared by the three parts of the run. The steps made here capture this, so the object must
// stay where it is for as long as they are used.
struct Bench {
  Options opt;
  std::string self;
  std::vector<uint8_t> corpus;
  std::vector<Piece> pieces;
  size_t text_bytes = 0;  // the text corpus comes first in `corpus`
  std::string dest_parent, dest;

  // Step that runs this same program as an install child. p is kept as a pointer for the check
  // after the first round, so the product has to outlive the rounds. The strings are captured by
  // value.
  Step ours_install(const std::string& name, const std::string& installer, const Product* p) {
    Step s;
    s.name = name;
    s.prepare = [this] { fresh_dest(); };
    std::string err = opt.work_dir + "/child.err";
    s.run = [this, installer, err] {
      // The child starts in dest_parent and is given the relative name "dest", the directory that
      // fresh_dest has just made.
      return run_child({self, "--child-install", installer, "dest"}, dest_parent, "", err);
    };
    s.check = [this, p] { return verify_install(dest, corpus, *p); };
    return s;
  }
  // The peer of ours_install: same empty directory, same check. The command runs inside dest, so
  // "." in it means the place being unpacked into.
  Step shell_install(const std::string& name, const std::string& command, const Product* p) {
    Step s;
    s.name = name;
    s.prepare = [this] { fresh_dest(); };
    s.run = [this, command] { return run_shell(command, dest); };
    s.check = [this, p] { return verify_install(dest, corpus, *p); };
    return s;
  }
  void fresh_dest() {
    remove_tree(dest);
    make_dirs(dest);
  }
};

int run_driver(const Options& opt) {
  if (!launcher_start()) {
    std::fprintf(stderr, "orv_bench_install: cannot start the launcher process\n");
    return 1;
  }
  Bench b;
  b.opt = opt;
  b.self = self_path();
  b.dest_parent = opt.work_dir + "/run";
  b.dest = b.dest_parent + "/dest";
  if (!make_dirs(b.dest_parent)) {
    std::fprintf(stderr, "orv_bench_install: cannot create %s\n", b.dest_parent.c_str());
    return 1;
  }
  for (const char* name : {"text", "binary", "mixed"}) {
    std::vector<uint8_t> part;
    std::string path = opt.corpus_dir + "/" + name + ".tar";
    if (!read_whole_file(path, part)) {
      std::fprintf(stderr, "orv_bench_install: cannot read %s (run bench/make_corpus.sh)\n", path.c_str());
      return 1;
    }
    b.corpus.insert(b.corpus.end(), part.begin(), part.end());
    // The text part is first, so its length is also its end in the corpus. The small-file part
    // uses that to cut the text tar out again.
    if (std::strcmp(name, "text") == 0) b.text_bytes = part.size();
  }
  b.pieces = cut_pieces(b.corpus.size());
  double t0 = now_seconds();
  pack_pieces(b.corpus, b.pieces);
  std::fprintf(stderr, "[install] packed %zu pieces (%.1f MB) in %.1f s\n", b.pieces.size(),
               b.corpus.size() / 1e6, now_seconds() - t0);
  bool failed = false;
  // The excess limits are in MiB, while sizes elsewhere in the tables are in 10^6 bytes.
  const double MiB = 1024.0 * 1024.0;
  // The durable peer: tar, then a sync of the file system it wrote to, as the installer's
  // files are on stable storage before its completion box.
  const std::string SYNC = " && sync -f .";

  {
    // End to end: the same files, archived with --best members, with --fast members and stored.
    size_t target = opt.product_mb * 1000 * 1000;
    // All three products are counted by installed bytes, so their members have the same names,
    // offsets and lengths and differ only in archived form. One tar made from the stored product
    // therefore serves as peer for all of them.
    Product stored = make_product(b.corpus, b.pieces, target, true, false, 0);
    Product best = make_product(b.corpus, b.pieces, target, true, true, 2);
    Product fast = make_product(b.corpus, b.pieces, target, true, true, 1);
    std::string dir = opt.work_dir + "/e2e";
    remove_tree(dir);
    std::string files = dir + "/files", tar = dir + "/product.tar", lz4 = dir + "/product.tar.lz4";
    std::string inst_stored = dir + "/stored.exe", inst_best = dir + "/best.exe", inst_fast = dir + "/fast.exe";
    if (!write_files(files, b.corpus, stored) || !write_installer(inst_stored, b.corpus, stored) ||
        !write_installer(inst_best, b.corpus, best) || !write_installer(inst_fast, b.corpus, fast) ||
        !run_shell("tar --sort=name -cf " + quoted(tar) + " .", files).ok ||
        !run_shell("lz4 -q -12 -f " + quoted(tar) + " " + quoted(lz4), "").ok) {
      std::fprintf(stderr, "orv_bench_install: cannot set up the end-to-end product in %s\n", dir.c_str());
      return 1;
    }
    // The tar and the installers now hold everything the steps read, so the loose files only take
    // up disk space.
    remove_tree(files);
    // The order is relied on below: 0 to 2 are ours, in the order of kinds and products, and 3 to
    // 5 are the peers.
    std::vector<Step> steps = {b.ours_install("ours, --best", inst_best, &best),
                               b.ours_install("ours, --fast", inst_fast, &fast),
                               b.ours_install("ours, stored", inst_stored, &stored),
                               b.shell_install("tar -xf + sync", "tar -xf " + quoted(tar) + SYNC, &stored),
                               b.shell_install("tar -xf", "tar -xf " + quoted(tar), &stored),
                               b.shell_install("lz4 -d | tar -x + sync", "lz4 -dc " + quoted(lz4) + " | tar -xf -" + SYNC,
                                               &stored)};
    std::fprintf(stderr, "[install] end to end: %zu files, %.1f MB\n", stored.members.size(), stored.files / 1e6);
    run_rounds(opt.rounds, steps);
    Table t{"Installation end to end (headless), " + std::to_string(stored.members.size()) + " files of " +
                mb(static_cast<double>(stored.files)) + " MB, every file on stable storage at the end",
            {"archive", "member data MB", "ours s", "tar -xf + sync s", "ours / (tar + sync)", "goal <= 0.80",
             "lz4 -d, tar -x + sync s", "ours / (lz4 + tar + sync)", "tar -xf (no sync) s", "peak RSS MB",
             "data + largest MB", "excess MB", "goal <= 16"},
            {},
            {fmt("%d rounds (peak RSS: highest of the rounds); times are the median round, each ratio is taken "
                 "round by round and shown as median (min-max), a goal is met when the median meets it; in each round the six installs run in "
                 "turn (each round starting one step further on) into a fresh directory on the same file system, after sync. Ours syncs the file system once "
                 "all its files are written (syncfs); the peers are followed by sync -f on the directory's file system. Times include "
                 "process start. Every install is checked byte for byte after its first round. MB here and below "
                 "is 10^6 bytes; the excess is in MiB.",
                 opt.rounds)}};
    const Step& tar_sync = steps[3];
    const Step& tar_plain = steps[4];
    const Step& lz4_sync = steps[5];
    const char* kinds[] = {"compressed --best", "compressed --fast", "stored"};
    const Product* products[] = {&best, &fast, &stored};
    for (size_t i = 0; i < 3; ++i) {
      const Step& s = steps[i];
      const Product& p = *products[i];
      // The allowance is all member data plus the largest installed file. With a budget of
      // 92,000,000 bytes and a peak of 100,000 kB, the excess is (102,400,000 - 92,000,000) /
      // 1,048,576 = 9.9 MiB, which is within the goal of 16.
      double budget = static_cast<double>(p.member_data + p.largest);
      double excess = (static_cast<double>(s.peak_kb) * 1024.0 - budget) / MiB;
      // A row also shows the times of all three peers, so a failure of any of them marks it as
      // failed too.
      bool ok = s.ok && tar_sync.ok && lz4_sync.ok && tar_plain.ok;
      failed = failed || !ok;
      const Spread vs_tar = time_ratio(s, tar_sync);
      t.rows.push_back({kinds[i], mb(static_cast<double>(p.member_data)), fmt("%.3f", s.median()) + (ok ? "" : " (FAILED)"),
                        fmt("%.3f", tar_sync.median()), ratio_range(vs_tar), yes_no(ok && vs_tar.median <= 0.80),
                        fmt("%.3f", lz4_sync.median()), ratio_range(time_ratio(s, lz4_sync)), fmt("%.3f", tar_plain.median()),
                        mb(s.peak_kb * 1024.0), mb(budget), fmt("%+.1f", excess), yes_no(ok && excess <= 16.0)});
      goal_line("install", fmt("%s, %zu files of %s MB / (tar -xf + sync) <= 0.80", kinds[i], stored.members.size(),
                               mb(static_cast<double>(stored.files)).c_str()),
                ratio_range(vs_tar), ok && vs_tar.median <= 0.80);
      goal_line("install", fmt("%s, peak RSS over member data + largest file <= 16 MiB", kinds[i]),
                fmt("%+.1f MiB", excess), ok && excess <= 16.0);
    }
    t.notes.push_back(fmt("Peak RSS of the peers: tar -xf %s MB, lz4 -d, tar -x %s MB.", mb(tar_plain.peak_kb * 1024.0).c_str(),
                          mb(lz4_sync.peak_kb * 1024.0).c_str()));
    print_table(t);
    remove_tree(dir);
    remove_tree(b.dest);
  }

  {
    // Many small files: every file of the text corpus (headers) as a member of its own, the way
    // a product of many small files is packed; installed, and unpacked with arcv extract.
    const std::vector<std::pair<size_t, size_t>> extents = tar_file_extents(std::vector<uint8_t>(
        b.corpus.begin(), b.corpus.begin() + static_cast<ptrdiff_t>(b.text_bytes)));
    // packed[i] belongs to extents[i]. The extents were found in the text tar alone, but their
    // offsets hold for the whole corpus because that tar stands at its start.
    std::vector<std::vector<uint8_t>> packed(extents.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::max(1u, usable_cores()); ++w)
      workers.emplace_back([&] {
        // As in pack_pieces, each index goes to one thread, and the vector already has its final
        // size, so the threads write to separate elements.
        for (size_t i; (i = next++) < extents.size();)
          if (!member_compress(std::span<const uint8_t>(b.corpus.data() + extents[i].first, extents[i].second),
                               COMPRESS_BEST, packed[i]) ||
              packed[i].size() >= extents[i].second)
            packed[i].clear();  // stored, as arcv stores what does not get smaller
      });
    for (auto& w : workers) w.join();
    // Two views of the same files, with equal names and lengths. They are filled by hand because
    // make_product would cut and repeat pieces instead of taking each header once.
    Product best, stored;
    for (size_t i = 0; i < extents.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "h%05zu.h", i);
      ProductMember m{name, extents[i].first, extents[i].second, nullptr, 0};
      // The copy goes in before packed is set, which is what keeps this product stored.
      stored.members.push_back(m);
      if (!packed[i].empty()) {
        m.packed = packed[i].data();
        m.packed_length = packed[i].size();
      }
      best.members.push_back(m);
    }
    // The members were added directly, so the totals that make_product would keep have to be
    // summed here, before the installers are written and the budgets taken.
    for (Product* p : {&best, &stored})
      for (const auto& m : p->members) {
        p->member_data += m.archived();
        p->files += m.length;
        p->largest = std::max(p->largest, m.length);
      }
    std::string dir = opt.work_dir + "/small";
    remove_tree(dir);
    std::string files = dir + "/files", tar = dir + "/product.tar";
    std::string inst_best = dir + "/best.exe", inst_stored = dir + "/stored.exe";
    if (!write_files(files, b.corpus, stored) || !write_installer(inst_best, b.corpus, best) ||
        !write_installer(inst_stored, b.corpus, stored) ||
        !run_shell("tar --sort=name -cf " + quoted(tar) + " .", files).ok) {
      std::fprintf(stderr, "orv_bench_install: cannot set up the small-file product in %s\n", dir.c_str());
      return 1;
    }
    remove_tree(files);
    std::vector<Step> steps = {b.ours_install("ours, --best", inst_best, &best),
                               b.ours_install("ours, stored", inst_stored, &stored),
                               b.shell_install("tar -xf + sync", "tar -xf " + quoted(tar) + SYNC, &stored)};
    const bool with_arcv = !opt.arcv.empty();
    // Added last so that steps 0 to 2 keep their places with or without it; the table row for it
    // refers to index 3.
    if (with_arcv)
      steps.push_back(b.shell_install("arcv extract", quoted(opt.arcv) + " extract " + quoted(inst_best) + " .", &best));
    std::fprintf(stderr, "[install] many small files: %zu files, %.1f MB\n", stored.members.size(), stored.files / 1e6);
    run_rounds(opt.rounds, steps);
    Table t{"Many small files: " + std::to_string(stored.members.size()) + " headers of " +
                mb(static_cast<double>(stored.files)) + " MB, one member per file, every file on stable storage at the end",
            {"program", "member data MB", "s", "tar -xf + sync s", "/ (tar + sync)", "goal", "result"},
            {},
            {fmt("%d rounds, as in the table above (each round starting one step further on, a fresh directory "
                 "each time, every result checked byte for byte after its first round). arcv extract unpacks the "
                 "--best installer file into the directory; %s",
                 opt.rounds, with_arcv ? "its time includes process start, as tar's does." : "not run (no --arcv given).")}};
    const Step& tar_sync = steps[2];
    // Ties a line of the table to its step by index, with the product it unpacks and its own limit
    // for the time ratio.
    struct Row {
      const char* name;
      size_t step;
      const Product* p;
      double goal;
      const char* area;
    };
    std::vector<Row> rows = {{"install, --best", 0, &best, 1.0, "install, many small files"},
                             {"install, stored", 1, &stored, 1.0, "install, many small files"}};
    if (with_arcv) rows.push_back({"arcv extract (--best file)", 3, &best, 1.2, "arcv extract"});
    for (const Row& r : rows) {
      const Step& s = steps[r.step];
      const bool ok = s.ok && tar_sync.ok;
      failed = failed || !ok;
      const Spread vs = time_ratio(s, tar_sync);
      // A missed goal is only reported. failed, and with it the exit status, depends on whether
      // the steps worked.
      const bool met = ok && vs.median <= r.goal;
      t.rows.push_back({r.name, mb(static_cast<double>(r.p->member_data)), fmt("%.3f", s.median()) + (ok ? "" : " (FAILED)"),
                        fmt("%.3f", tar_sync.median()), ratio_range(vs), fmt("<= %.2f", r.goal), yes_no(met)});
      goal_line(r.area, fmt("%s, %zu small files / (tar -xf + sync) <= %.2f", r.name, stored.members.size(), r.goal),
                ratio_range(vs), met);
    }
    print_table(t);
    remove_tree(dir);
    remove_tree(b.dest);
  }

  // Scale: loading alone and the whole installation, for growing member data.
  Table t{"Scale: loading and installation by member data",
          {"archive", "member data MB", "files MB", "load ms", "cat ms", "load / cat", "load per MB vs largest",
           "install ms", "tar -xf + sync ms", "install / (tar + sync)", "goal <= 0.90 at 1000 MB",
           "install per MB vs largest", "peak RSS MB", "excess MB", "data reads", "read calls"},
          {},
          {}};
  for (int kind = 0; kind < 2; ++kind) {
    bool compressed = kind == 1;
    if ((compressed && !opt.scale_compressed) || (!compressed && !opt.scale_stored)) continue;
    // One size of the series. The install and tar steps hold the address of p, so their rounds
    // must be over before the row is moved into rows.
    struct Row {
      size_t size_mb;
      Product p;
      std::vector<Step> steps;
      long reads = -1, calls = -1;
    };
    std::vector<Row> rows;
    for (size_t size_mb : opt.scale_mb) {
      // Here the target is member data, not installed files, so a compressed row installs more
      // than size_mb megabytes. The files column shows how much.
      Row row{size_mb, make_product(b.corpus, b.pieces, size_mb * 1000 * 1000, false, compressed, compressed ? 2 : 0), {}};
      std::string dir = opt.work_dir + "/scale";
      remove_tree(dir);
      std::string files = dir + "/files", tar = dir + "/product.tar", inst = dir + "/product.exe";
      std::string result = dir + "/load.result";
      if (!write_files(files, b.corpus, row.p) || !write_installer(inst, b.corpus, row.p) ||
          !run_shell("tar --sort=name -cf " + quoted(tar) + " .", files).ok) {
        std::fprintf(stderr, "orv_bench_install: cannot set up %zu MB in %s\n", size_mb, dir.c_str());
        return 1;
      }
      remove_tree(files);
      Step load;
      load.name = "load";
      // Has neither prepare nor check: loading writes nothing into dest, and the numbers it leaves
      // are compared once after the rounds.
      load.run = [&b, inst, result] { return run_child({b.self, "--child-load", inst, result}, ""); };
      Step cat;
      cat.name = "cat";
      // The floor for loading: a process that does nothing but read the same file from start to
      // end.
      cat.run = [inst] { return run_child({"cat", inst}, ""); };
      row.steps.push_back(load);
      row.steps.push_back(cat);
      row.steps.push_back(b.ours_install("install", inst, &row.p));
      row.steps.push_back(b.shell_install("tar -xf + sync", "tar -xf " + quoted(tar) + SYNC, &row.p));
      std::fprintf(stderr, "[install] scale %s %zu MB: %zu files, %.1f MB\n", compressed ? "compressed" : "stored",
                   size_mb, row.p.members.size(), row.p.files / 1e6);
      run_rounds(opt.rounds, row.steps);
      FILE* f = std::fopen(result.c_str(), "r");
      // Values stay at -1 when the result file is missing or cut short, and a negative number of
      // reads fails the run further down.
      long long reads = -1, calls = -1, len = -1, dbuf = -1;
      // Each load child rewrites the file, so these are the numbers of the one that ran last. The
      // data length it found must equal the member data that was written, or the load counts as
      // wrong.
      if (!f || std::fscanf(f, "%lld %lld %lld %lld", &reads, &calls, &len, &dbuf) != 4 ||
          len != static_cast<long long>(row.p.member_data)) {
        std::fprintf(stderr, "[install] load child left no result for %zu MB\n", size_mb);
        row.steps[0].ok = false;
      }
      if (f) std::fclose(f);
      row.reads = static_cast<long>(reads);
      row.calls = static_cast<long>(calls);
      remove_tree(dir);
      remove_tree(b.dest);
      // Safe to move only now: the checks that look at row.p ran in the first round, and from here
      // on the steps serve for their times and flags.
      rows.push_back(std::move(row));
    }
    if (rows.empty()) continue;
    const Row& last = rows.back();
    // Seconds per byte at the last size, the reference for the column. If 1000 MB take 500 ms and
    // 100 MB take 60 ms, that is 0.5 and 0.6 ns per byte, and the smaller size shows 1.20.
    double load_per_mb = last.steps[0].median() / static_cast<double>(last.p.member_data);
    double inst_per_mb = last.steps.size() > 2 ? last.steps[2].median() / static_cast<double>(last.p.member_data) : 0;
    for (const Row& r : rows) {
      const auto& s = r.steps;
      // Loading and installing are judged apart: this flag covers load and cat, and iok below
      // covers install and tar.
      bool ok = s[0].ok && s[1].ok;
      std::vector<std::string> cells = {compressed ? std::string("compressed --best") : "stored",
                                        mb(static_cast<double>(r.p.member_data)), mb(static_cast<double>(r.p.files)),
                                        fmt("%.1f", s[0].median() * 1e3) + (ok ? "" : " (FAILED)"),
                                        fmt("%.1f", s[1].median() * 1e3), ratio_range(time_ratio(s[0], s[1])),
                                        ratio(s[0].median() / static_cast<double>(r.p.member_data) / load_per_mb)};
      if (s.size() > 2) {
        bool iok = s[2].ok && s[3].ok;
        double budget = static_cast<double>(r.p.member_data + r.p.largest);
        cells.push_back(fmt("%.1f", s[2].median() * 1e3) + (iok ? "" : " (FAILED)"));
        cells.push_back(fmt("%.1f", s[3].median() * 1e3));
        const Spread vs_tar = time_ratio(s[2], s[3]);
        cells.push_back(ratio_range(vs_tar));
        // 0.80 of the durable tar, with some room, at the largest sizes.
        cells.push_back(r.size_mb >= 1000 ? yes_no(iok && vs_tar.median <= 0.90) : "-");
        // Smaller sizes show "-" and add no goal, as process start weighs too much in their times.
        if (r.size_mb >= 1000)
          goal_line("install, 1,000 MB", fmt("%s, %s MB of member data / (tar -xf + sync) <= 0.90",
                                            compressed ? "compressed --best" : "stored",
                                            mb(static_cast<double>(r.p.member_data)).c_str()),
                    ratio_range(vs_tar), iok && vs_tar.median <= 0.90);
        cells.push_back(ratio(s[2].median() / static_cast<double>(r.p.member_data) / inst_per_mb));
        cells.push_back(mb(s[2].peak_kb * 1024.0));
        cells.push_back(fmt("%+.1f", (s[2].peak_kb * 1024.0 - budget) / MiB));
        failed = failed || !iok;
      } else {
        for (int k = 0; k < 6; ++k) cells.push_back("-");
      }
      // More than 33 reads are pointed out in the cell but do not fail the run; a negative count,
      // meaning no result, does.
      cells.push_back(std::to_string(r.reads) + (r.reads >= 0 && r.reads <= 33 ? "" : " (over 33)"));
      cells.push_back(std::to_string(r.calls));
      failed = failed || !ok || r.reads < 0;
      t.rows.push_back(cells);
    }
  }
  t.notes.push_back(fmt("%d rounds; times are the median round, ratios median (min-max) of the rounds; in each round the load, cat, install and tar -xf + sync -f run in turn (each round starting one step further on) on the same "
                        "installer file or the same files. Load: a child process that loads the installer file "
                        "(load_archive) and exits; its peer is cat of the same file to /dev/null. The per-MB columns "
                        "divide the time per byte by that of the largest size of the series: 1.00x all the way down "
                        "means linear cost; small sizes are dominated by process start. Peak RSS and its excess "
                        "over member data plus the largest file are the install child's. Data reads: reads of member "
                        "data that loading requested (goal: at most 33); read calls: every read system call "
                        "load_archive made, from /proc/self/io, directory and header reads included.",
                        opt.rounds));
  print_table(t);
  // Status 1 means that a step failed, gave a wrong result or left no read count. Goals that were
  // missed do not change it.
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the choice of mode, so that driver and children alike have the system layer in
  // place.
  system_bind(platform_native_system());
  // The child modes are recognised before the options are parsed. With a wrong number of arguments
  // they fall through to parse_args, which rejects them for the leading dash, and the usage text
  // appears.
  if (argc == 4 && std::strcmp(argv[1], "--child-load") == 0) return child_load(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--child-install") == 0) child_install(argv[2], argv[3]);
  Options opt;
  if (!parse_args(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: orv_bench_install CORPUS_DIR WORK_DIR [--rounds N] [--product-mb MB] "
                 "[--scale 1,10,100,1000] [--kinds stored,compressed] [--arcv PATH]\n");
    return 2;
  }
  return run_driver(opt);
}
