/*
 * Builds MZ files with an archive behind the header as byte vectors for tests, and offers plain
 * file helpers and a temporary directory to put them in. build_installer lays down filler, archive
 * header, directory and member data in that order, taking real positions from the member list.
 * Overrides change only the stored fields, so a distorted count, offset or size never moves the
 * bytes it describes. The file helpers and TempDir share no state with the builder.
 */
#include "support/installer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/format.h"

size_t installer_archive_start(const InstallerLayout& layout) {
  return static_cast<size_t>(mz_archive_start(layout.pages, layout.last_page_bytes));
}

std::vector<uint8_t> build_installer(const InstallerLayout& layout) {
  // Filler up to the archive start: a recognisable pattern that must never be read as archive.
  size_t start = installer_archive_start(layout);
  // At least MZ_HEADER_BYTES long even for a smaller start, so that mz_header_put stays inside the
  // buffer.
  std::vector<uint8_t> out(std::max(start, MZ_HEADER_BYTES), static_cast<uint8_t>(0xF6));
  mz_header_put(out.data(), layout.pages, layout.last_page_bytes);
  for (size_t i = 0; i < 2; ++i) out[i] = static_cast<uint8_t>(i < layout.signature.size() ? layout.signature[i] : 0);
  // A start inside the six header bytes still finds the archive behind them.

  auto count = static_cast<int32_t>(layout.members.size());
  const size_t dir_at = out.size();
  // archive_data_base(n) is where n directory entries end, so it gives the directory's full size
  // here and the position of entry k below.
  out.resize(dir_at + static_cast<size_t>(archive_data_base(count)));
  archive_header_put(out.data() + dir_at, static_cast<uint32_t>(layout.count_override.value_or(count)));
  // Runs after archive_header_put so that the chosen magic wins; a magic shorter than four
  // characters is padded with zeros.
  for (size_t i = 0; i < 4; ++i) out[dir_at + i] = static_cast<uint8_t>(i < layout.magic.size() ? layout.magic[i] : 0);
  // Stored offsets count from the archive's start, not the file's, so dir_at is left out.
  auto offset = static_cast<uint32_t>(archive_data_base(count));
  for (size_t k = 0; k < layout.members.size(); ++k) {
    const TestMember& m = layout.members[k];
    archive_entry_put(out.data() + dir_at + archive_data_base(static_cast<int64_t>(k)), m.name.data(), m.name.size(),
                      m.size_override.value_or(static_cast<uint32_t>(m.bytes.size())),
                      static_cast<uint32_t>(m.offset_override.value_or(static_cast<int32_t>(offset))));
    // Advances by the real length, not size_override: with members of 5 and 7 bytes the second
    // offset is the base plus 5, whatever size the first one claims.
    offset += static_cast<uint32_t>(m.bytes.size());
  }
  for (const TestMember& m : layout.members) out.insert(out.end(), m.bytes.begin(), m.bytes.end());
  // Only ever shortens; the default SIZE_MAX leaves the file whole.
  if (layout.truncate_to < out.size()) out.resize(layout.truncate_to);
  return out;
}


bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

void append_file_bytes(const std::string& path, const void* data, size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  ssize_t w = ::write(fd, data, n);
  (void)w;
  ::close(fd);
}

std::string read_file_text(const std::string& path) {
  std::vector<uint8_t> b = read_file_bytes(path);
  return {b.begin(), b.end()};
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Stream buffer iterators skip no whitespace, and a file that cannot be opened gives an empty
  // vector.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool file_exists(const std::string& path) {
  struct stat st;
  // True for directories as well, since only the success of stat counts.
  return stat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvtest.XXXXXX").string();
#ifdef _WIN32
  // The Windows C library has no mkdtemp: a fresh name, then the directory.
  char* made = _mktemp_s(tmpl.data(), tmpl.size() + 1) == 0 && std::filesystem::create_directory(tmpl)
                   ? tmpl.data()
                   : nullptr;
#else
  // mkdtemp replaces the X characters in place, hence the mutable string.
  char* made = mkdtemp(tmpl.data());
#endif
  path = made ? made : "";
  if (!made) std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal in ec instead of throwing filesystem_error
  // out of a destructor.
  std::filesystem::remove_all(path, ec);
}
