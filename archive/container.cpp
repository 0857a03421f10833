#include <cstring>

#include "archive/archive.h"
#include "archive/member_name.h"
#include "entry/fatal.h"
#include "platform/files.h"

namespace {

constexpr int32_t HEADER_BYTES = 8;
constexpr int32_t ENTRY_BYTES = 20;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int32_t le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The archive lies at pages * 512 + bytes in the last page; the filler before it is never read.
ArchiveCheck check_executable(const uint8_t mz[6], int64_t file_size, int64_t* start) {
  if (mz[0] != 0x4D || mz[1] != 0x5A) return ARCHIVE_NOT_MZ;
  *start = static_cast<int64_t>(le16(mz + 4)) * 512 + le16(mz + 2);
  if (*start >= file_size) return ARCHIVE_BAD_START;
  return ARCHIVE_OK;
}

// Magic and entry count; the directory and its header must fit in the file, and the member
// data length must be a valid 32-bit count.
ArchiveCheck check_header(const uint8_t hdr[8], int64_t archive_length, int32_t* count) {
  if (std::memcmp(hdr, "ARCV", 4) != 0) return ARCHIVE_BAD_MAGIC;
  *count = le32(hdr + 4);
  if (*count <= 0 || *count > (INT32_MAX - HEADER_BYTES) / ENTRY_BYTES) return ARCHIVE_BAD_COUNT;
  int64_t data_length = archive_length - HEADER_BYTES - static_cast<int64_t>(*count) * ENTRY_BYTES;
  if (data_length < 0 || data_length > INT32_MAX) return ARCHIVE_BAD_COUNT;
  return ARCHIVE_OK;
}

// Every entry (offsets as stored) must lie inside the member data and carry a plain name.
ArchiveCheck check_directory(const ArchiveEntry* entries, int32_t count, int32_t data_length,
                             int32_t* bad) {
  int64_t base = HEADER_BYTES + static_cast<int64_t>(count) * ENTRY_BYTES;
  for (int32_t i = 0; i < count; ++i) {
    ArchiveEntry e;
    std::memcpy(&e, entries + i, sizeof e);
    int64_t offset = static_cast<int64_t>(e.offset) - base;
    if (offset < 0 || offset + static_cast<int64_t>(e.size) > data_length) {
      *bad = i;
      return ARCHIVE_BAD_ENTRY;
    }
    if (!member_name_is_plain(e.name, sizeof e.name)) {
      *bad = i;
      return ARCHIVE_BAD_NAME;
    }
  }
  return ARCHIVE_OK;
}

[[noreturn]] void invalid_archive(PlatFile* f, const char* archive_file) {
  file_close(f);
  con_printf(CON_ERR, "Error: Invalid installation archive file '%s'\n", archive_file);
  fatal_error(nullptr, 1);
}

}  // namespace

bool member_name_is_plain(const char* name, size_t field_len) {
  size_t len = 0;
  while (len < field_len && name[len] != '\0') ++len;
  if (len == 0) return false;
  if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) return false;
  for (size_t i = 0; i < len; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
  }
  return !member_name_is_device(name, len);
}

PlatFile* open_archive(const char* archive_file, InstallArchive* archive) {
  PlatFile* f = file_open(archive_file, "rb");
  if (!f) {
    con_printf(CON_ERR, "Error: Could not open installation archive file '%s'\n", archive_file);
    fatal_error(nullptr, 1);
  }
  int64_t file_size = -1;
  if (file_seek(f, 0, FILE_FROM_END) == 0) file_size = file_tell(f);
  if (file_size < 0 || file_seek(f, 0, FILE_FROM_START) != 0) invalid_archive(f, archive_file);

  uint8_t mz[6];
  int64_t start = 0;
  if (file_read(mz, sizeof mz, 1, f) != 1) invalid_archive(f, archive_file);
  if (check_executable(mz, file_size, &start) != ARCHIVE_OK) invalid_archive(f, archive_file);

  uint8_t hdr[8];
  int32_t count = 0;
  if (file_seek(f, start, FILE_FROM_START) != 0 || file_read(hdr, sizeof hdr, 1, f) != 1)
    invalid_archive(f, archive_file);
  if (check_header(hdr, file_size - start, &count) != ARCHIVE_OK) invalid_archive(f, archive_file);

  auto* entries = static_cast<ArchiveEntry*>(alloc_or_die(static_cast<uint32_t>(count), ENTRY_BYTES));
  int32_t data_length = static_cast<int32_t>(file_size - start - HEADER_BYTES -
                                             static_cast<int64_t>(count) * ENTRY_BYTES);
  int32_t bad = -1;
  if (file_read(entries, ENTRY_BYTES, static_cast<size_t>(count), f) != static_cast<size_t>(count) ||
      check_directory(entries, count, data_length, &bad) != ARCHIVE_OK) {
    alloc_free(entries);
    invalid_archive(f, archive_file);
  }
  for (int32_t i = 0; i < count; ++i) entries[i].offset -= HEADER_BYTES + count * ENTRY_BYTES;

  archive->entry_count = count;
  archive->entries = entries;
  archive->data_length = data_length;
  return f;
}

uint8_t* member_bytes(const InstallArchive* archive, int32_t n) {
  return archive->data + archive->entries[n].offset;
}

uint32_t member_size(const InstallArchive* archive, int32_t n) { return archive->entries[n].size; }

void member_name(const InstallArchive* archive, int32_t n, char out[13]) {
  std::memcpy(out, archive->entries[n].name, 12);
  out[12] = '\0';
}

void archive_release(InstallArchive* archive) {
  if (archive->decode_buffer) alloc_free(archive->decode_buffer);
  archive->decode_buffer = nullptr;
  archive->decode_buffer_size = 0;
  if (archive->data) alloc_free(archive->data);
  archive->data = nullptr;
  if (archive->entries) alloc_free(archive->entries);
  archive->entries = nullptr;
}

ArchiveCheck archive_parse(const uint8_t* file, size_t file_size, ArchiveView* view) {
  *view = ArchiveView{0, 0, nullptr, nullptr, 0, -1};
  if (!file || file_size < 6) return ARCHIVE_SHORT_FILE;
  int64_t size = static_cast<int64_t>(file_size);
  int64_t start = 0;
  if (ArchiveCheck c = check_executable(file, size, &start); c != ARCHIVE_OK) return c;
  if (size - start < HEADER_BYTES) return ARCHIVE_SHORT_FILE;
  int32_t count = 0;
  if (ArchiveCheck c = check_header(file + start, size - start, &count); c != ARCHIVE_OK) return c;
  const auto* entries = reinterpret_cast<const ArchiveEntry*>(file + start + HEADER_BYTES);
  int64_t data_start = start + HEADER_BYTES + static_cast<int64_t>(count) * ENTRY_BYTES;
  auto data_length = static_cast<int32_t>(size - data_start);
  view->archive_start = start;
  view->entry_count = count;
  view->raw_entries = entries;
  view->data = file + data_start;
  view->data_length = data_length;
  return check_directory(entries, count, data_length, &view->bad_entry);
}

int32_t archive_view_offset(const ArchiveView* view, int32_t n) {
  ArchiveEntry e;
  std::memcpy(&e, view->raw_entries + n, sizeof e);
  return e.offset - (HEADER_BYTES + view->entry_count * ENTRY_BYTES);
}

const char* archive_check_text(ArchiveCheck c) {
  switch (c) {
    case ARCHIVE_OK: return "valid";
    case ARCHIVE_SHORT_FILE: return "file too short for its headers";
    case ARCHIVE_NOT_MZ: return "not an MZ executable";
    case ARCHIVE_BAD_START: return "archive start lies beyond the end of the file";
    case ARCHIVE_BAD_MAGIC: return "no archive header (magic is not ARCV)";
    case ARCHIVE_BAD_COUNT: return "bad entry count or directory larger than the file";
    case ARCHIVE_BAD_ENTRY: return "a member lies outside the member data";
    case ARCHIVE_BAD_NAME: return "a member name is not a plain file name";
  }
  return "unknown";
}
