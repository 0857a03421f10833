#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/member_name.h"
#include "tools/pack/parallel.h"
#include "tools/arcv/arcv.h"

namespace {

constexpr uint64_t PROGRESS_THRESHOLD = 4u << 20;
constexpr size_t NAME_FIELD = ARCHIVE_NAME_BYTES;

struct Source {
  std::string path;
  std::string name;
  uint64_t size = 0;
};

#ifdef _WIN32
constexpr const char* SEPARATORS = "/\\:";  // Windows paths: either separator, or after a drive
#else
constexpr const char* SEPARATORS = "/";
#endif

std::string base_name(const std::string& path) {
  size_t end = path.find_last_not_of(SEPARATORS);
  if (end == std::string::npos) return path;
  size_t start = path.find_last_of(SEPARATORS, end);
  return path.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The file create writes, when it exists already: found among the inputs it is left out.
struct OwnOutput {
  bool known = false;
  FileInfo info;
};

bool is_own_output(const OwnOutput& own, const FileInfo& f) {
  return own.known && f.device == own.info.device && f.inode == own.info.inode;
}

// A file becomes one member named after it; a directory gives its regular files by name.
bool collect(const std::string& input, const OwnOutput& own, std::vector<Source>& out) {
  FileInfo info;
  std::string err;
  if (input == "-") {
    report(input, "standard input cannot be a member: a member needs a file name");
    return false;
  }
  if (!file_info(input, info, err)) {
    report(input, err);
    return false;
  }
  if (info.kind == KIND_REGULAR) {
    if (is_own_output(own, info)) {
      if (arcv_verbosity > 0)
        std::fprintf(stderr, "arcv: %s: the output file itself, left out\n", printable(input).c_str());
      return true;
    }
    out.push_back({input, base_name(input), info.size});
    return true;
  }
  if (info.kind != KIND_DIRECTORY) {
    report(input, "not a regular file or a directory");
    return false;
  }
  std::vector<std::string> names;
  if (!list_directory(input, names, err)) {
    report(input, err);
    return false;
  }
  std::vector<Source> found;
  for (const std::string& name : names) {
    std::string path = join_path(input, name);
    FileInfo fs;
    if (!file_info(path, fs, err)) {
      report(path, err);
      return false;
    }
    if (fs.kind == KIND_DIRECTORY) {
      // The archive has one level of names: the installer could not create the folder.
      report(path, "a folder inside the product folder; an installer file holds no folders, so a "
                   "product with one cannot be installed (move its files up, or pack it as a product of its own)");
      return false;
    }
    if (fs.kind != KIND_REGULAR) {
      if (arcv_verbosity > 0) std::fprintf(stderr, "arcv: %s: not a regular file, left out\n", printable(path).c_str());
    } else if (is_own_output(own, fs)) {
      if (arcv_verbosity > 0)
        std::fprintf(stderr, "arcv: %s: the output file itself, left out\n", printable(path).c_str());
    } else
      found.push_back({path, name, fs.size});
  }
  std::sort(found.begin(), found.end(),
            [](const Source& a, const Source& b) { return a.name < b.name; });
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

std::string folded(const std::string& name) {
  std::string f = name;
  for (char& c : f)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return f;
}

// Every name must fit the 12-byte field, stay inside the install directory, name no device,
// and be unique; unless long names are allowed it must also be one DOS can create, unique
// whatever its case as DOS sees it.
bool names_are_valid(const std::vector<Source>& sources, bool long_names) {
  bool ok = true;
  std::map<std::string, const Source*> seen;
  for (const Source& s : sources) {
    const char* n = s.name.c_str();
    if (s.name.size() > NAME_FIELD) {
      report(s.path, "member name '" + s.name + "' is longer than 12 bytes");
      ok = false;
    } else if (member_name_is_device(n, s.name.size())) {
      report(s.path, "member name '" + s.name +
                         "' is a device on DOS and Windows (CON, PRN, AUX, NUL, COMn, LPTn, or the device of "
                         "a DOS driver such as EMMXXXX0, XMSXXXX0, CONFIG$, MSCD001)");
      ok = false;
    } else if (!member_name_is_plain(n, s.name.size())) {
      report(s.path, "member name '" + s.name + "' is not a plain file name");
      ok = false;
    } else if (!long_names && !member_name_fits_dos(n, s.name.size())) {
      report(s.path, "member name '" + s.name +
                         "' cannot be created on DOS (8 + 3 characters, no blanks or + , ; = [ ] "
                         "and the like); --long-names allows it for products that never meet DOS");
      ok = false;
    } else if (auto [it, fresh] = seen.emplace(long_names ? s.name : folded(s.name), &s); !fresh) {
      report(s.path, "member name '" + s.name + "' is already taken by " + it->second->path +
                         (long_names ? "" : " (DOS does not tell upper from lower case)"));
      ok = false;
    }
  }
  return ok;
}

bool load_stub(const std::string& path, std::vector<uint8_t>& stub) {
  if (path.empty()) {
    stub = builtin_dos_stub();
    return true;
  }
  std::string err;
  InputBytes in;
  // The page fields cannot declare more than 65535 pages and 65535 bytes.
  if (!read_input(path, 65535ull * 512 + 65535, "more than an MZ header can place an archive behind",
                  in, err)) {
    report(path, err);
    return false;
  }
  stub.assign(in.bytes.begin(), in.bytes.end());
  if (stub.size() < 28 || !mz_signature_ok(stub.data())) {
    report(path, "not an MZ executable");
    return false;
  }
  int64_t at = mz_archive_start(stub.data());
  if (mz_is_windows_program(stub)) {
    // The Windows loader reads only the signature and the PE header's offset, so the page
    // fields can declare the whole program: the archive then follows it directly.
    at = static_cast<int64_t>(stub.size());
    if (!mz_set_archive_offset(stub, at)) {
      report(path, "a Windows program of " + std::to_string(stub.size()) +
                       " bytes, more than the MZ page fields can place an archive behind");
      return false;
    }
  }
  if (at < static_cast<int64_t>(stub.size())) {
    report(path, std::to_string(stub.size()) + " bytes, more than the " + std::to_string(at) +
                     " that its header declares (pages x 512 + bytes in the last page)");
    return false;
  }
  stub.resize(static_cast<size_t>(at), 0);
  return true;
}

// The member bytes for one file: compressed when that makes it smaller, else stored (stored
// is left true and out empty: the file's own bytes are the member). Bytes that could be taken
// for a compressed member are never stored, whatever the level. Returns "" or what went wrong.
std::string encode(std::span<const uint8_t> raw, int level, std::vector<uint8_t>& out, bool& stored,
                   int threads) {
  bool must_encode = member_expanded_size(raw) > 0 || resembles_damaged_header(raw, nullptr);
  bool packed = false;
  CompressOptions options;
  options.threads = threads;
  options.run = run_jobs_guarded;
  if (level != 0 && member_compress(raw, static_cast<CompressLevel>(level), out, options))
    packed = must_encode || out.size() < raw.size();
  if (out_of_memory) return "out of memory";
  if (!packed && must_encode) packed = member_literals(raw, out);
  stored = !packed;
  if (stored) {
    out.clear();
    out.shrink_to_fit();
    return "";
  }
  // A compressed member must give back the file exactly before it goes into an installer.
  std::vector<uint8_t> check;
  std::string problem = decode_checked(out, check);
  if (problem.empty() && !std::equal(check.begin(), check.end(), raw.begin(), raw.end()))
    problem = "decodes to different bytes";
  if (!problem.empty()) return "internal error: the compressed member fails its check (" + problem + ")";
  return "";
}

// Reads and encodes one member; "" or the cause of the failure.
std::string make_member(const Source& s, int level, InputBytes& input, std::vector<uint8_t>& member,
                        bool& stored, int threads) {
  std::string err;
  try {
    if (!read_input(s.path, INT32_MAX, "too large for an archive member (2 GiB or more)", input, err))
      return err;
    return encode(input.bytes, level, member, stored, threads);
  } catch (const std::bad_alloc&) {
    member.clear();
    return "out of memory";
  }
}

// Members are made on several threads; the calling thread keeps the progress bar going.
struct Workload {
  const std::vector<Source>* sources;
  int level;
  int member_threads;  // threads each member's match search may use
  std::vector<InputBytes> inputs;
  std::vector<std::vector<uint8_t>> members;  // compressed members (empty when stored)
  std::vector<char> stored;                   // the input's own bytes are the member
  std::vector<std::string> errors;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<size_t> finished{0};
  std::atomic<size_t> last_started{0};
  std::mutex lock;
  std::condition_variable changed;
};

void work(Workload& w) {
  for (;;) {
    size_t i = w.next.fetch_add(1);
    if (i >= w.sources->size()) return;
    w.last_started = i;
    const Source& s = (*w.sources)[i];
    bool stored = false;
    w.errors[i] = make_member(s, w.level, w.inputs[i], w.members[i], stored, w.member_threads);
    w.stored[i] = stored;
    w.bytes_done += s.size;
    {
      std::lock_guard<std::mutex> g(w.lock);
      ++w.finished;
    }
    w.changed.notify_one();
  }
}

}  // namespace

std::atomic<bool> out_of_memory{false};

namespace {

struct GuardedJob {
  void (*job)(void*, int64_t);
  void* context;
};

void guarded(void* context, int64_t k) {
  auto* g = static_cast<GuardedJob*>(context);
  try {
    g->job(g->context, k);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
}

}  // namespace

void run_jobs_guarded(int64_t count, int threads, void (*job)(void* context, int64_t k), void* context) {
  GuardedJob g{job, context};
  parallel_for(count, threads, guarded, &g);
}

static std::string percent_of(uint64_t part, uint64_t whole) {
  if (whole == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return buf;
}

int run_create(const CreateOptions& opt) {
  std::vector<Source> sources;
  OwnOutput own;
  own.known = output_identity(opt.output, own.info) && own.info.kind == KIND_REGULAR;
  for (const std::string& input : opt.inputs)
    if (!collect(input, own, sources)) return EXIT_BAD;

  if (sources.empty()) {
    report(opt.output, "no files to put into the archive");
    return EXIT_BAD;
  }
  if (!names_are_valid(sources, opt.long_names)) return EXIT_BAD;
  std::vector<uint8_t> stub;
  if (!load_stub(opt.stub_path, stub)) return EXIT_BAD;
  if (opt.long_names && stub_is_dos_installer(stub)) {
    // DOS cuts every name to 8 + 3: two long names could become one file.
    report(opt.stub_path.empty() ? "--long-names" : opt.stub_path,
           std::string(opt.stub_path.empty() ? "the built-in stub" : "this stub") +
               " is the DOS installer, and DOS cuts long names to 8 + 3 characters, so that two members "
               "can become one file; a product with long names needs a stub that is not for DOS (--stub FILE)");
    return EXIT_USAGE;
  }
  if (!opt.product_path.empty()) {
    std::vector<uint8_t> body;
    std::string file_name, err;
    if (!product_load(opt.product_path, opt.long_names, body, file_name)) return EXIT_BAD;
    // The DOS and Windows installers open their file by the description's name.
    if (opt.output != "-" && arcv_verbosity > 0 && folded(base_name(opt.output)) != folded(file_name))
      std::fprintf(stderr, "arcv: %s: note: the installer opens its file as '%s'; ship it under that name\n",
                   printable(opt.output).c_str(), printable(file_name).c_str());
    if (!product_attach(stub, body, file_name, err)) {
      report(opt.stub_path.empty() ? opt.output : opt.stub_path, err);
      return EXIT_BAD;
    }
  }
  // Refused before any work is done; write_output checks again when it writes.
  if (own.known && !opt.force && opt.output != "-") {
    report(opt.output, "already exists; use -f (--force) to overwrite it");
    return EXIT_BAD;
  }

  const int64_t directory_end = archive_data_base(static_cast<int64_t>(sources.size()));
  uint64_t total = 0;
  for (const Source& s : sources) total += s.size;
  Progress progress;
  progress_begin(progress, total, PROGRESS_THRESHOLD);

  Workload w;
  w.sources = &sources;
  w.level = opt.level;
  w.inputs.resize(sources.size());
  w.members.resize(sources.size());
  w.stored.resize(sources.size());
  w.errors.resize(sources.size());
  const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  size_t threads = std::min(cores, sources.size());
  // Fewer members than cores: the large members' searches share out the rest.
  w.member_threads = static_cast<int>(cores / threads);
  std::vector<std::thread> pool;
  // A thread that cannot be started (no memory left for its stack) leaves the work to the others,
  // or to this thread when none started.
  for (size_t t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(work, std::ref(w));
    } catch (const std::system_error&) {
      break;
    }
  }
  if (pool.empty()) work(w);
  {
    std::unique_lock<std::mutex> g(w.lock);
    while (w.finished < sources.size()) {
      w.changed.wait_for(g, std::chrono::milliseconds(100));
      progress_update(progress, w.bytes_done, sources[w.last_started].name);
    }
  }
  for (std::thread& t : pool) t.join();
  progress_end(progress);
  // Packed from inputs that changed meanwhile, the members would not be the files.
  end_if_inputs_changed();

  bool failed = false;
  int64_t end = directory_end;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!w.errors[i].empty()) {
      report(sources[i].path, w.errors[i]);
      failed = true;
    }
  }
  if (failed) return EXIT_BAD;
  // A member is either its compressed bytes or, stored, the input file's own mapped bytes.
  std::vector<std::span<const uint8_t>> members;
  for (size_t i = 0; i < sources.size(); ++i) {
    members.push_back(w.stored[i] ? w.inputs[i].bytes : std::span<const uint8_t>(w.members[i]));
    end += static_cast<int64_t>(members.back().size());
  }
  if (end > INT32_MAX) {
    report(opt.output, "the archive would reach 2 GiB, more than its offsets can address");
    return EXIT_BAD;
  }

  std::vector<uint8_t> head(static_cast<size_t>(directory_end));
  archive_header_put(head.data(), static_cast<uint32_t>(sources.size()));
  int64_t offset = directory_end;
  for (size_t i = 0; i < sources.size(); ++i) {
    archive_entry_put(head.data() + archive_data_base(static_cast<int64_t>(i)), sources[i].name.data(),
                      sources[i].name.size(), static_cast<uint32_t>(members[i].size()),
                      static_cast<uint32_t>(offset));
    offset += static_cast<int64_t>(members[i].size());
  }

  std::vector<std::span<const uint8_t>> pieces = {stub, head};
  for (const auto& m : members) pieces.emplace_back(m);
  std::string err;
  OutputRules rules;
  rules.force = opt.force;
  if (!write_output(opt.output, pieces, rules, err)) {
    report(opt.output, err);
    return EXIT_BAD;
  }
  uint64_t packed = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    packed += members[i].size();
    verbose_line(printable(sources[i].name) + ": " + human_size(sources[i].size) +
                 (w.stored[i] ? ", stored" : ", compressed to " + human_size(members[i].size())));
  }
  summary(printable(opt.output) + ": " + std::to_string(sources.size()) +
          (sources.size() == 1 ? " member, " : " members, ") + human_size(total) + " packed into " +
          human_size(packed) + " (" + percent_of(packed, total) + ")");
  return EXIT_OK;
}
