#include <cstring>

#include "archive/format.h"
#include "tools/arcv/arcv.h"

namespace {

// One 512-byte page: a 32-byte header, then the program. With 0 bytes in the last page the
// load image is the whole page, so the archive follows it directly at offset 512.
constexpr size_t STUB_BYTES = 512;
constexpr size_t HEADER_PARAGRAPHS = 2;
constexpr size_t CODE_AT = HEADER_PARAGRAPHS * 16;
const char MESSAGE[] = "This installer runs from a terminal.\r\n$";

void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) { le16_put(v.data() + at, x); }

}  // namespace

// The DOS installer built with the tools; its size is 0 when there was no DOS toolchain.
extern const uint8_t arcv_dos_installer[];
extern const size_t arcv_dos_installer_size;

std::vector<uint8_t> builtin_dos_stub() {
  if (arcv_dos_installer_size == 0) return small_dos_stub();
  std::vector<uint8_t> s(arcv_dos_installer, arcv_dos_installer + arcv_dos_installer_size);
  // The archive starts where the header says (pages x 512 + bytes in the last page), which
  // lies up to a page behind the program; the filler between is zero.
  int64_t at = s.size() >= MZ_HEADER_BYTES ? mz_archive_start(s.data()) : -1;
  if (at > static_cast<int64_t>(s.size())) s.resize(static_cast<size_t>(at), 0);
  return s;
}

bool stub_is_dos_installer(std::span<const uint8_t> stub) {
  return arcv_dos_installer_size > 0 && stub.size() >= arcv_dos_installer_size &&
         std::memcmp(stub.data(), arcv_dos_installer, arcv_dos_installer_size) == 0;
}

std::vector<uint8_t> small_dos_stub() {
  std::vector<uint8_t> s(STUB_BYTES, 0);
  mz_header_put(s.data(), 1, 0);    // one page, full (0 bytes in the last page)
  put16(s, 6, 0);                   // relocations
  put16(s, 8, HEADER_PARAGRAPHS);   // header size in paragraphs
  put16(s, 10, 0x20);               // extra paragraphs needed (the stack)
  put16(s, 12, 0x20);               // extra paragraphs wanted
  put16(s, 14, 0);                  // SS, relative to the load segment
  put16(s, 16, STUB_BYTES - CODE_AT + 0x200);  // SP: top of the 512 bytes behind the image
  put16(s, 20, 0);                  // IP
  put16(s, 22, 0);                  // CS
  put16(s, 24, 0x1C);               // relocation table offset (empty)

  // push cs / pop ds; mov dx, MESSAGE; mov ah, 09h; int 21h; mov ax, 4C01h; int 21h
  const uint8_t code[] = {0x0E, 0x1F, 0xBA, 0x00, 0x00, 0xB4, 0x09, 0xCD,
                          0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
  std::memcpy(s.data() + CODE_AT, code, sizeof code);
  put16(s, CODE_AT + 3, sizeof code);  // the message follows the code
  std::memcpy(s.data() + CODE_AT + sizeof code, MESSAGE, sizeof MESSAGE - 1);
  return s;
}

bool mz_is_windows_program(std::span<const uint8_t> stub) {
  if (stub.size() < 0x40 || stub[0] != 'M' || stub[1] != 'Z') return false;
  uint32_t pe = le32_get(stub.data() + 0x3C);  // where the PE header begins
  return pe >= 0x40 && pe <= stub.size() - 4 && std::memcmp(stub.data() + pe, "PE\0\0", 4) == 0;
}

bool mz_set_archive_offset(std::vector<uint8_t>& stub, int64_t offset) {
  if (stub.size() < MZ_HEADER_BYTES || offset < 0 || offset / MZ_PAGE_BYTES > 0xFFFF) return false;
  le16_put(stub.data() + MZ_LAST_PAGE_FIELD, static_cast<uint16_t>(offset % MZ_PAGE_BYTES));
  le16_put(stub.data() + MZ_PAGES_FIELD, static_cast<uint16_t>(offset / MZ_PAGE_BYTES));
  return mz_archive_start(stub.data()) == offset;
}
