// Loading the member data with the console bar: chunk sizes, the bar's exact bytes, key aborts,
// failed and short reads, and the size of the decode buffer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tools/pack/encoder.h"
#include "archive/load_testing.h"
#include "archive/member.h"
#include "input/keyboard.h"
#include "install/stages.h"
#include "platform/binding.h"
#include "support/sanitizers.h"
#include "support/headless.h"
#include "platform/files.h"
#include "support/faults.h"
#include "support/child.h"
#include "support/installer_file.h"

namespace {

const char* const FILE_NAME = "orvne10d.exe";

// Bytes that never begin a compressed-member header.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  if (n > 0) out[0] = 'p';
  return out;
}

// A compressed-member header (no stream needed: sizing only reads the header).
std::vector<uint8_t> comp_header(int32_t packed, int32_t expanded, uint8_t bits = 24,
                                 uint8_t dist_bits = 14) {
  std::vector<uint8_t> h(COMP_HEADER_BYTES);
  comp_header_write(h.data(), {{'C', 'O', 'M', 'P'}, packed, expanded, 0, bits, dist_bits, 0});
  h.resize(static_cast<size_t>(packed) + 8 > h.size() ? static_cast<size_t>(packed) + 8 : h.size(), 'x');
  return h;
}

std::string bar(int marks, int dots, bool closed) {
  std::string s = "Loading [" + std::string(static_cast<size_t>(marks), ' ') + "]\rLoading [" +
                  std::string(static_cast<size_t>(dots), '.');
  if (closed) s += "]\n";
  return s;
}

// What the child's hook saw, reported on standard error after loading.
struct ReadLog {
  std::vector<int32_t> requested;
  std::vector<long> out_size;  // bytes on standard output when the read's hook ran
};
ReadLog read_log;
int key_at_read = 0;          // feed a key from the hook of this read
std::vector<uint8_t> key_bytes = {0x1E, 0x9E};  // 'a' pressed and released
int fail_after_read = 0;      // make the read after this one fail
int truncate_after_read = 0;  // cut the file after this read so the next one comes up short
int32_t truncate_data_length = 0;  // the member data length of the file being cut

long stdout_size() {
  struct stat st;
  return fstat(1, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void record_read(int n, int32_t requested) {
  read_log.requested.push_back(requested);
  read_log.out_size.push_back(stdout_size());
  if (n == key_at_read)
    for (uint8_t b : key_bytes) kbd_feed_scan_code(b);
  if (n == fail_after_read) fault_inject(FAULT_READ, 1);
  if (n == truncate_after_read) {
    // Leave only 100 bytes of what the next read asks for.
    int64_t done = 0;
    for (int32_t r : read_log.requested) done += r;
    struct stat st;
    if (stat(FILE_NAME, &st) == 0)
      (void)truncate(FILE_NAME, st.st_size - (truncate_data_length - done) + 100);
  }
}

void reset_hooks() {
  read_log = {};
  key_at_read = fail_after_read = truncate_after_read = truncate_data_length = 0;
  key_bytes = {0x1E, 0x9E};
}

// Loads the installer file in dir with the keyboard driver installed, as the install sequence
// does; the child reports its reads and the loaded archive on standard error.
ChildResult load_in(const TempDir& dir, const std::vector<uint8_t>& file,
                    void (*before)() = nullptr) {
  EXPECT_TRUE(write_file_bytes(dir / FILE_NAME, file));
  return run_in_child([&] {
    if (chdir(dir.path.c_str()) != 0) _exit(90);
    platform_bind(headless_binding());
    if (!kbd_install()) _exit(91);
    if (before) before();
    load_set_read_hook(record_read);
    InstallArchive a = load_installation_archive(FILE_NAME);
    std::string s = "reads";
    for (int32_t r : read_log.requested) s += " " + std::to_string(r);
    s += "\nbuffer " + std::to_string(a.decode_buffer_size) + (a.decode_buffer ? " present" : " none");
    // The data block must hold the file's bytes behind the directory, all of them.
    size_t data_start = file.size() - static_cast<size_t>(a.data_length);
    bool same = std::memcmp(a.data, file.data() + data_start, static_cast<size_t>(a.data_length)) == 0;
    s += same ? "\ndata same\n" : "\ndata differs\n";
    if (a.decode_buffer) a.decode_buffer[a.decode_buffer_size - 1] = 1;  // the whole block is ours
    fprintf(stderr, "%s", s.c_str());
    archive_release(&a);
  });
}

// One installer whose member data is exactly data_length bytes, split over two stored members.
std::vector<uint8_t> installer_with_data(size_t data_length) {
  InstallerLayout l;
  l.pages = 3;
  l.last_page_bytes = 17;
  size_t first = data_length / 3;
  l.members = {{"first.dat", random_bytes(first, 1), {}, {}},
               {"second.dat", random_bytes(data_length - first, 2), {}, {}}};
  return build_installer(l);
}

TEST(LoadChunkSize, SmallestPowerOfTwoWithAtMost32FullChunks) {
  struct Case {
    int32_t length, chunk;
  } cases[] = {
      {0, 16384},          {1, 16384},          {540671, 16384},     {540672, 32768},
      {1081343, 32768},    {1081344, 65536},    {1349426, 65536},    {2162688, 131072},
      {INT32_MAX, 67108864},
  };
  for (const Case& c : cases) EXPECT_EQ(load_chunk_size(c.length), c.chunk) << c.length;
}

TEST(LoadArchive, BarReadsAndData) {
  struct Case {
    size_t length;
    int marks;
    std::vector<int32_t> reads;  // sizes requested, in order
  };
  auto reads_of = [](int full, int32_t chunk, int32_t last) {
    std::vector<int32_t> r(static_cast<size_t>(full), chunk);
    if (last) r.push_back(last);
    return r;
  };
  const std::vector<Case> cases = {
      {524288, 32, reads_of(32, 16384, 0)},
      {524289, 33, reads_of(32, 16384, 1)},
      {540672, 17, reads_of(16, 32768, 16384)},
      {1349426, 21, reads_of(20, 65536, 38706)},
      {16384, 1, reads_of(1, 16384, 0)},
      {5, 1, reads_of(0, 16384, 5)},
      {0, 0, {}},  // only empty members: an empty bar and no read
  };
  for (const Case& c : cases) {
    reset_hooks();
    TempDir d;
    ChildResult r = load_in(d, installer_with_data(c.length));
    ASSERT_EQ(r.exit_code, 0) << c.length << r.err;
    EXPECT_EQ(r.out, bar(c.marks, c.marks, true)) << c.length;
    std::string reads = "reads";
    for (int32_t n : c.reads) reads += " " + std::to_string(n);
    EXPECT_EQ(r.err, reads + "\nbuffer 0 none\ndata same\n") << c.length;
  }
}

// The empty bar is on standard output before the first read ends, and each dot is flushed
// before the key check that follows its read.
TEST(LoadArchive, BarAndDotsAreFlushedAsTheyAreWritten) {
  reset_hooks();
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / FILE_NAME, installer_with_data(100000)));
  ChildResult r = run_in_child([&] {
    if (chdir(d.path.c_str()) != 0) _exit(90);
    platform_bind(headless_binding());
    if (!kbd_install()) _exit(91);
    load_set_read_hook(record_read);
    InstallArchive a = load_installation_archive(FILE_NAME);
    for (long n : read_log.out_size) fprintf(stderr, "%ld ", n);
    archive_release(&a);
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  long empty = static_cast<long>(bar(7, 0, false).size());
  std::string expected;
  for (long i = 1; i <= 7; ++i) expected += std::to_string(empty + i) + " ";
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(r.out, bar(7, 7, true));
}

TEST(LoadArchive, KeyDuringLoadingAbortsWithCodeZero) {
  struct Case {
    int read;  // the read during which the key arrives
    std::vector<uint8_t> scan;
  } cases[] = {
      {1, {0x1E, 0x9E}},              // a letter
      {9, {0x01, 0x81}},              // Escape
      {17, {0x1C, 0x9C}},             // Enter, during the last read: all data is in, still aborts
      {4, {0xE0, 0x48, 0xE0, 0xC8}},  // an arrow key
      {5, {0x3B, 0xBB}},              // F1
  };
  for (const Case& c : cases) {
    reset_hooks();
    key_at_read = c.read;
    key_bytes = c.scan;
    TempDir d;
    ChildResult r = load_in(d, installer_with_data(540672));
    EXPECT_EQ(r.exit_code, 0) << c.read;
    EXPECT_EQ(r.out, bar(17, c.read, false)) << c.read;
    EXPECT_EQ(r.err, "\nUser abort\n") << c.read;
  }
}

TEST(LoadArchive, ModifierKeysAloneDoNotAbort) {
  const std::vector<std::vector<uint8_t>> presses = {
      {0x2A, 0xAA},  // left Shift
      {0x1D, 0x9D},  // Ctrl
      {0x38, 0xB8},  // Alt
      {0x3A, 0xBA},  // Caps Lock
  };
  for (const auto& scan : presses) {
    reset_hooks();
    key_at_read = 2;
    key_bytes = scan;
    TempDir d;
    ChildResult r = load_in(d, installer_with_data(70000));
    EXPECT_EQ(r.exit_code, 0) << int(scan[0]) << r.err;
    EXPECT_EQ(r.out, bar(5, 5, true)) << int(scan[0]);
  }
}

TEST(LoadArchive, KeysTypedBeforeLoadingAreDiscarded) {
  reset_hooks();
  TempDir d;
  ChildResult r = load_in(d, installer_with_data(70000), [] {
    for (uint8_t b : {0x1E, 0x9E, 0x01, 0x81, 0x1C, 0x9C}) kbd_feed_scan_code(b);
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, bar(5, 5, true));
  EXPECT_NE(r.err.find("data same"), std::string::npos) << r.err;
}

// A read that delivers less than its whole record ends loading below the dots written so far.
TEST(LoadArchive, FailedOrShortReadEndsWithCodeOne) {
  struct Case {
    const char* what;
    int* trigger;
    int after;
    int dots;
  } cases[] = {
      {.what = "read refused", .trigger = &fail_after_read, .after = 3, .dots = 3},
      {.what = "last read refused", .trigger = &fail_after_read, .after = 20, .dots = 20},
      {.what = "file cut short", .trigger = &truncate_after_read, .after = 1, .dots = 1},
      {.what = "file cut before the last read", .trigger = &truncate_after_read, .after = 20,
       .dots = 20},
  };
  for (const Case& c : cases) {
    reset_hooks();
    *c.trigger = c.after;
    truncate_data_length = 1349426;
    TempDir d;
    ChildResult r = load_in(d, installer_with_data(1349426));
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, bar(21, c.dots, false)) << c.what;
    EXPECT_EQ(r.err, "\nError: Could not read installation archive file\n") << c.what;
  }
}

TEST(LoadArchive, DecodeBufferFitsTheLargestCompressedMember) {
  struct Case {
    const char* what;
    std::vector<TestMember> members;
    std::string buffer;
  };
  // A 10-byte stored member that starts like a header; the next member's bytes would complete
  // a valid header with a huge expanded size if the member's own size were ignored.
  std::vector<uint8_t> lure = comp_header(40, 0x7FFFFFF0);
  std::vector<uint8_t> head(lure.begin(), lure.begin() + 10), tail(lure.begin() + 10, lure.end());
  const std::vector<Case> cases = {
      {"all stored",
       {{"a.txt", bytes_of("plain text"), {}, {}}, {"b.bin", random_bytes(5000, 3), {}, {}}},
       "buffer 0 none"},
      {"largest compressed member",
       {{"a.txt", bytes_of("plain"), {}, {}},
        {"big.dat", comp_header(1100, 349474), {}, {}},
        {"small.dat", comp_header(25, 1000), {}, {}},
        {"b.txt", bytes_of("more plain"), {}, {}}},
       "buffer 349474 present"},
      {"headers that fail a test are stored members",
       {{"wrongbits", comp_header(30, 900000, 23), {}, {}},
        {"wrongdist", comp_header(30, 900000, 24, 15), {}, {}},
        {"packed18", comp_header(18, 900000), {}, {}},
        {"negative", comp_header(30, -5), {}, {}},
        {"zero", comp_header(30, 0), {}, {}},
        {"real", comp_header(30, 777), {}, {}}},
       "buffer 777 present"},
      {"a short member is read only within its size",
       {{"real", comp_header(30, 123), {}, {}}, {"head", head, {}, {}}, {"tail", tail, {}, {}}},
       "buffer 123 present"},
      {"only stored, one begins like a header",
       {{"head", head, {}, {}}, {"tail", tail, {}, {}}},
       "buffer 0 none"},
  };
  for (const Case& c : cases) {
    reset_hooks();
    InstallerLayout l;
    l.members = c.members;
    TempDir d;
    ChildResult r = load_in(d, build_installer(l));
    EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
    EXPECT_NE(r.err.find("\n" + c.buffer + "\ndata same\n"), std::string::npos) << c.what << r.err;
  }
}

// An archive whose directory does not fit the file is refused before the bar or any data block.
TEST(LoadArchive, ImpossibleMemberDataIsRefusedBeforeLoading) {
  struct Case {
    const char* what;
    std::function<void(InstallerLayout&)> distort;
  };
  const std::vector<Case> cases = {
      {"directory past the end (negative data length)",
       [](InstallerLayout& l) { l.count_override = 50; }},
      {"member past the data", [](InstallerLayout& l) { l.members[1].size_override = 70000; }},
  };
  for (const Case& c : cases) {
    reset_hooks();
    InstallerLayout l;
    l.members = {{"a.txt", random_bytes(600, 4), {}, {}}, {"b.txt", random_bytes(300, 5), {}, {}}};
    c.distort(l);
    TempDir d;
    ChildResult r = load_in(d, build_installer(l));
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "Error: Invalid installation archive file 'orvne10d.exe'\n") << c.what;
  }
}


// Caps the child's address space at what it maps now plus extra bytes, so that taking more
// memory than that fails (the loader then ends with the out-of-memory message). Under the
// sanitizers, whose shadow memory takes terabytes of address space, nothing is capped and the
// tests check the results alone.
size_t memory_cap_extra = 0;
void cap_memory() {
#ifdef ORV_ASAN
  return;
#endif
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + memory_cap_extra;
  struct rlimit r = {cap, cap};
  if (pages == 0 || setrlimit(RLIMIT_AS, &r) != 0) _exit(92);
}

// A member that claims more output than its stream could produce is corrupt at once, before any
// decode buffer is taken: under a cap of 64 MB more than the child has, a claim of 2 GB ends
// with the corrupt message, not out of memory. The bound is exact at its edge.
TEST(LoadArchive, ClaimBeyondWhatTheStreamCanProduceIsCorruptBeforeAllocating) {
  // A 30-byte packed length is 19 stream bytes: one opening literal, then six matches of 1,025.
  const int32_t bound = 1 + 6 * 1025;
  struct Case {
    const char* what;
    int32_t claim;
    bool corrupt;
  } cases[] = {
      {"2 GB claimed by a 38-byte member", 0x7FFFFFFF, true},
      {"one byte beyond the bound", bound + 1, true},
      {"exactly the bound", bound, false},
  };
  for (const Case& c : cases) {
    reset_hooks();
    memory_cap_extra = size_t{64} << 20;
    InstallerLayout l;
    l.members = {{"a.txt", bytes_of("plain"), {}, {}}, {"bomb.dat", comp_header(30, c.claim), {}, {}}};
    TempDir d;
    std::vector<uint8_t> file = build_installer(l);
    ChildResult r = load_in(d, file, cap_memory);
    if (c.corrupt) {
      EXPECT_EQ(r.exit_code, 1) << c.what;
      EXPECT_EQ(r.out, bar(1, 1, true)) << c.what;
      EXPECT_EQ(r.err, "\nError: Installation archive file is corrupt\n") << c.what;
    } else {
      EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
      EXPECT_NE(r.err.find("buffer " + std::to_string(bound) + " present"), std::string::npos) << c.what;
    }
  }
}

// A real 200 MB member packed into well under a megabyte loads and decodes under a cap of its
// own size plus the member data and 48 MB.
TEST(LoadArchive, LargeRealMemberPackedSmallDecodesUnderAMemoryCap) {
  const size_t size = size_t{200} << 20;
  std::vector<uint8_t> packed;
  uint32_t checksum = 0;
  {
    std::vector<uint8_t> plain(size);
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>("level data "[i % 11] + (i >> 24));
    ASSERT_TRUE(member_compress(plain, COMPRESS_FAST, packed));
    checksum = member_checksum(plain.data(), plain.size());
  }
  ASSERT_LT(packed.size(), size_t{1} << 20);
  reset_hooks();
  memory_cap_extra = size + packed.size() + (size_t{48} << 20);
  InstallerLayout l;
  l.members = {{"level.dat", packed, {}, {}}};
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / FILE_NAME, build_installer(l)));
  ChildResult r = run_in_child([&] {
    if (chdir(d.path.c_str()) != 0) _exit(90);
    platform_bind(headless_binding());
    cap_memory();
    InstallArchive a{};
    if (load_archive(FILE_NAME, LoadProgress{}, &a) != LOAD_OK) _exit(93);
    std::span<uint8_t> out(a.decode_buffer, static_cast<size_t>(a.decode_buffer_size));
    int32_t got = decode_member(out, std::span<const uint8_t>(member_bytes(&a, 0), member_size(&a, 0)));
    fprintf(stderr, "decoded %d checksum %s\n", got,
            got > 0 && member_checksum(out.data(), static_cast<size_t>(got)) == checksum ? "same" : "differs");
    archive_release(&a);
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "decoded " + std::to_string(size) + " checksum same\n");
}

}  // namespace

namespace {
// What the loader told its caller, and when the caller asks it to stop.
struct ProgressLog {
  std::string events;
  int abort_at_chunk = 0;  // 0: never
  int chunks = 0;
};
const LoadProgress RECORDED{
    nullptr,
    [](void* c, int32_t full, bool partial) {
      static_cast<ProgressLog*>(c)->events += "begin " + std::to_string(full) + (partial ? "+" : "") + ";";
    },
    [](void* c) {
      auto* log = static_cast<ProgressLog*>(c);
      ++log->chunks;
      log->events += ".";
    },
    [](void* c) { static_cast<ProgressLog*>(c)->events += ";end"; },
    [](void* c) {
      auto* log = static_cast<ProgressLog*>(c);
      return log->abort_at_chunk != 0 && log->chunks == log->abort_at_chunk;
    },
};
}  // namespace

// The loader itself ends nothing: it reports each outcome to its caller as a result, after
// telling it of every chunk, and leaves nothing allocated when it fails.
TEST(LoadArchive, ReturnsResultsAndReportsProgressToTheCaller) {
  reset_hooks();
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / FILE_NAME, installer_with_data(100000)));
  const std::string path = d / FILE_NAME;
  struct Case {
    const char* what;
    std::string file;
    int abort_at;
    LoadResult result;
    std::string events;
  } cases[] = {
      {.what = "loaded", .file = path, .abort_at = 0, .result = LOAD_OK,
       .events = "begin 6+;.......;end"},
      {.what = "aborted after the third chunk", .file = path, .abort_at = 3,
       .result = LOAD_USER_ABORT, .events = "begin 6+;..."},
      {.what = "missing file", .file = d / "absent.exe", .abort_at = 0, .result = LOAD_CANNOT_OPEN,
       .events = ""},
  };
  for (const Case& c : cases) {
    ProgressLog log;
    log.abort_at_chunk = c.abort_at;
    LoadProgress progress = RECORDED;
    progress.context = &log;
    InstallArchive a{};
    EXPECT_EQ(load_archive(c.file.c_str(), progress, &a), c.result) << c.what;
    EXPECT_EQ(log.events, c.events) << c.what;
    if (c.result == LOAD_OK) {
      EXPECT_EQ(a.data_length, 100000) << c.what;
      archive_release(&a);
    } else {
      EXPECT_EQ(a.data, nullptr) << c.what;
      EXPECT_EQ(a.entries, nullptr) << c.what;
    }
  }
  // A progress record with no steps at all loads the same bytes.
  InstallArchive a{};
  ASSERT_EQ(load_archive(path.c_str(), LoadProgress{}, &a), LOAD_OK);
  EXPECT_EQ(a.data_length, 100000);
  archive_release(&a);
}

namespace {

// Pages of [p, p + n) that are not resident.
size_t pages_not_resident(const uint8_t* p, size_t n) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  size_t len = reinterpret_cast<uintptr_t>(p) + n - start;
  std::vector<unsigned char> v((len + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(start), len, v.data()) != 0) return SIZE_MAX;
  size_t missing = 0;
  for (unsigned char c : v) missing += (c & 1) ? 0 : 1;
  return missing;
}

// The memory the installer works in is committed while loading, the decode buffer included,
// so that a shortage is the out-of-memory message before the screen opens and never a kill in
// the middle of an extraction.
TEST(LoadArchive, DataAndDecodeBufferAreCommittedWhileLoading) {
  struct Case {
    const char* what;
    int32_t claim;
  };
  for (const Case& c : {Case{"buffer below the large-block size", 1 << 20}, Case{"large buffer", 48 << 20}}) {
    SCOPED_TRACE(c.what);
    // The shortest header-only member whose stream could produce the claim.
    int32_t packed = 20;
    while (member_output_bound(comp_header(packed, c.claim)) < c.claim) packed += packed / 2;
    InstallerLayout l;
    l.members = {{"a.dat", random_bytes(200000, 3), {}, {}}, {"big.dat", comp_header(packed, c.claim), {}, {}}};
    TempDir d;
    ASSERT_TRUE(write_file_bytes(d / FILE_NAME, build_installer(l)));
    ChildResult r = run_in_child([&] {
      if (chdir(d.path.c_str()) != 0) _exit(90);
      platform_bind(headless_binding());
      InstallArchive a{};
      if (load_archive(FILE_NAME, LoadProgress{}, &a) != LOAD_OK) _exit(93);
      fprintf(stderr, "buffer %d, not resident: buffer %zu data %zu\n", a.decode_buffer_size,
              pages_not_resident(a.decode_buffer, static_cast<size_t>(a.decode_buffer_size)),
              pages_not_resident(a.data, static_cast<size_t>(a.data_length)));
      archive_release(&a);
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "buffer " + std::to_string(c.claim) + ", not resident: buffer 0 data 0\n");
  }
}

}  // namespace
