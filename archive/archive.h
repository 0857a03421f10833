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
// True when name (up to 12 bytes, NUL-padded) is a plain file name that stays inside a directory.
bool member_name_is_plain(const char* name, size_t field_len);

// Loads the whole archive with the console progress bar; returns only on success.
InstallArchive load_archive(const char* archive_file);
// Releases decode_buffer, data and entries, in this order, each only if present.
void archive_release(InstallArchive* archive);
