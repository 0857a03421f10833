// Files and directories, and the mapping of the installer's DOS paths onto the host's files.
#include "platform/posix/posix.h"
#include "platform/posix/state.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

struct PlatFile {
  int fd;
};

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Keeps a file-size limit from killing the process: the write then fails like a full disk.
void ignore_file_size_signal() {
  if (!binding_state.files.size_signal_ignored) {
    signal(SIGXFSZ, SIG_IGN);
    binding_state.files.size_signal_ignored = true;
  }
}

}  // namespace

std::string dos_home_dir() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool dos_path_map(const char* dos_path, std::string& host_path) {
  host_path.clear();
  if (!dos_path) return false;
  const char* p = dos_path;
  bool has_drive = ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
  if (has_drive) {
    char drive = static_cast<char>(p[0] & ~0x20);
    if (drive == 'C') {
      host_path = dos_home_dir();
    } else if (drive == 'Z') {
      host_path = "/";
    } else {
      return false;
    }
    p += 2;
    // "C:name" and "C:\name" both start at the drive's root.
    if (*p && !is_separator(*p) && host_path.back() != '/') host_path += '/';
  }
  for (; *p; ++p) {
    char c = is_separator(*p) ? '/' : *p;
    if (c == '/' && !host_path.empty() && host_path.back() == '/') continue;
    host_path += c;
  }
  return !host_path.empty();
}

namespace {

// Clears O_NONBLOCK again once the open is done, so that reads and writes wait as usual.
bool make_blocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

// The installer's own file: only a regular file is opened, and opening never waits (a FIFO or
// a device of that name is refused, not read).
int open_for_reading(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd;
  do {
    fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !make_blocking(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// How often something put at the name again is removed before the creation gives up.
constexpr int CREATE_ATTEMPTS = 16;

// An output file is a new regular file of its own at exactly this name. It is created
// exclusively, which never follows a link and never opens anything already there: a symbolic
// link, FIFO, device, socket, an earlier file or a second name (hard link) of another file
// makes the creation fail, loses its name and the creation is tried again. Whatever another
// process puts at the name meanwhile, the file opened is the one just made: it needs no check,
// no truncation, and its open cannot wait. A directory of that name is a failure.
int open_for_writing(const std::string& host) {
  for (int attempt = 0; attempt < CREATE_ATTEMPTS;) {
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EEXIST) return -1;
    // unlink removes a name, never what it names, and refuses a directory.
    if (unlink(host.c_str()) != 0 && errno != ENOENT) return -1;
    ++attempt;
  }
  return -1;
}

}  // namespace

PlatFile* posix_file_open(const char* path, const char* mode) {
  std::string host;
  if (!dos_path_map(path, host)) return nullptr;
  int fd;
  if (std::strcmp(mode, "rb") == 0) {
    fd = open_for_reading(host);
  } else if (std::strcmp(mode, "wb") == 0) {
    ignore_file_size_signal();
    fd = open_for_writing(host);
  } else {
    return nullptr;
  }
  if (fd < 0) return nullptr;
  auto* f = static_cast<PlatFile*>(std::malloc(sizeof(PlatFile)));
  if (!f) {
    close(fd);
    return nullptr;
  }
  f->fd = fd;
  return f;
}

int posix_file_seek(PlatFile* f, int64_t offset, FileWhence whence) {
  int w = whence == FILE_FROM_END ? SEEK_END : SEEK_SET;
  return lseek(f->fd, static_cast<off_t>(offset), w) < 0 ? -1 : 0;
}

int64_t posix_file_tell(PlatFile* f) {
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

size_t posix_file_read(PlatFile* f, void* buf, size_t want) {
  size_t got = 0;
  auto* out = static_cast<char*>(buf);
  while (got < want) {
    ssize_t n = read(f->fd, out + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

size_t posix_file_write(PlatFile* f, const void* buf, size_t want) {
  // Unbuffered, so that a full disk or a size limit is seen by this call, not by a later close.
  size_t done = 0;
  auto* in = static_cast<const char*>(buf);
  while (done < want) {
    ssize_t n = write(f->fd, in + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int posix_file_close(PlatFile* f) {
  int r = close(f->fd);
  std::free(f);
  return r == 0 || errno == EINTR ? 0 : -1;
}

int posix_file_sync(PlatFile* f) {
  int r;
  do {
    r = fsync(f->fd);
  } while (r < 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

// syncfs on the directory's file system: one journal commit for all the files written, where a
// sync per file waits for one commit each.
int posix_dir_sync(const char* path) {
  std::string host;
  if (!dos_path_map(path, host)) return -1;
  int fd;
  do {
    fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int r = syncfs(fd);
  close(fd);
  return r == 0 ? 0 : -1;
}

int posix_file_delete(const char* path) {
  std::string host;
  if (!dos_path_map(path, host)) return -1;
  return unlink(host.c_str()) == 0 ? 0 : -1;
}

int posix_dir_change(const char* path) {
  std::string host;
  if (!dos_path_map(path, host)) return -1;
  return chdir(host.c_str()) == 0 ? 0 : -1;
}

// The last component is opened as a directory without following a link, and that very
// directory is made current: a link swapped in after the open changes nothing.
int posix_dir_change_no_link(const char* path) {
  std::string host;
  if (!dos_path_map(path, host)) return -1;
  int fd;
  do {
    fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int r = fchdir(fd);
  close(fd);
  return r == 0 ? 0 : -1;
}

int posix_dir_make(const char* path) {
  std::string host;
  if (!dos_path_map(path, host)) return -1;
  return mkdir(host.c_str(), 0777) == 0 ? 0 : -1;
}
