// The installation archive behind the installer's DOS executable: container, loading.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

#pragma pack(push, 1)
struct ArchiveEntry {
  char name[12];      // NUL-padded; 12 characters fill it without a terminator
  uint32_t size;      // bytes the member occupies in the member data
  int32_t offset;     // after open_archive: distance from the first byte of the member data
};
#pragma pack(pop)
static_assert(sizeof(ArchiveEntry) == 20);

struct InstallArchive {
  int32_t entry_count;
  ArchiveEntry* entries;
  int32_t data_length;
  uint8_t* data;
  uint8_t* decode_buffer;
  int32_t decode_buffer_size;
  uint8_t* description;        // the product description the file carries, or null (its
  int32_t description_length;  // body); released with the rest unless taken over
};

// How loading the archive ended; each failure names the message the installer shows for it.
enum LoadResult {
  LOAD_OK = 0,
  LOAD_CANNOT_OPEN,   // "Error: Could not open installation archive file '<file>'"
  LOAD_INVALID,       // "Error: Invalid installation archive file '<file>'"
  LOAD_CANNOT_READ,   // "\nError: Could not read installation archive file"
  LOAD_USER_ABORT,    // "\nUser abort" (a key pressed while loading; ends with code 0)
  LOAD_CORRUPT,       // "\nError: Installation archive file is corrupt" (a member claims more
                      // output than its stream could produce)
};

// Opens the installer file, checks it and reads the rebased directory into archive. On
// LOAD_OK *file is the open file positioned at the member data; on failure nothing stays open
// or allocated.
LoadResult open_archive(const char* archive_file, InstallArchive* archive, PlatFile** file);
// Address of member n's first byte.
uint8_t* member_bytes(const InstallArchive* archive, int32_t n);
// Size in bytes of member n as the directory gives it.
uint32_t member_size(const InstallArchive* archive, int32_t n);

// What the caller of load_archive sees of the loading, each step optional (null): begin before
// the first read with the number of whole chunks and whether a partial one follows, one call
// after each chunk read, end after the last; abort_requested is polled after each chunk.
struct LoadProgress {
  void* context;
  void (*begin)(void* context, int32_t full_chunks, bool partial);
  void (*chunk_done)(void* context);
  void (*end)(void* context);
  bool (*abort_requested)(void* context);
};

// Loads the whole archive in chunks (load_chunk_size) into *archive, with the decode buffer
// for its largest compressed member. A compressed member whose expanded size its stream could
// never produce makes the archive corrupt before that buffer is taken; the data and the buffer
// are committed while loading, so that a shortage shows here. On failure nothing stays allocated.
LoadResult load_archive(const char* archive_file, const LoadProgress& progress, InstallArchive* archive);
// Releases decode_buffer, data and entries, in this order, each only if present.
void archive_release(InstallArchive* archive);

// The container checks, shared by the file loader and the reading of a whole installer file
// held in memory (arcv, fuzzing); every failure makes open_archive report LOAD_INVALID.
enum ArchiveCheck {
  ARCHIVE_OK = 0,
  ARCHIVE_SHORT_FILE,       // shorter than the MZ header, archive header or directory
  ARCHIVE_NOT_MZ,           // first two bytes are not "MZ"
  ARCHIVE_BAD_START,        // archive start at or beyond the end of the file
  ARCHIVE_BAD_MAGIC,        // not "ARCV"
  ARCHIVE_BAD_COUNT,        // entry count 0 or negative, or directory larger than the file
  ARCHIVE_BAD_ENTRY,        // an entry's offset and size fall outside the member data
  ARCHIVE_BAD_NAME,         // a member name that is not a plain file name
};
// The container as the checks found it, valid as far as their result says: read from the open
// installer file (open_archive) or from the whole file's bytes in memory (archive_parse).
struct ArchiveView {
  int64_t archive_start;
  int32_t entry_count;
  const ArchiveEntry* raw_entries;  // as stored (offsets not rebased)
  int64_t data_start;               // of the member data, from the file's first byte
  const uint8_t* data;              // first byte of the member data; null when read from the file
  int32_t data_length;
  int32_t bad_entry;                // index of the offending entry for BAD_ENTRY / BAD_NAME, else -1
  int64_t description_offset;       // a product description's body, from the file's first byte,
  int64_t description_length;       // as the locator before the archive says; length 0: none
};

// The checks over a whole installer file in memory; view points into file.
ArchiveCheck archive_parse(const uint8_t* file, size_t file_size, ArchiveView* view);
// The rebased offset of entry n of a parsed view.
int32_t archive_view_offset(const ArchiveView* view, int32_t n);
// A short description of a check result ("not an MZ executable", ...).
const char* archive_check_text(ArchiveCheck c);
