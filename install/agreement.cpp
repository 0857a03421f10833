// The welcome box and the pages of the software agreement, with paging back and forth.
#include <initializer_list>
#include <span>

#include "install/boxes.h"
#include "install/stages.h"

namespace {

const char* const AGREEMENT_TITLE = "SOFTWARE AGREEMENT";
const char* const CONTINUED_TITLE = "SOFTWARE AGREEMENT (continued)";
const char* const CONTINUED_NOTE = "(continued on next screen)";

const char* const INTRODUCTION[] = {
    "Please read these terms carefully before you install the Software.",
};
const char* const MODIFICATION[] = {
    "- You may not modify, translate, disassemble, decompile or otherwise",
    "  reverse engineer the Software, in whole or in part, for any purpose.",
};
const char* const OWNERSHIP[] = {
    "- The Software, including its program code, graphics, music, sound",
    "  effects, texts and level designs, remains the property of its authors",
    "  and is protected by copyright law. This agreement grants you a right",
    "  to use the Software; it does not transfer the ownership of any part.",
};
const char* const LIABILITY[] = {
    "- The Software is provided \"as is\", without warranty of any kind. The",
    "  authors are not liable for any loss of data, loss of profit or other",
    "  damage which arises from the use of the Software or from being unable",
    "  to use it, even if they have been advised of the possibility of it.",
};
const char* const BACKUP[] = {
    "- You may make one back-up copy of the Software for your own use. You",
    "  may not sell, rent, lend or otherwise distribute copies of it.",
};
const char* const ONE_MACHINE[] = {
    "- You may install the Software on one computer at a time. To install",
    "  it on another computer you must first remove it from the first one.",
    "  You may transfer the Software to another party once, provided that",
    "  you keep no copies, that the other party accepts this agreement and",
    "  that you hand over the original disks, the manual and every back-up",
    "  copy together with it.",
};
const char* const CLOSING[] = {
    "By choosing Accept you agree to be bound by the terms of the agreement.",
    "If you do not accept these terms, choose Exit now and the Software will",
    "not be installed on your computer.",
};

enum Page { WELCOME, PAGE_1, PAGE_2_SOLD, PAGE_3_SOLD, LAST_PAGE_DEMO, DIRECTORY };

int show_welcome(InstallRun& run) {
  Dialog* d = dialog_create(-1, -1);
  if (run.product.purchased) {
    run.line[0] = '\0';
    line_append(run.line, sizeof run.line, "Thank-you for purchasing ");
    line_append(run.line, sizeof run.line, run.product.title, 40);
    line_append(run.line, sizeof run.line, "!");
    dialog_add_text(d, run.line);
    dialog_add_text(d, "");
  }
  dialog_add_text(d, "This install program will install");
  run.line[0] = '\0';
  line_append(run.line, sizeof run.line, run.product.title, 40);
  line_append(run.line, sizeof run.line, " on your computer.");
  dialog_add_text(d, run.line);
  dialog_add_button(d, "Continue", 1, BUTTON_DEFAULT);
  dialog_add_button(d, "Exit", 0, BUTTON_NORMAL);
  return run_box(run, d);
}

using Section = std::span<const char* const>;
enum PageKind { FIRST_PAGE, MIDDLE_PAGE, LAST_PAGE };

// An agreement page: its title, the sections with an empty line before each, and, on a page
// that continues, the note saying so. The first page has Continue (1) and Exit (0); the others
// Continue or, on the last, Accept (2), then Back (1) and Exit (0).
int show_page(InstallRun& run, PageKind kind, std::initializer_list<Section> sections) {
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, kind == FIRST_PAGE ? AGREEMENT_TITLE : CONTINUED_TITLE);
  for (Section section : sections) {
    dialog_add_text(d, "");
    for (const char* line : section) dialog_add_text(d, line);
  }
  if (kind != LAST_PAGE) {
    dialog_add_text(d, "");
    dialog_add_text(d, CONTINUED_NOTE);
  }
  if (kind == FIRST_PAGE) {
    dialog_add_button(d, "Continue", 1, BUTTON_DEFAULT);
  } else {
    dialog_add_button(d, kind == LAST_PAGE ? "Accept" : "Continue", 2, BUTTON_DEFAULT);
    dialog_add_button(d, "Back", 1, BUTTON_NORMAL);
  }
  dialog_add_button(d, "Exit", 0, BUTTON_NORMAL);
  return run_box(run, d);
}

}  // namespace

StageResult run_welcome_and_agreement(InstallRun& run) {
  Page page = WELCOME;
  while (page != DIRECTORY) {
    int r = 0;
    switch (page) {
      case WELCOME:
        r = show_welcome(run);
        page = r == 1 ? PAGE_1 : page;
        break;
      case PAGE_1:
        r = show_page(run, FIRST_PAGE, {INTRODUCTION, MODIFICATION, OWNERSHIP});
        if (r == 1) page = run.product.purchased ? PAGE_2_SOLD : LAST_PAGE_DEMO;
        break;
      case PAGE_2_SOLD:
        r = show_page(run, MIDDLE_PAGE, {LIABILITY, BACKUP});
        page = r == 2 ? PAGE_3_SOLD : r == 1 ? PAGE_1 : page;
        break;
      case PAGE_3_SOLD:
        r = show_page(run, LAST_PAGE, {ONE_MACHINE, CLOSING});
        page = r == 2 ? DIRECTORY : r == 1 ? PAGE_2_SOLD : page;
        break;
      case LAST_PAGE_DEMO:
        r = show_page(run, LAST_PAGE, {LIABILITY, CLOSING});
        page = r == 2 ? DIRECTORY : r == 1 ? PAGE_1 : page;
        break;
      case DIRECTORY:
        break;
    }
    // Exit, Esc or the right button: leave at once, without asking again.
    if (r == 0) return STAGE_LEAVE;
  }
  return STAGE_GO_ON;
}
