// The product description an installer file may carry in front of its archive (read with the
// archive, archive/container.cpp), taken apart and checked against what the screens can show.
#include <cstring>

#include "archive/format.h"
#include "archive/member_name.h"
#include "install/install.h"

namespace {

// A text of the description: bytes from 0x20 up, at most max of them (at least min); when it is
// a file or folder name, a plain one that stays inside its directory and names no device.
bool text_ok(const char* s, size_t min, size_t max, bool a_name) {
  size_t n = std::strlen(s);
  if (n < min || n > max) return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<uint8_t>(s[i]) < 0x20) return false;
  return !a_name || member_name_is_plain(s, n);
}

// Lines ended by '\n', each at most line_max characters; pages parted by '\f' when pages.
bool lines_ok(const char* s, bool pages, const char** why) {
  int page_count = 0;
  const char* p = s;
  if (!pages && !*p) return true;
  while (true) {
    int lines = 0;
    while (*p && *p != '\f') {
      const char* end = std::strchr(p, '\n');
      if (!end) {
        *why = "a line without its end";
        return false;
      }
      size_t len = static_cast<size_t>(end - p);
      for (const char* q = p; q < end; ++q)
        if (static_cast<uint8_t>(*q) < 0x20) {
          *why = "a control character";
          return false;
        }
      if (pages ? len > AGREEMENT_LINE_MAX : (len == 0 || len > ARCHIVE_NAME_BYTES)) {
        *why = pages ? "an agreement line too long" : "a Start-menu name too long";
        return false;
      }
      // A name kept out of the Start menu is deleted there: it must not reach elsewhere.
      if (!pages && !member_name_is_plain(p, len)) {
        *why = "a Start-menu name that is not a plain file name";
        return false;
      }
      ++lines;
      p = end + 1;
    }
    if (!pages) return true;
    bool last = *p == '\0';
    if (lines == 0 || lines > agreement_body_lines_max(page_count == 0, last)) {
      *why = "an agreement page with too many or no lines";
      return false;
    }
    if (++page_count > AGREEMENT_PAGES_MAX) {
      *why = "too many agreement pages";
      return false;
    }
    if (last) return true;
    ++p;  // the '\f'
  }
}

}  // namespace

bool product_decode_description(const uint8_t* body, size_t len, ProductInfo* product, const char** why) {
  const char* ignored;
  if (!why) why = &ignored;
  *why = "";
  if (len < 1 || body[0] != DESCRIPTION_VERSION) {
    *why = "an unknown version";
    return false;
  }
  const char* texts[DESCRIPTION_TEXTS];
  size_t at = 1;
  for (int i = 0; i < DESCRIPTION_TEXTS; ++i) {
    const void* nul = at < len ? std::memchr(body + at, 0, len - at) : nullptr;
    if (!nul) {
      *why = "a text without its end";
      return false;
    }
    texts[i] = reinterpret_cast<const char*>(body + at);
    at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - body) + 1;
  }
  if (at != len) {
    *why = "bytes behind the last text";
    return false;
  }
  const char* edition = texts[5];
  if (!text_ok(texts[0], 1, PRODUCT_TITLE_MAX, false) || !text_ok(texts[1], 1, ARCHIVE_NAME_BYTES, true) ||
      !text_ok(texts[2], 1, PRODUCT_DIR_MAX, false) || !text_ok(texts[3], 1, PRODUCT_NAME_MAX, true) ||
      !text_ok(texts[4], 1, PRODUCT_COMMAND_MAX, false) || !text_ok(texts[6], 0, PRODUCT_NOTICE_MAX, false) ||
      (std::strcmp(edition, "0") != 0 && std::strcmp(edition, "1") != 0)) {
    *why = "a text too long, empty or holding a control character";
    return false;
  }
  if (!lines_ok(texts[7], true, why) || !lines_ok(texts[8], false, why)) return false;
  product->title = texts[0];
  product->default_dir = texts[2];
  product->name = texts[3];
  product->command = texts[4];
  product->purchased = edition[0] == '1';
  product->footer_notice = texts[6];
  product->agreement = texts[7];
  product->start_menu_skip = texts[8];
  // texts[1] is the name the product's file goes by; the file already open keeps its own.
  return true;
}
