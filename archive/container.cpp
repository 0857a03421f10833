// The container: the checks of an installer file, read through a source (the open file or its
// bytes in memory), and the directory the installer keeps.
#include <cstring>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/member_name.h"
#include "platform/fatal.h"
#include "platform/files.h"

namespace {

// Where the checks read from: the open installer file, or its bytes in memory.
struct ArchiveSource {
  void* context;
  int64_t size;  // of the whole file
  // Copies len bytes at offset into buf; false when they cannot be read.
  bool (*read_at)(void* context, int64_t offset, void* buf, size_t len);
  // The directory's len bytes at offset (read into a block of the source's, or in place);
  // null when they cannot be read.
  const uint8_t* (*directory_at)(void* context, int64_t offset, size_t len);
};

// The archive lies where the executable image the MZ header declares would end.
ArchiveCheck check_executable(const uint8_t mz[MZ_HEADER_BYTES], int64_t file_size, int64_t* start) {
  if (!mz_signature_ok(mz)) return ARCHIVE_NOT_MZ;
  *start = mz_archive_start(mz);
  if (*start >= file_size) return ARCHIVE_BAD_START;
  return ARCHIVE_OK;
}

// Magic and entry count; the directory and its header must fit in the file, and the member
// data length must be a valid 32-bit count.
ArchiveCheck check_header(const uint8_t hdr[ARCHIVE_HEADER_BYTES], int64_t archive_length, int32_t* count) {
  if (std::memcmp(hdr, ARCHIVE_MAGIC, sizeof ARCHIVE_MAGIC) != 0) return ARCHIVE_BAD_MAGIC;
  *count = le32_get_signed(hdr + ARCHIVE_COUNT_FIELD);
  if (*count <= 0 || *count > (INT32_MAX - static_cast<int64_t>(ARCHIVE_HEADER_BYTES)) / static_cast<int64_t>(ARCHIVE_ENTRY_BYTES))
    return ARCHIVE_BAD_COUNT;
  int64_t data_length = archive_length - archive_data_base(*count);
  if (data_length < 0 || data_length > INT32_MAX) return ARCHIVE_BAD_COUNT;
  return ARCHIVE_OK;
}

// Every entry (offsets as stored) must lie inside the member data and carry a plain name.
ArchiveCheck check_directory(const uint8_t* directory, int32_t count, int32_t data_length, int32_t* bad) {
  int64_t base = archive_data_base(count);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = directory + static_cast<size_t>(i) * ARCHIVE_ENTRY_BYTES;
    int64_t offset = static_cast<int64_t>(le32_get_signed(e + ARCHIVE_ENTRY_OFFSET_FIELD)) - base;
    int64_t size = le32_get(e + ARCHIVE_ENTRY_SIZE_FIELD);
    if (offset < 0 || offset + size > data_length) {
      *bad = i;
      return ARCHIVE_BAD_ENTRY;
    }
    if (!member_name_is_plain(reinterpret_cast<const char*>(e), ARCHIVE_NAME_BYTES)) {
      *bad = i;
      return ARCHIVE_BAD_NAME;
    }
  }
  return ARCHIVE_OK;
}

// The open installer file as a source; the directory is read into a block the loader keeps.
struct FileSource {
  PlatFile* file;
  ArchiveEntry* directory;
};

bool file_read_at(void* context, int64_t offset, void* buf, size_t len) {
  auto* src = static_cast<FileSource*>(context);
  return file_seek(src->file, offset, FILE_FROM_START) == 0 && file_read(buf, len, 1, src->file) == 1;
}

const uint8_t* file_directory_at(void* context, int64_t offset, size_t len) {
  auto* src = static_cast<FileSource*>(context);
  src->directory = static_cast<ArchiveEntry*>(alloc_or_die(static_cast<uint32_t>(len / ARCHIVE_ENTRY_BYTES),
                                                           ARCHIVE_ENTRY_BYTES));
  if (!file_read_at(context, offset, src->directory, len)) return nullptr;
  return reinterpret_cast<const uint8_t*>(src->directory);
}

// A whole file in memory as a source; the directory is used in place.
struct MemorySource {
  const uint8_t* bytes;
  size_t size;
};

bool memory_fits(const MemorySource* src, int64_t offset, size_t len) {
  return offset >= 0 && static_cast<uint64_t>(offset) <= src->size && len <= src->size - static_cast<size_t>(offset);
}

bool memory_read_at(void* context, int64_t offset, void* buf, size_t len) {
  auto* src = static_cast<MemorySource*>(context);
  if (!memory_fits(src, offset, len)) return false;
  std::memcpy(buf, src->bytes + offset, len);
  return true;
}

const uint8_t* memory_directory_at(void* context, int64_t offset, size_t len) {
  auto* src = static_cast<MemorySource*>(context);
  return memory_fits(src, offset, len) ? src->bytes + offset : nullptr;
}

// The one reading and checking of an installer file: MZ header, archive header, directory.
ArchiveCheck read_view(const ArchiveSource& source, ArchiveView* view) {
  *view = ArchiveView{};
  view->bad_entry = -1;
  uint8_t mz[MZ_HEADER_BYTES];
  if (!source.read_at(source.context, 0, mz, sizeof mz)) return ARCHIVE_SHORT_FILE;
  int64_t start = 0;
  if (ArchiveCheck c = check_executable(mz, source.size, &start); c != ARCHIVE_OK) return c;
  // The archive header, read together with the product description's locator in front of
  // it where there is room for one.
  uint8_t head[DESCRIPTION_LOCATOR_BYTES + ARCHIVE_HEADER_BYTES];
  const size_t before = start >= static_cast<int64_t>(MZ_HEADER_BYTES + DESCRIPTION_LOCATOR_BYTES)
                            ? DESCRIPTION_LOCATOR_BYTES : 0;
  if (!source.read_at(source.context, start - static_cast<int64_t>(before), head + DESCRIPTION_LOCATOR_BYTES - before,
                      before + ARCHIVE_HEADER_BYTES))
    return ARCHIVE_SHORT_FILE;
  const uint8_t* hdr = head + DESCRIPTION_LOCATOR_BYTES;
  if (before && std::memcmp(head + DESCRIPTION_MAGIC_FIELD, DESCRIPTION_MAGIC, sizeof DESCRIPTION_MAGIC) == 0) {
    view->description_offset = le32_get(head + DESCRIPTION_OFFSET_FIELD);
    view->description_length = le32_get(head + DESCRIPTION_LENGTH_FIELD);
  }
  int32_t count = 0;
  if (ArchiveCheck c = check_header(hdr, source.size - start, &count); c != ARCHIVE_OK) return c;
  view->archive_start = start;
  view->entry_count = count;
  view->data_start = start + archive_data_base(count);
  view->data_length = static_cast<int32_t>(source.size - view->data_start);
  const uint8_t* directory = source.directory_at(source.context, start + static_cast<int64_t>(ARCHIVE_HEADER_BYTES),
                                                  static_cast<size_t>(count) * ARCHIVE_ENTRY_BYTES);
  if (!directory) return ARCHIVE_SHORT_FILE;
  view->raw_entries = reinterpret_cast<const ArchiveEntry*>(directory);
  return check_directory(directory, count, view->data_length, &view->bad_entry);
}

}  // namespace

LoadResult open_archive(const char* archive_file, InstallArchive* archive, PlatFile** file) {
  *file = nullptr;
  FileSource src{file_open(archive_file, "rb"), nullptr};
  if (!src.file) return LOAD_CANNOT_OPEN;
  int64_t file_size = -1;
  if (file_seek(src.file, 0, FILE_FROM_END) == 0) file_size = file_tell(src.file);
  ArchiveView view{};
  bool valid = file_size >= 0 &&
               read_view({&src, file_size, file_read_at, file_directory_at}, &view) == ARCHIVE_OK &&
               file_seek(src.file, view.data_start, FILE_FROM_START) == 0;
  // A product description lies wholly between the MZ header and its locator.
  uint8_t* description = nullptr;
  if (valid && view.description_length > 0) {
    const int64_t at = view.description_offset, len = view.description_length;
    valid = len <= DESCRIPTION_MAX_BYTES && at >= static_cast<int64_t>(MZ_HEADER_BYTES) &&
            at + len <= view.archive_start - static_cast<int64_t>(DESCRIPTION_LOCATOR_BYTES);
    if (valid) {
      description = static_cast<uint8_t*>(alloc_or_die(static_cast<uint32_t>(len), 1));
      valid = file_seek(src.file, at, FILE_FROM_START) == 0 && file_read(description, static_cast<size_t>(len), 1, src.file) == 1 &&
              file_seek(src.file, view.data_start, FILE_FROM_START) == 0;
    }
  }
  if (!valid) {
    alloc_free(description);
    alloc_free(src.directory);
    file_close(src.file);
    return LOAD_INVALID;
  }
  archive->description = description;
  archive->description_length = static_cast<int32_t>(view.description_length);
  // The entries are kept rebased: offsets count from the first byte of the member data.
  const int64_t base = archive_data_base(view.entry_count);
  for (int32_t i = 0; i < view.entry_count; ++i) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(view.raw_entries + i);
    ArchiveEntry e;
    std::memcpy(e.name, raw, ARCHIVE_NAME_BYTES);
    e.size = le32_get(raw + ARCHIVE_ENTRY_SIZE_FIELD);
    e.offset = static_cast<int32_t>(le32_get_signed(raw + ARCHIVE_ENTRY_OFFSET_FIELD) - base);
    src.directory[i] = e;
  }
  archive->entry_count = view.entry_count;
  archive->entries = src.directory;
  archive->data_length = view.data_length;
  *file = src.file;
  return LOAD_OK;
}

uint8_t* member_bytes(const InstallArchive* archive, int32_t n) {
  return archive->data + archive->entries[n].offset;
}

uint32_t member_size(const InstallArchive* archive, int32_t n) { return archive->entries[n].size; }

void archive_release(InstallArchive* archive) {
  if (archive->decode_buffer) alloc_free(archive->decode_buffer);
  archive->decode_buffer = nullptr;
  archive->decode_buffer_size = 0;
  if (archive->data) alloc_free(archive->data);
  archive->data = nullptr;
  if (archive->entries) alloc_free(archive->entries);
  archive->entries = nullptr;
  alloc_free(archive->description);
  archive->description = nullptr;
  archive->description_length = 0;
}

ArchiveCheck archive_parse(const uint8_t* file, size_t file_size, ArchiveView* view) {
  *view = ArchiveView{};
  view->bad_entry = -1;
  if (!file) return ARCHIVE_SHORT_FILE;
  MemorySource src{file, file_size};
  ArchiveCheck c = read_view({&src, static_cast<int64_t>(file_size), memory_read_at, memory_directory_at}, view);
  if (view->raw_entries) view->data = file + view->data_start;
  return c;
}

int32_t archive_view_offset(const ArchiveView* view, int32_t n) {
  const auto* raw = reinterpret_cast<const uint8_t*>(view->raw_entries) + static_cast<size_t>(n) * ARCHIVE_ENTRY_BYTES;
  return static_cast<int32_t>(le32_get_signed(raw + ARCHIVE_ENTRY_OFFSET_FIELD) - archive_data_base(view->entry_count));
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
