// The host file code on Windows: inputs mapped or read in bounded chunks, outputs written to a
// temporary file beside the target and put in its place, the temporary file removed when
// Ctrl+C or Ctrl+Break ends the program.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/arcv/arcv.h"

namespace {

std::string error_text(DWORD code) {
  char buf[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
  if (n == 0) return "system error " + std::to_string(code);
  return std::string(buf, n);
}

std::string last_error() { return error_text(GetLastError()); }

bool write_all(HANDLE h, const uint8_t* p, size_t n) {
  while (n > 0) {
    DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), done = 0;
    if (!WriteFile(h, p, chunk, &done, nullptr)) return false;
    if (done == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    p += done;
    n -= done;
  }
  return true;
}

bool write_pieces(HANDLE h, const std::vector<std::span<const uint8_t>>& pieces, std::string& err) {
  for (std::span<const uint8_t> piece : pieces)
    if (!write_all(h, piece.data(), piece.size())) {
      err = last_error();
      return false;
    }
  return true;
}

std::string directory_of(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

// ---- The temporary file ----

// The one temporary file that may exist at a time, for the control handler.
char temp_path[MAX_PATH * 2];
volatile LONG temp_live = 0;

BOOL WINAPI on_control(DWORD) {
  if (InterlockedCompareExchange(&temp_live, 0, 1) == 1) DeleteFileA(temp_path);
  return FALSE;  // the console's own handling then ends the program
}

// Writes a new file beside target and puts it in place of target (which may exist: it then
// keeps its attributes).
bool write_replacing(const std::string& target, bool exists, const std::vector<std::span<const uint8_t>>& pieces,
                     std::string& err) {
  char tmp[MAX_PATH * 2];
  if (!GetTempFileNameA(directory_of(target).c_str(), "arc", 0, tmp)) {
    err = last_error();
    return false;
  }
  lstrcpynA(temp_path, tmp, sizeof temp_path);
  InterlockedExchange(&temp_live, 1);
  bool ok = false;
  HANDLE h = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = last_error();
  } else {
    ok = write_pieces(h, pieces, err);
    if (ok && !FlushFileBuffers(h)) {
      err = last_error();
      ok = false;
    }
    if (!CloseHandle(h) && ok) {
      err = last_error();
      ok = false;
    }
  }
  if (ok) {
    // An existing file's attributes (read-only aside, which would refuse the replacing) pass
    // to the new one.
    DWORD old = exists ? GetFileAttributesA(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (old != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(tmp, old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    BOOL placed = MoveFileExA(tmp, target.c_str(), (exists ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH);
    if (!placed) {
      err = last_error();
      ok = false;
    }
  }
  if (InterlockedCompareExchange(&temp_live, 0, 1) == 1 && !ok) DeleteFileA(tmp);
  return ok;
}

// Writes into something that is there already and is not a file on a disk (a device).
bool write_in_place(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces, std::string& err) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = last_error();
    return false;
  }
  bool ok = write_pieces(h, pieces, err);
  CloseHandle(h);
  return ok;
}

// Opens what a path names for its attributes and identity (directories too).
HANDLE open_for_info(const std::string& path) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool handle_info(HANDLE h, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION bh;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &bh)) return false;
  info.kind = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? KIND_DIRECTORY : KIND_REGULAR;
  info.size = (static_cast<uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
  info.device = bh.dwVolumeSerialNumber;
  info.inode = (static_cast<uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
  return true;
}

}  // namespace

// ---- Inputs ----

InputBytes::InputBytes(InputBytes&& o) noexcept { *this = std::move(o); }

InputBytes& InputBytes::operator=(InputBytes&& o) noexcept {
  if (this == &o) return *this;
  if (map) UnmapViewOfFile(map);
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
  if (map) UnmapViewOfFile(map);
}

bool read_input(const std::string& path, uint64_t limit, const char* too_large, InputBytes& in, std::string& err,
                InputCheck check) {
  in = InputBytes();
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (path != "-") {
    DWORD a = GetFileAttributesA(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
      err = "is a directory";
      return false;
    }
    h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      err = last_error();
      return false;
    }
  }
  auto done = [&](bool ok) {
    if (path != "-") CloseHandle(h);
    return ok;
  };
  auto over = [&](uint64_t size, bool exact) {
    err = (exact ? std::to_string(size) : "more than " + std::to_string(limit)) + " bytes, " + too_large;
    return done(false);
  };
  LARGE_INTEGER size;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size)) {
    // A file on a disk is mapped: its pages are read as they are needed.
    auto bytes = static_cast<uint64_t>(size.QuadPart);
    if (bytes > SIZE_MAX) return over(bytes, true);
    if (bytes > 0) {
      HANDLE mapping = CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
      void* m = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
      if (!m) err = last_error();
      if (mapping) CloseHandle(mapping);  // the view keeps the mapping alive
      if (!m) return done(false);
      in.map = m;
      in.map_size = static_cast<size_t>(bytes);
      in.bytes = {static_cast<const uint8_t*>(m), static_cast<size_t>(bytes)};
    }
    if (check && check(in.bytes, limit, err) == INPUT_FAIL) return done(false);
    if (bytes > limit) return over(bytes, true);
    return done(true);
  }
  // A pipe, console or device: read in chunks, never more than the limit.
  bool settled = !check;
  constexpr size_t CHUNK = size_t{1} << 16;
  for (;;) {
    size_t have = in.buffer.size();
    if (have > limit) return over(have, false);
    in.buffer.resize(have + CHUNK);
    DWORD n = 0;
    if (!ReadFile(h, in.buffer.data() + have, static_cast<DWORD>(CHUNK), &n, nullptr)) {
      DWORD code = GetLastError();
      in.buffer.resize(have);
      if (code == ERROR_BROKEN_PIPE) break;  // the writer of a pipe is done
      err = error_text(code);
      return done(false);
    }
    in.buffer.resize(have + n);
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
  if (path == "-") return write_pieces(GetStdHandle(STD_OUTPUT_HANDLE), pieces, err);
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      err = error_text(code);
      return false;
    }
    // Not there, or a device name (NUL, CON), which has no attributes but can be opened.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      bool device = GetFileType(h) != FILE_TYPE_DISK;
      CloseHandle(h);
      if (device) {
        if (!rules.replace_links) return write_in_place(path, pieces, err);
        err = "already exists as a special file; a member cannot replace it";
        return false;
      }
    }
    return write_replacing(path, false, pieces, err);
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    err = "is a directory";
    return false;
  }
  std::string target = path;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (rules.replace_links) {
      if (!rules.force) {
        err = "already exists as a symbolic link; use -f (--force) to replace it with the member";
        return false;
      }
      if (!DeleteFileA(path.c_str())) {
        err = last_error();
        return false;
      }
      return write_replacing(path, false, pieces, err);
    }
    // Written through to where the link leads; the link itself stays as it is.
    HANDLE h = open_for_info(path);
    char final_path[MAX_PATH * 2];
    DWORD n = h != INVALID_HANDLE_VALUE ? GetFinalPathNameByHandleA(h, final_path, sizeof final_path, 0) : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (n == 0 || n >= sizeof final_path) {
      err = "a symbolic link that leads nowhere (" + last_error() + "); not written through";
      return false;
    }
    target.assign(final_path, n);
  }
  if (!rules.force) {
    err = "already exists; use -f (--force) to overwrite it";
    return false;
  }
  return write_replacing(target, true, pieces, err);
}

// Each file of a batch is written and flushed on its own, by the rules of write_output.
bool batch_begin(OutputBatch& b, const std::string& dir, std::string&) {
  b = OutputBatch();
  b.dir = dir;
  return true;
}

bool batch_write(OutputBatch& b, const std::string& name, const std::vector<std::span<const uint8_t>>& pieces,
                 bool force, std::string& err) {
  OutputRules rules;
  rules.force = force;
  rules.replace_links = true;
  return write_output(join_path(b.dir, name), pieces, rules, err);
}

bool batch_finish(OutputBatch&, std::vector<std::pair<std::string, std::string>>&) { return true; }

void remove_temporaries_on_signals() { SetConsoleCtrlHandler(on_control, TRUE); }

// Windows refuses to shorten a file while a view of it is mapped, so an input cannot be cut
// short under the program.
void end_if_inputs_changed() {}

bool make_dirs(const std::string& dir, std::string& err) {
  DWORD a = GetFileAttributesA(dir.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return true;
    err = "exists and is not a directory";
    return false;
  }
  size_t cut = dir.find_last_of("/\\");
  // A drive root ("C:") or the path's first component needs no making.
  if (cut != std::string::npos && cut > 0 && !(cut == 2 && dir[1] == ':') && !make_dirs(dir.substr(0, cut), err))
    return false;
  if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    err = last_error();
    return false;
  }
  return true;
}

// ---- What paths name ----

bool file_info(const std::string& path, FileInfo& info, std::string& err) {
  HANDLE h = open_for_info(path);
  if (h == INVALID_HANDLE_VALUE) {
    err = last_error();
    return false;
  }
  if (!handle_info(h, info)) {
    info = FileInfo{};  // a device: neither a file nor a directory
    info.kind = KIND_OTHER;
  }
  CloseHandle(h);
  return true;
}

bool output_identity(const std::string& path, FileInfo& info) {
  if (path == "-") return handle_info(GetStdHandle(STD_OUTPUT_HANDLE), info);
  HANDLE h = open_for_info(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = handle_info(h, info);
  CloseHandle(h);
  return ok;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names, std::string& err) {
  names.clear();
  WIN32_FIND_DATAA e;
  HANDLE f = FindFirstFileA(join_path(dir, "*").c_str(), &e);
  if (f == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;  // an empty directory (a drive root)
    err = error_text(code);
    return false;
  }
  do {
    std::string name = e.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(f, &e));
  FindClose(f);
  return true;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\' || dir.back() == ':')) return dir + name;
  return dir + "\\" + name;
}
