// Writes installer files for tests: an MZ header with chosen page fields, filler, then the
// archive header, directory and member data, with every field open to distortion.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"

struct TestMember {
  std::string name;             // written into the 12-byte field (longer names are cut)
  std::vector<uint8_t> bytes;   // the member's bytes as they lie in the archive
  std::optional<int32_t> offset_override = {};  // stored offset instead of the computed one
  std::optional<uint32_t> size_override = {};   // stored size instead of bytes.size()
};

struct InstallerLayout {
  uint16_t pages = 1;            // MZ pages field
  uint16_t last_page_bytes = 0;  // MZ bytes-in-last-page field
  std::string signature = "MZ";
  std::string magic = "ARCV";
  std::optional<int32_t> count_override;
  std::vector<TestMember> members;
  size_t truncate_to = SIZE_MAX;  // cut the finished file to this length
};

// Offset of the archive for the layout's MZ fields.
size_t installer_archive_start(const InstallerLayout& layout);
std::vector<uint8_t> build_installer(const InstallerLayout& layout);

bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Appends n bytes to the file in one write (created when missing), so that a child process
// ended on the way leaves whole records.
void append_file_bytes(const std::string& path, const void* data, size_t n);
std::vector<uint8_t> read_file_bytes(const std::string& path);
// The file's bytes as a string ("" when it cannot be read).
std::string read_file_text(const std::string& path);
bool file_exists(const std::string& path);

// A fresh empty directory under the system's temp directory, removed by the destructor.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};
