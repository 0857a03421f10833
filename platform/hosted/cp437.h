// Code page 437, the PC's character set: each code as a Unicode character and as an ASCII
// look-alike for terminals that cannot show Unicode.
#pragma once
#include <cstdint>

// Unicode code point of the glyph the PC shows for code c (code 0 shows as a blank).
uint32_t cp437_unicode(uint8_t c);
// The glyph as a NUL-terminated UTF-8 text (1 to 3 bytes).
const char* cp437_utf8(uint8_t c);
// A printable ASCII character (0x20 to 0x7E) that looks like the glyph.
char cp437_ascii(uint8_t c);
