// The host file code on POSIX: inputs mapped or read in bounded chunks, outputs written the
// way a careful copy writes them, temporary files removed when a signal ends the program.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/arcv/arcv.h"

namespace {

std::string error_text() { return std::strerror(errno); }

// ---- Temporary files and signals ----

// The one temporary file beside an output that may exist at a time, for the signal handler.
char temp_path[PATH_MAX + 32];
volatile sig_atomic_t temp_live = 0;
// The private folder of an output batch: its files are named 0, 1, ... up to stage_count.
char stage_path[PATH_MAX + 32];
volatile sig_atomic_t stage_fd = -1;
std::atomic<uint64_t> stage_count{0};

// Mapped inputs, for a fault on one that shrank while it was read. Entries are never freed,
// only reused, so that the handler can walk the list at any moment.
struct MappedInput {
  std::atomic<int> state{0};  // 0 free, 1 live, 2 being filled
  const uint8_t* start = nullptr;
  size_t size = 0;
  char* message = nullptr;  // "arcv: PATH: changed while it was read\n", PATH escaped
  size_t message_size = 0;
  // The file behind the mapping and what it was when mapped: a file cut short within the
  // mapping's last page reads as zeros there instead of faulting, so the file itself is asked,
  // by its path (a copy of standard input is kept open instead: it has none).
  char* path = nullptr;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  MappedInput* next = nullptr;
};
std::atomic<MappedInput*> mapped_inputs{nullptr};

struct timespec modified(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

void note_mapping(const void* start, size_t size, const std::string& path, const struct stat& st) {
  MappedInput* m = mapped_inputs.load();
  for (; m; m = m->next) {
    int free_state = 0;
    if (m->state.compare_exchange_strong(free_state, 2)) break;
  }
  if (!m) {
    m = new MappedInput;
    m->state = 2;
    m->next = mapped_inputs.load();
    while (!mapped_inputs.compare_exchange_weak(m->next, m)) {}
  }
  std::string text = "arcv: " + printable(path) + ": changed while it was read\n";
  std::free(m->message);
  m->message = static_cast<char*>(std::malloc(text.size()));
  m->message_size = m->message ? text.size() : 0;
  if (m->message) std::memcpy(m->message, text.data(), text.size());
  m->start = static_cast<const uint8_t*>(start);
  m->size = size;
  std::free(m->path);
  m->path = path == "-" ? nullptr : strdup(path.c_str());
  m->fd = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
  m->dev = st.st_dev;
  m->ino = st.st_ino;
  m->mtime = modified(st);
  m->state.store(1, std::memory_order_release);
}

void forget_mapping(const void* start) {
  for (MappedInput* m = mapped_inputs.load(); m; m = m->next)
    if (m->state.load(std::memory_order_acquire) == 1 && m->start == start) {
      if (m->fd >= 0) close(m->fd);
      m->fd = -1;
      m->state.store(0, std::memory_order_release);
      return;
    }
}

// A live mapping whose file is no longer what was mapped (another size, or written since).
const MappedInput* changed_input() {
  for (MappedInput* m = mapped_inputs.load(); m; m = m->next) {
    if (m->state.load(std::memory_order_acquire) != 1) continue;
    // A name that no longer leads to the mapped file (renamed over, say) leaves it untouched.
    struct stat st;
    int asked = m->fd >= 0 ? fstat(m->fd, &st) : m->path ? stat(m->path, &st) : -1;
    if (asked != 0 || st.st_dev != m->dev || st.st_ino != m->ino) continue;
    struct timespec t = modified(st);
    if (static_cast<uint64_t>(st.st_size) != m->size || t.tv_sec != m->mtime.tv_sec || t.tv_nsec != m->mtime.tv_nsec)
      return m;
  }
  return nullptr;
}

const MappedInput* mapping_at(const void* at) {
  auto p = static_cast<const uint8_t*>(at);
  for (MappedInput* m = mapped_inputs.load(); m; m = m->next)
    if (m->state.load(std::memory_order_acquire) == 1 && p >= m->start && p < m->start + m->size) return m;
  return nullptr;
}

// Removes whatever temporary output exists; safe inside a signal handler.
void remove_temporaries() {
  if (temp_live) unlink(temp_path);
  int fd = stage_fd;
  if (fd >= 0) {
    uint64_t n = stage_count.load();
    for (uint64_t i = 0; i < n; ++i) {
      char name[24];
      char* e = name + sizeof name;
      *--e = '\0';
      uint64_t v = i;
      do *--e = static_cast<char>('0' + v % 10); while ((v /= 10) != 0);
      unlinkat(fd, e, 0);
    }
    rmdir(stage_path);
  }
}

// Signals that end the program by default. Faults of the program's own are handed on (to the
// default action or to a handler installed before, such as a sanitizer's) once the temporary
// files are gone.
const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
const int CLEANUP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                               SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGABRT, SIGSYS,
#ifdef SIGPOLL
                               SIGPOLL,
#endif
#ifdef SIGPWR
                               SIGPWR,
#endif
#ifdef SIGSTKFLT
                               SIGSTKFLT,
#endif
};
struct sigaction fault_before[NSIG];

bool is_fault(int sig) {
  for (int f : FAULT_SIGNALS)
    if (f == sig) return true;
  return false;
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  remove_temporaries();
  // A fault raised by the system, not sent by someone.
  if (is_fault(sig) && info && info->si_code > 0) {
    if (sig == SIGBUS) {
      if (const MappedInput* m = mapping_at(info->si_addr)) {
        if (m->message_size && write(STDERR_FILENO, m->message, m->message_size) < 0) {}
        _exit(1);
      }
    }
    // Returning runs the faulting instruction again, now under the handler that came before.
    sigaction(sig, &fault_before[sig], nullptr);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void each_cleanup_signal(void (*f)(int sig, void* context), void* context) {
  for (int s : CLEANUP_SIGNALS) f(s, context);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) f(s, context);
#endif
}

// Blocks the signals that may come from outside while the temporary files' names change.
void block_cleanup_signals(sigset_t& old) {
  sigset_t set;
  sigemptyset(&set);
  each_cleanup_signal([](int s, void* c) { sigaddset(static_cast<sigset_t*>(c), s); }, &set);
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

// The cause an output names when a mapped input changed under it: the input's message without
// "arcv: " and the newline.
std::string changed_cause(const MappedInput& m) {
  return m.message_size > 6 ? std::string(m.message + 6, m.message_size - 7) : "an input changed while it was read";
}

bool write_pieces(int fd, const std::vector<std::span<const uint8_t>>& pieces, std::string& err) {
  for (std::span<const uint8_t> piece : pieces)
    if (!write_all(fd, piece.data(), piece.size())) {
      // The system could not read a mapped input's page: the file shrank under the mapping.
      const MappedInput* m = errno == EFAULT ? mapping_at(piece.data()) : nullptr;
      err = m ? changed_cause(*m) : error_text();
      return false;
    }
  // Bytes copied straight from a mapping may be the zeros of a file cut short in its last page.
  bool mapped = false;
  for (std::span<const uint8_t> piece : pieces) mapped = mapped || mapping_at(piece.data());
  if (const MappedInput* m = mapped ? changed_input() : nullptr) {
    err = changed_cause(*m);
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
  if (map) {
    forget_mapping(map);
    munmap(map, map_size);
  }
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
  if (map) {
    forget_mapping(map);
    munmap(map, map_size);
  }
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
      note_mapping(m, static_cast<size_t>(size), path, st);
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

// ---- Output batches ----

bool batch_begin(OutputBatch& b, const std::string& dir, std::string&) {
  b = OutputBatch();
  b.dir = dir;
  return true;
}

namespace {

// The private folder for the files that replace others, made when the first one comes.
bool batch_stage(OutputBatch& b, std::string& err) {
  if (b.stage_fd >= 0) return true;
  std::string pattern = join_path(b.dir, ".arcv-XXXXXX");
  if (pattern.size() >= sizeof stage_path) {
    err = "path too long";
    return false;
  }
  sigset_t old;
  block_cleanup_signals(old);
  std::memcpy(stage_path, pattern.c_str(), pattern.size() + 1);
  bool ok = mkdtemp(stage_path) != nullptr;
  int fd = ok ? open(stage_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd < 0) {
    err = error_text();
    if (ok) rmdir(stage_path);
  } else {
    stage_count = 0;
    stage_fd = fd;
    b.stage = stage_path;
    b.stage_fd = fd;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return fd >= 0;
}

// Writes, sets the permissions of and closes a file of the batch; old is the file it replaces.
bool batch_fill(int fd, const struct stat* old, const std::vector<std::span<const uint8_t>>& pieces,
                std::string& err) {
  bool ok = write_pieces(fd, pieces, err);
  if (ok && old) {
    if (fchown(fd, old->st_uid, old->st_gid) != 0) { /* not ours to give away: keep our own */ }
    ok = fchmod(fd, old->st_mode & 07777) == 0;
    if (!ok) err = error_text();
  }
#ifndef __linux__
  // Without a sync of the whole file system, each file's data is synced on its own.
  if (ok && fsync(fd) != 0) {
    err = error_text();
    ok = false;
  }
#endif
  if (close(fd) != 0 && ok && errno != EINTR) {
    err = error_text();
    ok = false;
  }
  return ok;
}

}  // namespace

bool batch_write(OutputBatch& b, const std::string& name, const std::vector<std::span<const uint8_t>>& pieces,
                 bool force, std::string& err) {
  std::string target = join_path(b.dir, name);
  if (target.size() >= sizeof temp_path) {
    err = "path too long";
    return false;
  }
  // A new name is created in place, exclusively and without following a link: no other file
  // can be reached through it. Until it is written, a signal removes it.
  sigset_t old;
  block_cleanup_signals(old);
  std::memcpy(temp_path, target.c_str(), target.size() + 1);
  int fd;
  do {
    fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  int open_error = errno;
  if (fd >= 0) temp_live = 1;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd >= 0) {
    bool ok = batch_fill(fd, nullptr, pieces, err);
    block_cleanup_signals(old);
    if (!ok) unlink(target.c_str());
    temp_live = 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
  }
  if (open_error != EEXIST) {
    err = std::strerror(open_error);
    return false;
  }
  // Something is at the name: it is replaced, with force, by a file written aside and renamed
  // over it once the batch's data is durable.
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    err = error_text();
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    err = "is a directory";
    return false;
  }
  bool plain = S_ISREG(st.st_mode);
  if (!force) {
    err = plain ? "already exists; use -f (--force) to overwrite it"
                : std::string("already exists as ") + (S_ISLNK(st.st_mode) ? "a symbolic link" : "a special file") +
                      "; use -f (--force) to replace it with the member";
    return false;
  }
  if (!batch_stage(b, err)) return false;
  uint64_t index = b.created;
  std::string staged = std::to_string(index);
  stage_count = index + 1;
  b.created = index + 1;
  do {
    fd = openat(b.stage_fd, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = error_text();
    return false;
  }
  // A regular file replaced keeps its permissions and owner; a link or special file is
  // replaced by a file of the usual permissions.
  if (!batch_fill(fd, plain ? &st : nullptr, pieces, err)) {
    unlinkat(b.stage_fd, staged.c_str(), 0);
    return false;
  }
  b.pending.push_back({target, index});
  return true;
}

bool batch_finish(OutputBatch& b, std::vector<std::pair<std::string, std::string>>& failed) {
  bool all = true;
  int dir_fd = open(b.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    failed.push_back({b.dir, error_text()});
    all = false;
  }
  // The data first, all at once: every file is on disk before a replacement takes its name.
  bool synced = dir_fd >= 0;
#ifdef __linux__
  if (synced && syncfs(dir_fd) != 0) {
    failed.push_back({b.dir, error_text()});
    synced = false;
  }
#endif
  all = all && synced;
  for (const OutputBatch::Pending& p : b.pending) {
    std::string staged = std::to_string(p.index);
    if (synced && renameat(b.stage_fd, staged.c_str(), AT_FDCWD, p.target.c_str()) == 0) continue;
    if (synced) failed.push_back({p.target, error_text()});
    unlinkat(b.stage_fd, staged.c_str(), 0);
    all = false;
  }
  b.pending.clear();
  if (b.stage_fd >= 0) {
    sigset_t old;
    block_cleanup_signals(old);
    rmdir(b.stage.c_str());
    stage_fd = -1;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(b.stage_fd);
    b.stage_fd = -1;
  }
  // Then the names, with one sync of the directory that holds them.
  if (synced && fsync(dir_fd) != 0) {
    failed.push_back({b.dir, error_text()});
    all = false;
  }
  if (dir_fd >= 0) close(dir_fd);
  return all;
}

void end_if_inputs_changed() {
  if (const MappedInput* m = changed_input()) {
    remove_temporaries();
    if (m->message_size && write(STDERR_FILENO, m->message, m->message_size) < 0) {}
    _exit(1);
  }
}

void remove_temporaries_on_signals() {
  static struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO;
  // While one signal cleans up, the others wait.
  sigemptyset(&sa.sa_mask);
  each_cleanup_signal([](int s, void*) { sigaddset(&sa.sa_mask, s); }, nullptr);
  each_cleanup_signal(
      [](int s, void*) {
        struct sigaction old;
        // A signal ignored by whoever started the program stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
        sigaction(s, &sa, nullptr);
      },
      nullptr);
  for (int s : FAULT_SIGNALS) sigaction(s, &sa, &fault_before[s]);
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
