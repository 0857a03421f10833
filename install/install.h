// The generic install sequence and what it is given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/fatal.h"

// What is specific to a product: the sequence reads it and never changes it.
struct ProductInfo {
  const char* title;          // title row, and the product in the welcome and completion texts
  const char* archive_file;   // the installer file holding the archive
  const char* default_dir;    // the directory field's first value
  const char* name;           // the Start-menu group and the program information file's title
  const char* command;        // the command the completion box names
  int32_t purchased;          // nonzero: the sold edition
  const char* footer_notice;  // the rights notice centred in the bottom row (at most 80 characters)
  const char* agreement;      // the agreement's page bodies: lines end in '\n', '\f' parts pages
  const char* start_menu_skip;  // members kept out of (and deleted from) the Start-menu folder,
                                // each name ended by '\n'
};

// What the screens can show of a product: longer texts would be cut or leave the screen.
constexpr size_t PRODUCT_TITLE_MAX = 40;
constexpr size_t PRODUCT_DIR_MAX = 51;
constexpr size_t PRODUCT_NAME_MAX = 30;
constexpr size_t PRODUCT_COMMAND_MAX = 12;
constexpr size_t PRODUCT_NOTICE_MAX = 80;
constexpr size_t AGREEMENT_LINE_MAX = 71;   // a centred box of this width keeps its shadow on screen
constexpr int AGREEMENT_PAGES_MAX = 9;
// Lines of a page body. A centred box of n text lines and b buttons (one row each, after an
// empty row) is n + b + 3 rows high; with its shadow row it stays between the title and the
// notice rows up to 22 rows. The box adds the page title and an empty line, and on a page that
// continues an empty line and the note saying so. The first page has 2 buttons (Continue or
// Accept, Exit), the others 3 (with Back).
constexpr int agreement_body_lines_max(bool first_page, bool last_page) {
  return 22 - 3 - (first_page ? 2 : 3) - (last_page ? 2 : 4);
}

// Takes a description body of len bytes apart into product; its texts point into body, which
// must outlive it. False when the body breaks the format or a limit above; why, when given,
// receives what is wrong.
bool product_decode_description(const uint8_t* body, size_t len, ProductInfo* product, const char** why);

// The slot in the installer program's image that holds the name of its installer file: a mark
// (DESCRIPTION_SLOT_MARK) by which arcv finds it, and the name, NUL-padded.
struct ProductFileSlot {
  char mark[8];
  char name[16];
};
static_assert(sizeof(ProductFileSlot) == 24, "the slot's layout is the file's");

// Runs the whole installation for product; final_exit becomes the fatal handler, the one way
// out of every stage.
[[noreturn]] void run_install_sequence(const ProductInfo& product, FatalHandler final_exit);
// Rewrites program file, startup directory and icon file of a program information file held
// in buffer (len bytes); a buffer shorter than the fields it writes is left unchanged.
void adapt_pif(uint8_t* buffer, size_t len, const char* member_name, const char* install_dir);
