// Directory services built on the seam's dir_make: the same on every platform.
#include <cstring>

#include "platform/files.h"

namespace {
constexpr size_t WORK_MAX = 255;

bool is_separator(char c) { return c == '\\' || c == '/'; }
}  // namespace

int make_directory_path(const char* path) {
  if (!path) return -1;
  // A path that does not fit the work buffer is refused whole: making a prefix of it would
  // report success for a directory that was never made.
  size_t target = std::strlen(path);
  if (target > WORK_MAX) return -1;
  char work[WORK_MAX + 1] = {};
  std::memcpy(work, path, target);

  // Walk back until a directory can be made: its parent exists.
  for (;;) {
    if (dir_make(work) == 0) break;
    size_t pos = std::strlen(work);
    while (pos > 1 && !is_separator(work[pos - 1]) && work[pos - 1] != ':') --pos;
    // pos - 1 is the separator nearest the end, if it lies beyond the first character.
    if (pos <= 1 || work[pos - 1] == ':') return -1;
    work[pos - 1] = '\0';
  }

  // Walk forward, making each further component of the path.
  size_t pos = std::strlen(work);
  while (pos < target) {
    if (is_separator(path[pos])) {
      work[pos] = path[pos];
      ++pos;
    }
    size_t start = pos;
    while (pos < target && !is_separator(path[pos])) {
      work[pos] = path[pos];
      ++pos;
    }
    work[pos] = '\0';
    // A trailing or doubled separator names no further directory: nothing to make.
    if (pos == start) continue;
    if (dir_make(work) != 0) return -1;
  }
  return 0;
}
