#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "archive/format.h"
#include "platform/parallel.h"
#include "tools/arcv/arcv.h"

namespace {

constexpr uint64_t PROGRESS_THRESHOLD = 4u << 20;
constexpr size_t NAME_FIELD = ARCHIVE_NAME_BYTES;

struct Source {
  std::string path;
  std::string name;
  uint64_t size = 0;
};

std::string base_name(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path;
  size_t start = path.find_last_of('/', end);
  return path.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A file becomes one member named after it; a directory gives its regular files by name.
bool collect(const std::string& input, std::vector<Source>& out) {
  struct stat st;
  if (stat(input.c_str(), &st) != 0) {
    report(input, std::strerror(errno));
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    out.push_back({input, base_name(input), static_cast<uint64_t>(st.st_size)});
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    report(input, "not a regular file or a directory");
    return false;
  }
  DIR* d = opendir(input.c_str());
  if (!d) {
    report(input, std::strerror(errno));
    return false;
  }
  std::vector<Source> found;
  std::string dir = input.back() == '/' ? input : input + "/";
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat fs;
    std::string path = dir + name;
    if (stat(path.c_str(), &fs) != 0) {
      report(path, std::strerror(errno));
      closedir(d);
      return false;
    }
    if (S_ISREG(fs.st_mode))
      found.push_back({path, name, static_cast<uint64_t>(fs.st_size)});
    else
      std::fprintf(stderr, "arcv: %s: not a regular file, left out\n", path.c_str());
  }
  closedir(d);
  std::sort(found.begin(), found.end(),
            [](const Source& a, const Source& b) { return a.name < b.name; });
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

// Every name must fit the 12-byte field, stay inside the install directory and be unique.
bool names_are_valid(const std::vector<Source>& sources) {
  bool ok = true;
  std::map<std::string, const Source*> seen;
  for (const Source& s : sources) {
    if (s.name.size() > NAME_FIELD) {
      report(s.path, "member name '" + s.name + "' is longer than 12 bytes");
      ok = false;
    } else if (!member_name_is_plain(s.name.c_str(), s.name.size())) {
      report(s.path, "member name '" + s.name + "' is not a plain file name");
      ok = false;
    } else if (auto [it, fresh] = seen.emplace(s.name, &s); !fresh) {
      report(s.path, "member name '" + s.name + "' is already taken by " + it->second->path);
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
  if (!read_whole_file(path, stub, err)) {
    report(path, err);
    return false;
  }
  if (stub.size() < 28 || !mz_signature_ok(stub.data())) {
    report(path, "not an MZ executable");
    return false;
  }
  int64_t at = mz_archive_start(stub.data());
  if (at < static_cast<int64_t>(stub.size())) {
    report(path, std::to_string(stub.size()) + " bytes, more than the " + std::to_string(at) +
                     " that its header declares (pages x 512 + bytes in the last page)");
    return false;
  }
  stub.resize(static_cast<size_t>(at), 0);
  return true;
}

// The member bytes for one file: compressed when that makes it smaller, else stored. Bytes
// that could be taken for a compressed member are never stored, whatever the level. Returns
// "" or what went wrong.
std::string encode(const std::vector<uint8_t>& raw, int level, std::vector<uint8_t>& out, int threads) {
  bool must_encode = member_expanded_size(raw) > 0 || resembles_damaged_header(raw, nullptr);
  bool packed = false;
  CompressOptions options;
  options.threads = threads;
  options.run = parallel_for;
  if (level != 0 && member_compress(raw, static_cast<CompressLevel>(level), out, options))
    packed = must_encode || out.size() < raw.size();
  if (!packed && must_encode) packed = member_literals(raw, out);
  if (!packed) {
    out = raw;
    return "";
  }
  // A compressed member must give back the file exactly before it goes into an installer.
  std::vector<uint8_t> check;
  std::string problem = decode_checked(out, check);
  if (problem.empty() && check != raw) problem = "decodes to different bytes";
  if (!problem.empty()) return "internal error: the compressed member fails its check (" + problem + ")";
  return "";
}

// Reads and encodes one member; "" or the cause of the failure.
std::string make_member(const Source& s, int level, std::vector<uint8_t>& member, int threads) {
  std::vector<uint8_t> raw;
  std::string err;
  if (!read_whole_file(s.path, raw, err)) return err;
  if (raw.size() > static_cast<size_t>(INT32_MAX)) return "too large for an archive member (2 GiB or more)";
  return encode(raw, level, member, threads);
}

// Members are made on several threads; the calling thread keeps the progress bar going.
struct Workload {
  const std::vector<Source>* sources;
  int level;
  int member_threads;  // threads each member's match search may use
  std::vector<std::vector<uint8_t>> members;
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
    w.errors[i] = make_member(s, w.level, w.members[i], w.member_threads);
    w.bytes_done += s.size;
    {
      std::lock_guard<std::mutex> g(w.lock);
      ++w.finished;
    }
    w.changed.notify_one();
  }
}

}  // namespace

int run_create(const CreateOptions& opt) {
  std::vector<Source> sources;
  for (const std::string& input : opt.inputs)
    if (!collect(input, sources)) return EXIT_BAD;
  if (sources.empty()) {
    report(opt.output, "no files to put into the archive");
    return EXIT_BAD;
  }
  if (!names_are_valid(sources)) return EXIT_BAD;
  std::vector<uint8_t> stub;
  if (!load_stub(opt.stub_path, stub)) return EXIT_BAD;

  const int64_t directory_end = archive_data_base(static_cast<int64_t>(sources.size()));
  uint64_t total = 0;
  for (const Source& s : sources) total += s.size;
  Progress progress;
  progress_begin(progress, total, PROGRESS_THRESHOLD);

  Workload w;
  w.sources = &sources;
  w.level = opt.level;
  w.members.resize(sources.size());
  w.errors.resize(sources.size());
  const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  size_t threads = std::min(cores, sources.size());
  // Fewer members than cores: the large members' searches share out the rest.
  w.member_threads = static_cast<int>(cores / threads);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(work, std::ref(w));
  {
    std::unique_lock<std::mutex> g(w.lock);
    while (w.finished < sources.size()) {
      w.changed.wait_for(g, std::chrono::milliseconds(100));
      progress_update(progress, w.bytes_done, sources[w.last_started].name);
    }
  }
  for (std::thread& t : pool) t.join();
  progress_end(progress);

  bool failed = false;
  int64_t end = directory_end;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!w.errors[i].empty()) {
      report(sources[i].path, w.errors[i]);
      failed = true;
    }
    end += static_cast<int64_t>(w.members[i].size());
  }
  if (failed) return EXIT_BAD;
  if (end > INT32_MAX) {
    report(opt.output, "the archive would reach 2 GiB, more than its offsets can address");
    return EXIT_BAD;
  }
  const auto& members = w.members;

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
  if (!write_file_atomic(opt.output, pieces, err)) {
    report(opt.output, err);
    return EXIT_BAD;
  }
  return EXIT_OK;
}
