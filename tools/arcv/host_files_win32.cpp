// The host file code on Windows: whole files read and written through the Windows file APIs.
#include <windows.h>

#include <cstdio>
#include <vector>
#include <string>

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

std::string directory_of(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

bool is_directory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void report(const std::string& what, const std::string& cause) {
  std::fprintf(stderr, "arcv: %s: %s\n", what.c_str(), cause.c_str());
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out, std::string& err) {
  out.clear();
  if (is_directory(path)) {
    err = "is a directory";
    return false;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = last_error();
    return false;
  }
  LARGE_INTEGER size;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size)) out.reserve(static_cast<size_t>(size.QuadPart));
  // Members are read on several threads at once: each read has its own buffer.
  std::vector<uint8_t> buf(size_t{1} << 16);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer of a pipe is done
      err = last_error();
      CloseHandle(h);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  CloseHandle(h);
  return true;
}

bool write_file_atomic(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                       std::string& err) {
  // Something that is there already and is not a plain file (a device such as NUL, a pipe) is
  // written to as it is, the way a copy would; a directory is refused.
  if (is_directory(path)) {
    err = "is a directory";
    return false;
  }
  HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    if (GetFileType(existing) != FILE_TYPE_DISK) {
      bool ok = true;
      for (std::span<const uint8_t> piece : pieces)
        if (!(ok = write_all(existing, piece.data(), piece.size()))) break;
      if (!ok) err = last_error();
      CloseHandle(existing);
      return ok;
    }
    CloseHandle(existing);
  }

  // A file: written beside the target under a fresh name, then put in its place, so that a
  // failure leaves the target as it was. An existing target keeps its attributes and
  // permissions (ReplaceFile), a linked one is replaced where the link leads.
  std::string target = path;
  if (existing != INVALID_HANDLE_VALUE) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      char final_path[MAX_PATH * 2];
      DWORD n = GetFinalPathNameByHandleA(h, final_path, sizeof final_path, FILE_NAME_NORMALIZED);
      if (n > 0 && n < sizeof final_path) target.assign(final_path, n);
      CloseHandle(h);
    }
  }
  char tmp[MAX_PATH * 2];
  if (!GetTempFileNameA(directory_of(target).c_str(), "arc", 0, tmp)) {
    err = last_error();
    return false;
  }
  HANDLE h = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = last_error();
    DeleteFileA(tmp);
    return false;
  }
  bool ok = true;
  for (std::span<const uint8_t> piece : pieces)
    if (!(ok = write_all(h, piece.data(), piece.size()))) break;
  if (ok) ok = FlushFileBuffers(h) != 0;
  if (!ok) err = last_error();
  if (!CloseHandle(h) && ok) {
    ok = false;
    err = last_error();
  }
  if (ok) {
    BOOL placed = existing != INVALID_HANDLE_VALUE
                      ? ReplaceFileA(target.c_str(), tmp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                      : MoveFileExA(tmp, target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!placed) {
      ok = false;
      err = last_error();
    }
  }
  if (!ok) DeleteFileA(tmp);
  return ok;
}

bool make_dirs(const std::string& dir, std::string& err) {
  DWORD a = GetFileAttributesA(dir.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return true;
    err = "exists and is not a directory";
    return false;
  }
  size_t cut = dir.find_last_of("/\\");
  // A drive root ("C:") or the path's first component needs no making.
  if (cut != std::string::npos && cut > 0 && !(cut == 2 && dir[1] == ':') &&
      !make_dirs(dir.substr(0, cut), err))
    return false;
  if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    err = last_error();
    return false;
  }
  return true;
}
