#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tools/arcv/arcv.h"

void report(const std::string& what, const std::string& cause) {
  std::fprintf(stderr, "arcv: %s: %s\n", what.c_str(), cause.c_str());
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out, std::string& err) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = std::strerror(errno);
    close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    err = "is a directory";
    close(fd);
    return false;
  }
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  close(fd);
  return true;
}

namespace {

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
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

mode_t creation_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool write_file_atomic(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                       std::string& err) {
  std::string tmp = path + ".arcv-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    err = std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (std::span<const uint8_t> piece : pieces)
    if (!(ok = write_all(fd, piece.data(), piece.size()))) break;
  if (ok) ok = fchmod(fd, creation_mode()) == 0;
  if (ok) ok = fsync(fd) == 0;
  if (!ok) err = std::strerror(errno);
  if (close(fd) != 0 && ok) {
    ok = false;
    err = std::strerror(errno);
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = std::strerror(errno);
  }
  if (!ok) unlink(tmp.c_str());
  return ok;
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
    err = std::strerror(errno);
    return false;
  }
  return true;
}
