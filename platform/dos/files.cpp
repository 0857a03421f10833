// Files and directories on DOS through int 21h. DOS takes its buffers as segment:offset with a
// 16-bit offset, so transfers to or from blocks beyond the data segment's first 64 KB go through
// a bounce buffer inside it.
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/state.h"
#include "platform/files.h"

namespace {

constexpr uint32_t BOUNCE_BYTES = FilesState::BOUNCE_BYTES;

bool low_path(const char* path) {
  size_t n = std::strlen(path);
  if (n == 0 || n >= sizeof binding_state.files.path_buf) return false;
  char* out = binding_state.files.path_buf;
  for (size_t i = 0; i <= n; ++i) out[i] = path[i] == '/' ? '\\' : path[i];
  return true;
}

// Whether DOS can take [p, p + n) directly: inside the data segment's first 64 KB.
bool near_range(const void* p, uint32_t n) { return offset_of(p) + n <= 0x10000; }

bool path_call(uint16_t ax, const char* path, uint16_t cx, DosRegs& r) {
  if (!path || !low_path(path)) return false;
  r = {};
  r.eax = ax;
  r.ecx = cx;
  r.edx = offset_of(binding_state.files.path_buf);
  return dos21(r);
}

bool handle_is_device(uint16_t h) {
  DosRegs r{};
  r.eax = 0x4400;
  r.ebx = h;
  return dos21(r) && (r.edx & 0x80);
}

void handle_close(uint16_t h) {
  DosRegs r{};
  r.eax = 0x3E00;
  r.ebx = h;
  dos21(r);
}

}  // namespace

PlatFile* dos_file_open(const char* path, const char* mode) {
  bool reading = std::strcmp(mode, "rb") == 0;
  if (!reading && std::strcmp(mode, "wb") != 0) return nullptr;
  PlatFile* slot = nullptr;
  for (PlatFile& f : binding_state.files.table)
    if (!f.open) {
      slot = &f;
      break;
    }
  if (!slot) return nullptr;
  DosRegs r;
  // Open read-only, or create (a new file, or an existing one truncated), normal attributes.
  if (!path_call(reading ? 0x3D00 : 0x3C00, path, 0, r)) return nullptr;
  uint16_t h = static_cast<uint16_t>(r.eax);
  // A device name (CON, NUL, PRN ...) is no file to read or to write an installed file to.
  if (handle_is_device(h)) {
    handle_close(h);
    return nullptr;
  }
  slot->handle = h;
  slot->open = true;
  return slot;
}

int dos_file_seek(PlatFile* f, int64_t offset, FileWhence whence) {
  if (whence == FILE_FROM_START ? (offset < 0 || offset > 0xFFFFFFFFll)
                                : (offset < INT32_MIN || offset > INT32_MAX))
    return -1;
  DosRegs r{};
  r.eax = whence == FILE_FROM_START ? 0x4200 : 0x4202;
  r.ebx = f->handle;
  uint32_t o = static_cast<uint32_t>(offset);
  r.ecx = o >> 16;
  r.edx = o & 0xFFFF;
  return dos21(r) ? 0 : -1;
}

int64_t dos_file_tell(PlatFile* f) {
  DosRegs r{};
  r.eax = 0x4201;
  r.ebx = f->handle;
  if (!dos21(r)) return -1;
  return static_cast<int64_t>(((r.edx & 0xFFFF) << 16) | (r.eax & 0xFFFF));
}

namespace {

// One DOS read or write (ah 3Fh or 40h) of n bytes (1 to 0xFFFF) at the near buffer p.
uint32_t transfer(uint16_t ah, PlatFile* f, void* p, uint32_t n) {
  DosRegs r{};
  r.eax = uint32_t{ah} << 8;
  r.ebx = f->handle;
  r.ecx = n;
  r.edx = offset_of(p);
  if (!dos21(r)) return 0;
  return r.eax & 0xFFFF;
}

}  // namespace

size_t dos_file_read(PlatFile* f, void* buf, size_t bytes) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < bytes) {
    uint32_t want = static_cast<uint32_t>(bytes - done);
    uint32_t got;
    if (near_range(out + done, want > 0xFFF0 ? 0xFFF0 : want)) {
      if (want > 0xFFF0) want = 0xFFF0;
      got = transfer(0x3F, f, out + done, want);
    } else {
      if (want > BOUNCE_BYTES) want = BOUNCE_BYTES;
      got = transfer(0x3F, f, binding_state.files.bounce, want);
      std::memcpy(out + done, binding_state.files.bounce, got);
    }
    done += got;
    if (got < want) break;
  }
  return done;
}

size_t dos_file_write(PlatFile* f, const void* buf, size_t bytes) {
  auto* in = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  // Never a write of 0 bytes: DOS would truncate the file there.
  while (done < bytes) {
    uint32_t want = static_cast<uint32_t>(bytes - done);
    uint32_t put;
    if (near_range(in + done, want > 0xFFF0 ? 0xFFF0 : want)) {
      if (want > 0xFFF0) want = 0xFFF0;
      put = transfer(0x40, f, const_cast<uint8_t*>(in + done), want);
    } else {
      if (want > BOUNCE_BYTES) want = BOUNCE_BYTES;
      std::memcpy(binding_state.files.bounce, in + done, want);
      put = transfer(0x40, f, binding_state.files.bounce, want);
    }
    done += put;
    if (put < want) break;
  }
  return done;
}

int dos_file_close(PlatFile* f) {
  DosRegs r{};
  r.eax = 0x3E00;
  r.ebx = f->handle;
  bool ok = dos21(r);
  f->open = false;
  return ok ? 0 : -1;
}

int dos_file_sync(PlatFile* f) {
  DosRegs r{};
  r.eax = 0x6800;  // commit file (DOS 3.3)
  r.ebx = f->handle;
  return dos21(r) ? 0 : -1;
}

// Disk reset: DOS writes every file buffer of every drive out (no file is closed).
int dos_dir_sync(const char*) {
  DosRegs r{};
  r.eax = 0x0D00;
  dos21(r);
  return 0;
}

int dos_file_delete(const char* path) {
  DosRegs r;
  return path_call(0x4100, path, 0, r) ? 0 : -1;
}

namespace {

uint8_t current_drive() {
  DosRegs r{};
  r.eax = 0x1900;
  dos21(r);
  return static_cast<uint8_t>(r.eax);
}

bool select_drive(uint8_t drive) {
  DosRegs r{};
  r.eax = 0x0E00;
  r.edx = drive;
  dos21(r);
  // DOS selects nothing for a drive that does not exist; the current drive tells.
  return current_drive() == drive;
}

}  // namespace

int dos_dir_change(const char* path) {
  if (!path || !*path) return -1;
  char c = path[0];
  bool has_drive = path[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  uint8_t before = current_drive();
  if (has_drive) {
    uint8_t drive = static_cast<uint8_t>((c | 0x20) - 'a');
    if (!select_drive(drive)) return -1;
    if (path[2] == 0) return 0;
  }
  DosRegs r;
  if (path_call(0x3B00, path, 0, r)) return 0;
  // Nothing changes on failure: the drive that was current stays current.
  if (has_drive) select_drive(before);
  return -1;
}

int dos_dir_make(const char* path) {
  DosRegs r;
  return path_call(0x3900, path, 0, r) ? 0 : -1;
}
