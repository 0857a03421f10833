// The Windows system services: files, directories and the console streams through the Windows
// file APIs. Paths are used as typed (both separators work, drive letters are real drives);
// every file is binary.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system.h"
#include "platform/win32/win32_system.h"

struct PlatFile {
  HANDLE h;
  bool written;  // flushed to the disk when closed
};

namespace {

PlatFile* win_file_open(const char* path, const char* mode) {
  DWORD access, disposition;
  if (std::strcmp(mode, "rb") == 0) {
    access = GENERIC_READ;
    disposition = OPEN_EXISTING;
  } else if (std::strcmp(mode, "wb") == 0) {
    access = GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
  } else {
    return nullptr;
  }
  HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | (access == GENERIC_READ ? FILE_SHARE_WRITE : 0), nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // Only files on a disk: a member named like a device (CON, NUL, COM1, ...) must not reach it.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return nullptr;
  }
  auto* f = static_cast<PlatFile*>(std::malloc(sizeof(PlatFile)));
  if (!f) {
    CloseHandle(h);
    return nullptr;
  }
  f->h = h;
  f->written = false;
  return f;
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

int win_file_delete(const char* path) { return DeleteFileA(path) ? 0 : -1; }

// SetCurrentDirectory also makes the path's drive current; on failure nothing changes.
int win_dir_change(const char* path) { return *path && SetCurrentDirectoryA(path) ? 0 : -1; }

int win_dir_make(const char* path) { return *path && CreateDirectoryA(path, nullptr) ? 0 : -1; }

// ---- Console text streams ----

struct ConBuffer {
  std::string pending;
};
ConBuffer con_buffers[3];

ConBuffer& con_of(ConStream s) { return con_buffers[s == CON_ERR ? 2 : 1]; }

void win_con_flush(ConStream s) {
  ConBuffer& b = con_of(s);
  if (b.pending.empty()) return;
  HANDLE h = GetStdHandle(s == CON_ERR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  const char* p = b.pending.data();
  size_t left = b.pending.size();
  while (h && h != INVALID_HANDLE_VALUE && left > 0) {
    DWORD n = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(left), &n, nullptr) || n == 0) break;
    p += n;
    left -= n;
  }
  b.pending.clear();
}

void win_con_write(ConStream s, const char* text, size_t len) {
  ConBuffer& b = con_of(s);
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\n') {
      // A Windows text stream: every line ends in CR LF, on the console or redirected.
      b.pending += "\r\n";
      win_con_flush(s);
    } else {
      b.pending += text[i];
    }
  }
}

void win_process_end(int code) {
  win_con_flush(CON_OUT);
  win_con_flush(CON_ERR);
  ExitProcess(static_cast<UINT>(code & 0xFF));
}

const SystemServices win_services = {
    "win32",
    win_file_open,  win_file_seek,  win_file_tell,   win_file_read,
    win_file_write, win_file_close, win_file_delete, win_dir_change,
    win_dir_make,   win_con_write,  win_con_flush,   win_memory_alloc_zeroed,
    win_memory_free, win_process_end, win_file_sync,
    nullptr,  // committed memory is zero-filled on first touch already
    nullptr,  // files are flushed as they are closed
    nullptr,  // the Start-menu folder is entered as dir_change enters it
};

}  // namespace

const SystemServices* platform_native_system() { return &win_services; }
