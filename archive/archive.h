// The installation archive behind the installer's DOS executable: container, loading.
#pragma once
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
};

// Opens the installer file, checks it and reads the rebased directory. Ends the program
// (through fatal_error) on every failure; returns the file positioned at the member data.
PlatFile* open_archive(const char* archive_file, InstallArchive* archive);
// Address of member n's first byte.
uint8_t* member_bytes(const InstallArchive* archive, int32_t n);
// Size in bytes of member n as the directory gives it.
uint32_t member_size(const InstallArchive* archive, int32_t n);
// Copies member n's name into out (at most 12 bytes, then NUL).
void member_name(const InstallArchive* archive, int32_t n, char out[13]);
// True when name (up to 12 bytes, NUL-padded) is a plain file name that stays inside a directory
// and is no device name on DOS or Windows.
bool member_name_is_plain(const char* name, size_t field_len);

// Loads the whole archive with the console progress bar; returns only on success.
InstallArchive load_archive(const char* archive_file);
// Releases decode_buffer, data and entries, in this order, each only if present.
void archive_release(InstallArchive* archive);

// Non-exiting reading of a whole installer file held in memory, for tools and fuzzing: the same
// checks as open_archive, reported as a result instead of ending the program.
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
struct ArchiveView {
  int64_t archive_start;
  int32_t entry_count;
  const ArchiveEntry* raw_entries;  // as stored (offsets not rebased), inside the file bytes
  const uint8_t* data;              // first byte of the member data
  int32_t data_length;
  int32_t bad_entry;                // index of the offending entry for BAD_ENTRY / BAD_NAME, else -1
};
ArchiveCheck archive_parse(const uint8_t* file, size_t file_size, ArchiveView* view);
// The rebased offset of entry n of a parsed view.
int32_t archive_view_offset(const ArchiveView* view, int32_t n);
// A short description of a check result ("not an MZ executable", ...).
const char* archive_check_text(ArchiveCheck c);
