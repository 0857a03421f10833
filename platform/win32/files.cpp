// Files and directories through the Windows file APIs. Paths are used as typed (both separators
// work, drive letters are real drives); every file is binary.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/win32/state.h"
#include "platform/win32/win32.h"

struct PlatFile {
  HANDLE h;
  bool written;  // flushed to the disk when closed
};

namespace {

PlatFile* new_stream(HANDLE h) {
  auto* f = static_cast<PlatFile*>(std::malloc(sizeof(PlatFile)));
  if (!f) {
    CloseHandle(h);
    return nullptr;
  }
  f->h = h;
  f->written = false;
  return f;
}

// The path's text up to and including its last separator (or drive colon), "" for a bare name.
std::string directory_of(const char* path) {
  std::string p = path;
  size_t cut = p.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

// Whether the name cannot receive a file: a device name (CON, NUL, COM1, ... with any extension,
// which the full path turns into \\.\NAME) or a directory. Anything else under it is replaced.
bool names_no_disk_file(const char* path) {
  wchar_t wide[MAX_PATH + 8], full[MAX_PATH + 8];
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) <= 0) return true;
  DWORD n = GetFullPathNameW(wide, MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH || std::wcsncmp(full, L"\\\\.\\", 4) == 0) return true;
  DWORD attrs = GetFileAttributesW(full);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A file of our own beside the path, made exclusively (nothing that already has the name is
// opened, and a link there is not followed), open for writing and for its own rename or delete.
HANDLE create_beside(const char* path) {
  unsigned& counter = binding_state.files.temp_counter;
  std::string dir = directory_of(path);
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[32];
    unsigned n = (GetCurrentProcessId() * 131u + GetTickCount() + counter++) & 0xFFFFu;
    std::snprintf(name, sizeof name, "~orv%04X.tmp", n);
    HANDLE h = CreateFileA((dir + name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// Gives the open file the path's name, replacing what has it: a file, or a link itself, never
// the file a link leads to. The handle names the file, so nothing can be swapped in between.
bool rename_open_file(HANDLE h, const char* path) {
  wchar_t full[MAX_PATH + 8];
  int len = MultiByteToWideChar(CP_ACP, 0, path, -1, full, MAX_PATH);
  if (len <= 0) return false;
  wchar_t absolute[MAX_PATH + 8];
  DWORD n = GetFullPathNameW(full, MAX_PATH, absolute, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring target = std::wstring(L"\\??\\") + absolute;
  size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  auto* info = static_cast<FILE_RENAME_INFO*>(std::calloc(1, bytes));
  if (!info) return false;
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), target.size() * sizeof(wchar_t));
  BOOL ok = SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(bytes));
  std::free(info);
  return ok != FALSE;
}

void delete_open_file(HANDLE h) {
  FILE_DISPOSITION_INFO gone = {TRUE};
  SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  CloseHandle(h);
}

// "wb": always a new regular file of its own. A file of ours is made beside the name and then
// renamed over it, so a symbolic or hard link under the name is replaced, never written through
// (deleting the name first would not do: Wine deletes a host link's target).
PlatFile* create_for_writing(const char* path) {
  if (!*path || names_no_disk_file(path)) return nullptr;
  HANDLE h = create_beside(path);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(h) != FILE_TYPE_DISK || !rename_open_file(h, path)) {
    delete_open_file(h);
    return nullptr;
  }
  // Still ours alone: no other name was linked to it meanwhile.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || info.nNumberOfLinks != 1 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    delete_open_file(h);  // a failed file leaves nothing under its name
    return nullptr;
  }
  return new_stream(h);
}

}  // namespace

PlatFile* win_file_open(const char* path, const char* mode) {
  if (std::strcmp(mode, "wb") == 0) return create_for_writing(path);
  if (std::strcmp(mode, "rb") != 0) return nullptr;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // Only files on a disk: a name like a device (CON, NUL, COM1, ...) must not reach one.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return nullptr;
  }
  return new_stream(h);
}

int win_file_seek(PlatFile* f, int64_t offset, FileWhence whence) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(f->h, to, nullptr, whence == FILE_FROM_END ? FILE_END : FILE_BEGIN) ? 0 : -1;
}

int64_t win_file_tell(PlatFile* f) {
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  return SetFilePointerEx(f->h, zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

constexpr size_t MAX_TRANSFER = size_t{1} << 30;  // one ReadFile or WriteFile call at most

size_t win_file_read(PlatFile* f, void* buf, size_t want) {
  size_t got = 0;
  auto* out = static_cast<char*>(buf);
  while (got < want) {
    DWORD n = 0;
    size_t ask = want - got < MAX_TRANSFER ? want - got : MAX_TRANSFER;
    if (!ReadFile(f->h, out + got, static_cast<DWORD>(ask), &n, nullptr) || n == 0) break;
    got += n;
  }
  return got;
}

size_t win_file_write(PlatFile* f, const void* buf, size_t want) {
  size_t done = 0;
  auto* in = static_cast<const char*>(buf);
  while (done < want) {
    DWORD n = 0;
    size_t ask = want - done < MAX_TRANSFER ? want - done : MAX_TRANSFER;
    f->written = true;
    if (!WriteFile(f->h, in + done, static_cast<DWORD>(ask), &n, nullptr) || n == 0) break;
    done += n;
  }
  return done;
}

// A file that was written reaches the disk before it is closed: without a volume-wide sync
// (which needs administrator rights here), this is how the installed files are made durable.
int win_file_close(PlatFile* f) {
  BOOL flushed = !f->written || FlushFileBuffers(f->h);
  BOOL ok = CloseHandle(f->h) && flushed;
  std::free(f);
  return ok ? 0 : -1;
}

int win_file_sync(PlatFile* f) { return FlushFileBuffers(f->h) ? 0 : -1; }

// The name goes, not what a link there leads to: a file of ours replaces it and is deleted
// (Wine's DeleteFile removes a host link's target).
int win_file_delete(const char* path) {
  if (!*path || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES || names_no_disk_file(path)) return -1;
  HANDLE h = create_beside(path);
  if (h == INVALID_HANDLE_VALUE) return -1;
  bool replaced = rename_open_file(h, path);
  delete_open_file(h);
  return replaced ? 0 : -1;
}

// SetCurrentDirectory also makes the path's drive current; on failure nothing changes.
int win_dir_change(const char* path) { return *path && SetCurrentDirectoryA(path) ? 0 : -1; }

int win_dir_make(const char* path) { return *path && CreateDirectoryA(path, nullptr) ? 0 : -1; }

namespace {

// The final path of an open directory or file ("\\?\C:\..."), empty on failure.
std::wstring final_path_of(HANDLE h) {
  wchar_t buf[MAX_PATH + 8];
  DWORD n = GetFinalPathNameByHandleW(h, buf, MAX_PATH + 8, FILE_NAME_NORMALIZED);
  return n == 0 || n >= MAX_PATH + 8 ? std::wstring() : std::wstring(buf, n);
}

// A directory opened for its attributes, name and identity; it cannot be renamed or deleted
// while the handle is open. Unless links are followed, a reparse point (symbolic link,
// junction) is opened itself.
HANDLE open_directory(const wchar_t* path, bool follow) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

// Enters the last component only as a directory at that very name. On Windows a symbolic link
// or junction there shows as a reparse point; Wine shows a host symbolic link to a directory as
// its target, which only the final path of the handle gives away: it must be the final path
// of the parent with the name added. After the change the current directory must be the one
// checked (a link swapped in meanwhile is left again).
int win_dir_change_no_link(const char* path) {
  wchar_t wide[MAX_PATH + 8], full[MAX_PATH + 8];
  if (!*path || MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) <= 0) return -1;
  wchar_t* name = nullptr;
  DWORD n = GetFullPathNameW(wide, MAX_PATH, full, &name);
  if (n == 0 || n >= MAX_PATH || !name || !*name || std::wcsncmp(full, L"\\\\.\\", 4) == 0) return -1;
  std::wstring leaf = name;  // the full path has no "." or ".." left
  std::wstring parent(full, static_cast<size_t>(name - full));

  HANDLE dir = open_directory(full, false);
  if (dir == INVALID_HANDLE_VALUE) return -1;
  HANDLE up = open_directory(parent.c_str(), true);  // the parent may be reached through links
  BY_HANDLE_FILE_INFORMATION info;
  bool plain = up != INVALID_HANDLE_VALUE && GetFileInformationByHandle(dir, &info) &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
               !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (plain) {
    std::wstring inside = final_path_of(dir), above = final_path_of(up);
    if (!above.empty() && above.back() != L'\\') above += L'\\';
    plain = !inside.empty() && !above.empty() && same_text_ignoring_case(inside, above + leaf);
  }
  if (up != INVALID_HANDLE_VALUE) CloseHandle(up);

  wchar_t before[MAX_PATH + 8];
  DWORD had = GetCurrentDirectoryW(MAX_PATH + 8, before);
  bool entered = plain && had > 0 && had < MAX_PATH + 8 && SetCurrentDirectoryW(full);
  if (entered) {
    HANDLE now = open_directory(L".", true);
    BY_HANDLE_FILE_INFORMATION here;
    bool same = now != INVALID_HANDLE_VALUE && GetFileInformationByHandle(now, &here) &&
                here.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
                here.nFileIndexHigh == info.nFileIndexHigh && here.nFileIndexLow == info.nFileIndexLow;
    if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
    if (!same) {
      SetCurrentDirectoryW(before);
      entered = false;
    }
  }
  CloseHandle(dir);
  return entered ? 0 : -1;
}
