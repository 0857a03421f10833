// The installer file's layout, written down once: little-endian fields, the MZ header's page
// arithmetic that places the archive, and the container's header and directory entries.
// Shared by the installer, arcv, the fuzz targets and the tests.
#pragma once
#include <cstddef>
#include <cstdint>

// Little-endian fields at p.
constexpr uint16_t le16_get(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t le32_get(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
constexpr int32_t le32_get_signed(const uint8_t* p) { return static_cast<int32_t>(le32_get(p)); }
constexpr void le16_put(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void le32_put(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The MZ header: "MZ", then the bytes in the last page and the page count (512-byte pages).
// The archive starts where the executable image the header declares would end, at
// pages * 512 + last-page bytes (the filler before it is never read).
constexpr size_t MZ_HEADER_BYTES = 6;
constexpr uint32_t MZ_PAGE_BYTES = 512;
constexpr size_t MZ_LAST_PAGE_FIELD = 2;
constexpr size_t MZ_PAGES_FIELD = 4;
constexpr bool mz_signature_ok(const uint8_t* header) { return header[0] == 0x4D && header[1] == 0x5A; }
constexpr int64_t mz_archive_start(uint16_t pages, uint16_t last_page_bytes) {
  return static_cast<int64_t>(pages) * MZ_PAGE_BYTES + last_page_bytes;
}
constexpr int64_t mz_archive_start(const uint8_t* header) {
  return mz_archive_start(le16_get(header + MZ_PAGES_FIELD), le16_get(header + MZ_LAST_PAGE_FIELD));
}
// The signature and the two page fields, into the first MZ_HEADER_BYTES of header.
constexpr void mz_header_put(uint8_t* header, uint16_t pages, uint16_t last_page_bytes) {
  header[0] = 0x4D;
  header[1] = 0x5A;
  le16_put(header + MZ_LAST_PAGE_FIELD, last_page_bytes);
  le16_put(header + MZ_PAGES_FIELD, pages);
}

// The container: "ARCV", the entry count (32-bit), then the directory of entries (a 12-byte
// NUL-padded name, the size and the offset from the archive start, 32 bits each), then the
// member data.
constexpr char ARCHIVE_MAGIC[4] = {'A', 'R', 'C', 'V'};
constexpr size_t ARCHIVE_HEADER_BYTES = 8;
constexpr size_t ARCHIVE_COUNT_FIELD = 4;
constexpr size_t ARCHIVE_ENTRY_BYTES = 20;
constexpr size_t ARCHIVE_NAME_BYTES = 12;
constexpr size_t ARCHIVE_ENTRY_SIZE_FIELD = 12;
constexpr size_t ARCHIVE_ENTRY_OFFSET_FIELD = 16;
// The archive header: the magic and the entry count, into ARCHIVE_HEADER_BYTES at p.
constexpr void archive_header_put(uint8_t* p, uint32_t count) {
  for (size_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(ARCHIVE_MAGIC[i]);
  le32_put(p + ARCHIVE_COUNT_FIELD, count);
}
// One directory entry into ARCHIVE_ENTRY_BYTES at p: the name (at most 12 bytes, NUL-padded),
// the member's size and its offset from the archive start.
constexpr void archive_entry_put(uint8_t* p, const char* name, size_t name_len, uint32_t size, uint32_t offset) {
  for (size_t i = 0; i < ARCHIVE_NAME_BYTES; ++i) p[i] = i < name_len ? static_cast<uint8_t>(name[i]) : 0;
  le32_put(p + ARCHIVE_ENTRY_SIZE_FIELD, size);
  le32_put(p + ARCHIVE_ENTRY_OFFSET_FIELD, offset);
}
// Where the member data begins, from the archive start, for a directory of count entries.
constexpr int64_t archive_data_base(int64_t count) {
  return static_cast<int64_t>(ARCHIVE_HEADER_BYTES) + count * static_cast<int64_t>(ARCHIVE_ENTRY_BYTES);
}

// A product description may stand between the program in front and the archive. Its body is a
// version byte and then DESCRIPTION_TEXTS NUL-terminated code page 437 texts, in this order:
// title, installer file name, default directory, Start-menu group name, command, edition ("0"
// demo, "1" sold), footer notice, the agreement (page bodies, each line ended by '\n', pages
// parted by '\f') and the members kept out of the Start-menu folder (each name ended by '\n').
// A locator of DESCRIPTION_LOCATOR_BYTES ends exactly at the archive start: the body's offset
// from the start of the file and its length (32 bits each), then DESCRIPTION_MAGIC. A file
// without the locator carries no description: readers that know none read past it unchanged.
constexpr char DESCRIPTION_MAGIC[4] = {'D', 'E', 'S', 'C'};
constexpr size_t DESCRIPTION_LOCATOR_BYTES = 12;
constexpr size_t DESCRIPTION_OFFSET_FIELD = 0;
constexpr size_t DESCRIPTION_LENGTH_FIELD = 4;
constexpr size_t DESCRIPTION_MAGIC_FIELD = 8;
constexpr uint8_t DESCRIPTION_VERSION = 1;
constexpr int DESCRIPTION_TEXTS = 9;
constexpr uint32_t DESCRIPTION_MAX_BYTES = 16384;

// The installer programs for DOS and Windows open their installer file by the name held in a
// slot of their own image: DESCRIPTION_SLOT_MARK, then a NUL-padded name field of
// DESCRIPTION_SLOT_NAME_BYTES. arcv writes a product's file name there.
constexpr char DESCRIPTION_SLOT_MARK[8] = {'\x7F', 'O', 'R', 'V', 'F', 'I', 'L', 'E'};
constexpr size_t DESCRIPTION_SLOT_NAME_BYTES = 16;
