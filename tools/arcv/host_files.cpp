// The host file code on POSIX: inputs mapped or read in bounded chunks, outputs written the
// way a careful copy writes them, temporary files removed when a signal ends the program.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/arcv/arcv.h"

namespace {

std::string error_text() { return std::strerror(errno); }

// ---- Temporary files and signals ----

// The one temporary file that may exist at a time, for the signal handler.
char temp_path[PATH_MAX + 32];
volatile sig_atomic_t temp_live = 0;

void on_fatal_signal(int sig) {
  if (temp_live) unlink(temp_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void block_cleanup_signals(sigset_t& old) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &old);
}

// Makes a temporary file beside target, registered for removal on a signal; -1 on failure.
int make_temp(const std::string& target, std::string& err) {
  std::string pattern = target + ".arcv-XXXXXX";
  if (pattern.size() >= sizeof temp_path) {
    err = "path too long";
    return -1;
  }
  sigset_t old;
  block_cleanup_signals(old);
  std::memcpy(temp_path, pattern.c_str(), pattern.size() + 1);
  int fd = mkostemp(temp_path, O_CLOEXEC);
  if (fd >= 0) temp_live = 1;
  else err = error_text();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return fd;
}

// Renames the temporary file over target (or removes it when !keep) and forgets it.
bool finish_temp(const std::string& target, bool keep, std::string& err) {
  sigset_t old;
  block_cleanup_signals(old);
  bool ok = true;
  if (keep && rename(temp_path, target.c_str()) != 0) {
    err = error_text();
    ok = false;
  }
  if (!keep || !ok) unlink(temp_path);
  temp_live = 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, std::min<size_t>(n, size_t{1} << 30));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool write_pieces(int fd, const std::vector<std::span<const uint8_t>>& pieces, std::string& err) {
  for (std::span<const uint8_t> piece : pieces)
    if (!write_all(fd, piece.data(), piece.size())) {
      err = error_text();
      return false;
    }
  return true;
}

mode_t creation_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes into something that is there already and is not a plain file: a device or a FIFO.
bool write_in_place(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                    std::string& err) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = error_text();
    return false;
  }
  bool ok = write_pieces(fd, pieces, err);
  if (close(fd) != 0 && ok && errno != EINTR) {
    err = error_text();
    ok = false;
  }
  return ok;
}

// Writes a new file beside target and renames it into place; old (when given) is the file it
// replaces, whose permissions and owner the new one takes.
bool write_replacing(const std::string& target, const struct stat* old,
                     const std::vector<std::span<const uint8_t>>& pieces, std::string& err) {
  int fd = make_temp(target, err);
  if (fd < 0) return false;
  bool ok = write_pieces(fd, pieces, err);
  if (ok && old) {
    // The owner first: changing it may clear set-id bits that the mode then restores.
    if (fchown(fd, old->st_uid, old->st_gid) != 0) { /* not ours to give away: keep our own */ }
    ok = fchmod(fd, old->st_mode & 07777) == 0;
  } else if (ok) {
    ok = fchmod(fd, creation_mode()) == 0;
  }
  if (!ok && err.empty()) err = error_text();
  if (ok && fsync(fd) != 0) {
    err = error_text();
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    err = error_text();
    ok = false;
  }
  return finish_temp(target, ok, err) && ok;
}

}  // namespace

// ---- Inputs ----

InputBytes::InputBytes(InputBytes&& o) noexcept { *this = std::move(o); }

InputBytes& InputBytes::operator=(InputBytes&& o) noexcept {
  if (this == &o) return *this;
  if (map) munmap(map, map_size);
  buffer = std::move(o.buffer);
  map = o.map;
  map_size = o.map_size;
  bytes = map ? o.bytes : std::span<const uint8_t>(buffer);
  o.map = nullptr;
  o.map_size = 0;
  o.bytes = {};
  return *this;
}

InputBytes::~InputBytes() {
  if (map) munmap(map, map_size);
}

bool read_input(const std::string& path, uint64_t limit, const char* too_large, InputBytes& in,
                std::string& err, InputCheck check) {
  in = InputBytes();
  int fd = STDIN_FILENO;
  if (path != "-") {
    do {
      fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      err = error_text();
      return false;
    }
  }
  auto done = [&](bool ok) {
    if (fd != STDIN_FILENO) close(fd);
    return ok;
  };
  // A file's size is known; a stream is only known to go on past the limit.
  auto over = [&](uint64_t size, bool exact) {
    err = (exact ? std::to_string(size) : "more than " + std::to_string(limit)) + " bytes, " + too_large;
    return done(false);
  };
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = error_text();
    return done(false);
  }
  if (S_ISDIR(st.st_mode)) {
    err = "is a directory";
    return done(false);
  }
  if (S_ISREG(st.st_mode)) {
    // A regular file is mapped: its pages are read as they are needed and cost no memory of
    // the program's own.
    auto size = static_cast<uint64_t>(st.st_size);
    if (size > SIZE_MAX) return over(size, true);
    if (size > 0) {
      void* m = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (m == MAP_FAILED) {
        err = error_text();
        return done(false);
      }
      in.map = m;
      in.map_size = static_cast<size_t>(size);
      in.bytes = {static_cast<const uint8_t*>(m), static_cast<size_t>(size)};
    }
    if (check && check(in.bytes, limit, err) == INPUT_FAIL) return done(false);
    if (size > limit) return over(size, true);
    return done(true);
  }
  // A pipe, terminal or device: read in chunks, never more than the limit.
  bool settled = !check;
  constexpr size_t CHUNK = size_t{1} << 16;
  for (;;) {
    size_t have = in.buffer.size();
    if (have > limit) return over(have, false);
    in.buffer.resize(have + CHUNK);
    ssize_t n = read(fd, in.buffer.data() + have, CHUNK);
    if (n < 0 && errno == EINTR) {
      in.buffer.resize(have);
      continue;
    }
    if (n < 0) {
      err = error_text();
      return done(false);
    }
    in.buffer.resize(have + static_cast<size_t>(n));
    if (!settled) {
      InputStep step = check(in.buffer, limit, err);
      if (step == INPUT_FAIL) return done(false);
      settled = step == INPUT_DONE;
    }
    if (n == 0) break;
  }
  if (in.buffer.size() > limit) return over(in.buffer.size(), false);
  in.bytes = in.buffer;
  return done(true);
}

// ---- Outputs ----

bool write_output(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                  const OutputRules& rules, std::string& err) {
  if (path == "-") return write_pieces(STDOUT_FILENO, pieces, err);
  std::string target = path;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      err = error_text();
      return false;
    }
    return write_replacing(target, nullptr, pieces, err);
  }
  if (S_ISLNK(st.st_mode) && !rules.replace_links) {
    // Written through to where the link leads; the link itself stays as it is.
    char real[PATH_MAX];
    if (stat(path.c_str(), &st) != 0 || !realpath(path.c_str(), real)) {
      err = "a symbolic link that leads nowhere (" + error_text() + "); not written through";
      return false;
    }
    target = real;
  }
  if (S_ISDIR(st.st_mode)) {
    err = "is a directory";
    return false;
  }
  if (S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    if (!rules.force) {
      err = "already exists; use -f (--force) to overwrite it";
      return false;
    }
    return write_replacing(target, &st, pieces, err);
  }
  if (!rules.replace_links) return write_in_place(target, pieces, err);
  // A link or a special file where a member belongs: replaced, never written to.
  if (!rules.force) {
    err = std::string("already exists as ") + (S_ISLNK(st.st_mode) ? "a symbolic link" : "a special file") +
          "; use -f (--force) to replace it with the member";
    return false;
  }
  return write_replacing(target, nullptr, pieces, err);
}

void remove_temporaries_on_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : CLEANUP_SIGNALS) {
    struct sigaction old;
    // A signal ignored by whoever started the program stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

bool make_dirs(const std::string& dir, std::string& err) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    err = "exists and is not a directory";
    return false;
  }
  size_t cut = dir.find_last_of('/');
  if (cut != std::string::npos && cut > 0 && !make_dirs(dir.substr(0, cut), err)) return false;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    err = error_text();
    return false;
  }
  return true;
}

// ---- What paths name ----

namespace {

void fill_info(const struct stat& st, FileInfo& info) {
  info.kind = S_ISREG(st.st_mode) ? KIND_REGULAR : S_ISDIR(st.st_mode) ? KIND_DIRECTORY : KIND_OTHER;
  info.size = static_cast<uint64_t>(st.st_size);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
}

}  // namespace

bool file_info(const std::string& path, FileInfo& info, std::string& err) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    err = error_text();
    return false;
  }
  fill_info(st, info);
  return true;
}

bool output_identity(const std::string& path, FileInfo& info) {
  struct stat st;
  if (path == "-" ? fstat(STDOUT_FILENO, &st) != 0 : stat(path.c_str(), &st) != 0) return false;
  fill_info(st, info);
  return true;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names, std::string& err) {
  names.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) {
    err = error_text();
    return false;
  }
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return true;
}

std::string join_path(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}
