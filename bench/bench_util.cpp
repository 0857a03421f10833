/*
 * Times steps, runs child processes, moves files in and out of memory and prints results as
 * Markdown tables. Times come from a monotonic clock, and the lists of round times are reduced to
 * a minimum, median and maximum. A child is forked directly until launcher_start has set the two
 * pipe ends; after that each request goes to the helper process and the result comes back as raw
 * bytes. Those pipe ends are shared by later calls, and the helper is best started before large
 * data is loaded, since it is a fork of this process.
 */
#include "bench/bench_util.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the mask cannot be read the answer is one core, so callers can use the result as a thread
  // count without a zero test.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<double> best_of_rounds(int rounds, const std::vector<std::function<void()>>& steps) {
  // The 1e300 start value comes back unchanged when rounds is zero or less.
  std::vector<double> best(steps.size(), 1e300);
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < steps.size(); ++i) {
      double t0 = now_seconds();
      steps[i]();
      best[i] = std::min(best[i], now_seconds() - t0);
    }
  }
  return best;
}

std::vector<std::vector<double>> times_of_rounds(int rounds, const std::vector<std::function<void()>>& steps) {
  std::vector<std::vector<double>> t(steps.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < steps.size(); ++i) {
      double t0 = now_seconds();
      steps[i]();
      t[i].push_back(now_seconds() - t0);
    }
  return t;
}

Spread spread_of(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  // With 5 sorted values m is 2 and the median is v[2]; with 4 it is the mean of v[1] and v[2].
  const size_t m = v.size() / 2;
  s.median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  return s;
}

Spread ratio_spread(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  // A round where b took no measurable time gives 0 in place of a division by zero, and that 0
  // still counts in the spread. Rounds beyond the shorter list are dropped.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return spread_of(r);
}

std::string ratio_range(const Spread& s) { return fmt("%.2fx (%.2f-%.2f)", s.median, s.min, s.max); }

std::vector<std::pair<size_t, size_t>> tar_file_extents(const std::vector<uint8_t>& tar) {
  std::vector<std::pair<size_t, size_t>> files;
  size_t at = 0;
  while (at + 512 <= tar.size()) {
    const uint8_t* h = tar.data() + at;
    // A header starts with the entry's name, so a leading zero byte marks the closing zero blocks.
    if (h[0] == 0) break;
    uint64_t size = 0;
    // The size is octal text at bytes 124 to 135, ended by the first byte that is no octal digit:
    // "00000001000" gives 512.
    for (int k = 124; k < 136 && h[k] >= '0' && h[k] <= '7'; ++k) size = size * 8 + static_cast<uint64_t>(h[k] - '0');
    at += 512;
    // The loop condition keeps at within the archive, so the subtraction cannot wrap. Contents
    // running past the end stop the scan.
    if (size > tar.size() - at) break;
    const char type = static_cast<char>(h[156]);
    if ((type == '0' || type == 0) && size > 0) files.emplace_back(at, static_cast<size_t>(size));
    // Contents are padded to whole 512-byte blocks: 513 bytes take 1024, and 512 take 512.
    at += static_cast<size_t>((size + 511) / 512 * 512);
  }
  return files;
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == out.size();
}

bool write_whole_file(const std::string& path, const uint8_t* bytes, size_t len) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  size_t put = 0;
  while (put < len) {
    ssize_t n = write(fd, bytes + put, len - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  // close runs first, so the descriptor is released even after a short write. Its result counts
  // because some file systems report a failed write only there.
  return close(fd) == 0 && put == len;
}

namespace {
int remove_one(const char* path, const struct stat*, int, struct FTW*) { return remove(path) == 0 ? 0 : -1; }
}  // namespace

bool remove_tree(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link still counts as present. A path that is
  // already gone is a success.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // FTW_DEPTH visits a directory after its contents, as remove needs it empty; FTW_PHYS keeps the
  // walk from following links out of the tree. The lstat below gives the verdict, not this call's
  // result.
  nftw(path.c_str(), remove_one, 64, FTW_DEPTH | FTW_PHYS);
  return lstat(path.c_str(), &st) != 0;
}

bool make_dirs(const std::string& path) {
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    // "/a/b" makes "/a" and then "/a/b"; i > 0 skips the leading slash, which would give an empty
    // name.
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string full = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

int launcher_in = -1, launcher_out = -1;  // our ends: requests out, results in

bool read_all(int fd, void* buf, size_t len) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of file: the other side closed its end before len bytes came.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}
bool write_all(int fd, const void* buf, size_t len) {
  auto* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

ChildRun run_child_here(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::string& stdout_path, const std::string& stderr_path);

// A request is its strings, each NUL-terminated: cwd, stdout, stderr, then the arguments.
[[noreturn]] void launcher_loop(int requests, int results) {
  for (;;) {
    uint32_t len = 0;
    // The read fails once the benchmark closes its end or exits, which ends the helper. _exit
    // leaves alone the stdio buffers copied by fork, so buffered output is not written twice.
    if (!read_all(requests, &len, sizeof len)) _exit(0);
    std::string payload(len, '\0');
    if (!read_all(requests, payload.data(), len)) _exit(0);
    std::vector<std::string> fields;
    for (size_t at = 0; at < payload.size();) {
      size_t end = payload.find('\0', at);
      fields.push_back(payload.substr(at, end - at));
      at = end + 1;
    }
    ChildRun r;
    // A fourth field is the program name. Without one the default, failed ChildRun is still sent,
    // because the caller waits for exactly one reply per request.
    if (fields.size() > 3)
      r = run_child_here(std::vector<std::string>(fields.begin() + 3, fields.end()), fields[0], fields[1], fields[2]);
    if (!write_all(results, &r, sizeof r)) _exit(0);
  }
}

}  // namespace

bool launcher_start() {
  int req[2], res[2];
  if (pipe(req) != 0) return false;
  if (pipe(res) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // If the helper kept this write end open, its own read of requests would never see end of
    // file.
    close(req[1]);
    close(res[0]);
    launcher_loop(req[0], res[1]);
  }
  close(req[0]);
  close(res[1]);
  launcher_out = req[1];
  launcher_in = res[0];
  return true;
}

ChildRun run_child(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& stdout_path, const std::string& stderr_path) {
  if (launcher_out < 0) return run_child_here(argv, cwd, stdout_path, stderr_path);
  std::string payload;
  // The order must match launcher_loop: three paths, then the arguments. An empty path still sends
  // its NUL and so keeps its place.
  for (const std::string* s : {&cwd, &stdout_path, &stderr_path}) payload += *s + '\0';
  for (const auto& a : argv) payload += a + '\0';
  uint32_t len = static_cast<uint32_t>(payload.size());
  ChildRun r;
  if (!write_all(launcher_out, &len, sizeof len) || !write_all(launcher_out, payload.data(), len) ||
      !read_all(launcher_in, &r, sizeof r))
    return ChildRun{};
  return r;
}

namespace {
ChildRun run_child_here(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::string& stdout_path, const std::string& stderr_path) {
  ChildRun r;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execvp needs the closing null. The pointers borrow from argv's strings, which stay alive
  // through the fork.
  args.push_back(nullptr);
  double t0 = now_seconds();
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    // 126 reports a failed set-up and 127 a failed exec, as shells do.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    if (!stderr_path.empty()) {
      int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0) _exit(126);
      dup2(err, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // wait4 reaps this one child and gives its own resource usage; a signal that interrupts the wait
  // only repeats it.
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  r.seconds = now_seconds() - t0;
  r.peak_rss_kb = ru.ru_maxrss;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = -WTERMSIG(status);
  r.ok = r.exit_code == 0;
  return r;
}
}  // namespace

ChildRun run_shell(const std::string& command, const std::string& cwd) {
  return run_child({"/bin/sh", "-c", command}, cwd);
}

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no NUL; the buffer's last byte was held back for it.
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

void print_table(const Table& t) {
  size_t cols = t.header.size();
  std::vector<size_t> width(cols, 0);
  for (size_t c = 0; c < cols; ++c) width[c] = t.header[c].size();
  for (const auto& row : t.rows)
    for (size_t c = 0; c < cols && c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s = "|";
    for (size_t c = 0; c < cols; ++c) {
      std::string cell = c < cells.size() ? cells[c] : "";
      // The widths cover the header and every row, so the padding count cannot go below zero. Rows
      // shorter than the header get blank cells.
      s += " " + cell + std::string(width[c] - cell.size(), ' ') + " |";
    }
    std::printf("%s\n", s.c_str());
  };
  std::printf("\n### %s\n\n", t.title.c_str());
  line(t.header);
  std::string sep = "|";
  for (size_t c = 0; c < cols; ++c) sep += std::string(width[c] + 2, '-') + "|";
  std::printf("%s\n", sep.c_str());
  for (const auto& row : t.rows) line(row);
  if (!t.notes.empty()) std::printf("\n");
  for (const auto& n : t.notes) std::printf("%s\n", n.c_str());
  std::fflush(stdout);
}

std::string fmt(const char* f, ...) {
  // Measured first, so that long notes are never cut.
  va_list ap;
  va_start(ap, f);
  va_list again;
  // The measuring call uses up ap, so the writing call needs its own copy.
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, f, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(out.data(), out.size() + 1, f, again);
  va_end(again);
  return out;
}

std::string mb(double bytes) { return fmt("%.1f", bytes / 1e6); }
std::string ratio(double x) { return fmt("%.2fx", x); }
std::string percent(double fraction) { return fmt("%.1f%%", fraction * 100.0); }
std::string yes_no(bool met) { return met ? "met" : "MISSED"; }

}  // namespace bench
