/*
 * Builds the description of one edition of the product and supplies the installer file's name. A
 * single purchased flag, 0 for the demo and 1 for the sold edition, picks the title suffix, the
 * agreement text and the order-form entry, so these cannot disagree. The agreements are joined
 * from shared clauses at compile time. The file name is read at run time from a slot in the
 * program's own image, independently of the edition.
 */
#include "entry/product.h"

#include <cstring>

#include "entry/product_testing.h"

namespace {
constexpr char FOOTER_NOTICE[] = "Orvane (c) 1996 Orvane Software. All rights reserved.";
// sizeof counts the terminating zero, hence the minus one: the 53 visible characters are what must
// fit.
static_assert(sizeof FOOTER_NOTICE - 1 <= PRODUCT_NOTICE_MAX, "the notice fits the bottom row");

// The agreement's clauses: the demo leaves out the back-up and one-machine clauses. Each page
// body ends its lines in '\n'; '\f' begins the next page.
#define INTRODUCTION "Please read these terms carefully before you install the Software.\n"
// The clauses are macros because only adjacent string literals are joined by the compiler; named
// arrays could not be.
#define MODIFICATION                                                        \
  "- You may not modify, translate, disassemble, decompile or otherwise\n" \
  "  reverse engineer the Software, in whole or in part, for any purpose.\n"
#define OWNERSHIP                                                              \
  "- The Software, including its program code, graphics, music, sound\n"      \
  "  effects, texts and level designs, remains the property of its authors\n" \
  "  and is protected by copyright law. This agreement grants you a right\n"  \
  "  to use the Software; it does not transfer the ownership of any part.\n"
#define LIABILITY                                                              \
  "- The Software is provided \"as is\", without warranty of any kind. The\n" \
  "  authors are not liable for any loss of data, loss of profit or other\n"  \
  "  damage which arises from the use of the Software or from being unable\n" \
  "  to use it, even if they have been advised of the possibility of it.\n"
#define BACKUP                                                               \
  "- You may make one back-up copy of the Software for your own use. You\n" \
  "  may not sell, rent, lend or otherwise distribute copies of it.\n"
#define ONE_MACHINE                                                           \
  "- You may install the Software on one computer at a time. To install\n"   \
  "  it on another computer you must first remove it from the first one.\n"  \
  "  You may transfer the Software to another party once, provided that\n"   \
  "  you keep no copies, that the other party accepts this agreement and\n"  \
  "  that you hand over the original disks, the manual and every back-up\n" \
  "  copy together with it.\n"
#define CLOSING                                                                 \
  "By choosing Accept you agree to be bound by the terms of the agreement.\n"  \
  "If you do not accept these terms, choose Exit now and the Software will\n" \
  "not be installed on your computer.\n"

// Each clause already ends its last line, so the extra "\n" between two of them makes a blank
// line, and '\f' follows a clause directly. The demo gets two pages, with the break after
// OWNERSHIP.
constexpr char DEMO_AGREEMENT[] = INTRODUCTION "\n" MODIFICATION "\n" OWNERSHIP "\f" LIABILITY "\n" CLOSING;
// Three pages: the two extra clauses move CLOSING to the third, behind ONE_MACHINE.
constexpr char SOLD_AGREEMENT[] = INTRODUCTION "\n" MODIFICATION "\n" OWNERSHIP "\f" LIABILITY "\n" BACKUP
    "\f" ONE_MACHINE "\n" CLOSING;
}  // namespace

// The installer file's name for the DOS and Windows programs; arcv writes a product's own here.
ProductFileSlot product_file_slot = {{'\x7F', 'O', 'R', 'V', 'F', 'I', 'L', 'E'}, "orvne10d.exe"};

void product_image_file(char out[17]) {
  // Read as memory that may have changed since the program was compiled: it has.
  const volatile char* name = product_file_slot.name;
  for (size_t i = 0; i < sizeof product_file_slot.name; ++i) out[i] = name[i];
  // A name that fills the slot has no zero of its own, so one is added here. With 17 bytes in out,
  // the slot's name may be at most 16 long.
  out[sizeof product_file_slot.name] = '\0';
}

// The strcpy must come first: it overwrites whatever buf held and gives strcat a terminated string
// to extend. The longer result, "Orvane Version 1.02 Demo", takes 25 of the 64 bytes.
void product_build_title(char buf[64], int32_t purchased) {
  std::strcpy(buf, "Orvane ");
  std::strcat(buf, purchased ? "Version 1.02" : "Version 1.02 Demo");
}

namespace {
// The caller provides title_buf, which is filled before the ProductInfo is put together from it.
ProductInfo edition(char title_buf[64], int32_t purchased) {
  product_build_title(title_buf, purchased);
  // The sold edition has no order form: the Start-menu folder keeps none.
  return ProductInfo{title_buf,     "orvne10d.exe",
                     "C:\\Games\\Orvane", "Orvane",
                     "ORVANE",      purchased,
                     FOOTER_NOTICE, purchased ? SOLD_AGREEMENT : DEMO_AGREEMENT,
                     purchased ? "order.txt\n" : ""};
}
}  // namespace

ProductInfo product_demo_edition(char title_buf[64]) { return edition(title_buf, 0); }
ProductInfo product_sold_edition(char title_buf[64]) { return edition(title_buf, 1); }
