/*
 * Copies member names out of the directory's 12-byte fields and tests names against DOS and
 * Windows rules, byte by byte. The plain-name test finds the end at a NUL or at the field's end,
 * refuses empty, dot and path-like names, and then asks the device test. That test cuts the name
 * to its base and compares it with upper-case words, and no state is kept between calls.
 */
#include "archive/member_name.h"

#include <cstring>

#include "archive/archive.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only s is folded, so word must already be in upper case.
bool equal_upper(const char* s, size_t len, const char* word) {
  if (std::strlen(word) != len) return false;
  for (size_t i = 0; i < len; ++i)
    if (upper(s[i]) != word[i]) return false;
  return true;
}

// A port number as Windows reads one: a digit, or a superscript 1, 2 or 3 written in
// Latin-1 (one byte) or UTF-8 (two bytes).
bool port_number(const char* s, size_t len) {
  // Unsigned, since plain char may be signed and 0xB9 would then compare as a negative number.
  auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (len == 1) return (u(0) >= '0' && u(0) <= '9') || u(0) == 0xB9 || u(0) == 0xB2 || u(0) == 0xB3;
  return len == 2 && u(0) == 0xC2 && (u(1) == 0xB9 || u(1) == 0xB2 || u(1) == 0xB3);
}

bool dos_character(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's closing NUL, hence the separate test.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

}  // namespace

bool member_name_is_device(const char* name, size_t len) {
  // The base ends at the first dot, so "nul.tar.gz" is judged as "nul".
  size_t base = 0;
  while (base < len && name[base] != '.' && name[base] != '\0') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  // The fixed devices, then those of drivers DOS commonly loads (memory managers, CD-ROM).
  static const char* const WORDS[] = {"CON",      "PRN",      "AUX",      "NUL",     "CLOCK$",
                                      "CONIN$",   "CONOUT$",  "EMMXXXX0", "EMMQXXX0", "XMSXXXX0",
                                      "CONFIG$",  "SCSIMGR$"};
  for (const char* word : WORDS)
    if (equal_upper(name, base, word)) return true;
  if (base == 7 && equal_upper(name, 6, "MSCD00") && name[6] >= '0' && name[6] <= '9') return true;
  // COM10 is no device: its rest, "10", is two bytes not led by 0xC2.
  return base >= 4 && (equal_upper(name, 3, "COM") || equal_upper(name, 3, "LPT")) &&
         port_number(name + 3, base - 3);
}

bool member_name_fits_dos(const char* name, size_t len) {
  size_t dot = len, i = 0;
  for (; i < len && name[i] != '\0'; ++i) {
    if (name[i] == '.') {
      if (dot != len) return false;  // a second dot
      dot = i;
    } else if (!dos_character(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  len = i;
  if (dot == len) return len >= 1 && len <= 8;
  size_t ext = len - dot - 1;
  return dot >= 1 && dot <= 8 && ext >= 1 && ext <= 3;
}

void member_name(const InstallArchive* archive, int32_t n, char out[13]) {
  std::memcpy(out, archive->entries[n].name, 12);
  // A name that fills all 12 bytes brings no NUL of its own.
  out[12] = '\0';
}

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
