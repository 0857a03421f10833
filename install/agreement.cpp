// The welcome box and the pages of the software agreement, with paging back and forth.
#include <cstring>

#include "install/boxes.h"
#include "install/stages.h"

namespace {

const char* const AGREEMENT_TITLE = "SOFTWARE AGREEMENT";
const char* const CONTINUED_TITLE = "SOFTWARE AGREEMENT (continued)";
const char* const CONTINUED_NOTE = "(continued on next screen)";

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

// Page n (from 0) of the product's agreement: where its body begins in the text.
const char* page_body(const char* agreement, int n) {
  const char* p = agreement;
  for (; n > 0 && p; --n) {
    p = std::strchr(p, '\f');
    if (p) ++p;
  }
  return p;
}

const char* agreement_text(const InstallRun& run) { return run.product.agreement ? run.product.agreement : ""; }

int page_count(const char* agreement) {
  int n = 1;
  for (const char* p = agreement; (p = std::strchr(p, '\f')) != nullptr; ++p) ++n;
  return n;
}

// An agreement page: its title, an empty line and its body, and, on a page that continues, an
// empty line and the note saying so. The first page has Continue (1) and Exit (0); the others
// Continue or, on the last, Accept (2), then Back (1) and Exit (0). An agreement of one page
// has Accept (2) and Exit (0).
int show_page(InstallRun& run, int n, int count) {
  bool first = n == 0, last = n == count - 1;
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, first ? AGREEMENT_TITLE : CONTINUED_TITLE);
  dialog_add_text(d, "");
  for (const char* p = page_body(agreement_text(run), n); *p && *p != '\f';) {
    const char* end = std::strchr(p, '\n');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len >= sizeof run.line) len = sizeof run.line - 1;
    std::memcpy(run.line, p, len);
    run.line[len] = '\0';
    dialog_add_text(d, run.line);
    p = end ? end + 1 : p + len;
  }
  if (!last) {
    dialog_add_text(d, "");
    dialog_add_text(d, CONTINUED_NOTE);
  }
  if (first && !last) {
    dialog_add_button(d, "Continue", 1, BUTTON_DEFAULT);
  } else {
    dialog_add_button(d, last ? "Accept" : "Continue", 2, BUTTON_DEFAULT);
    if (!first) dialog_add_button(d, "Back", 1, BUTTON_NORMAL);
  }
  dialog_add_button(d, "Exit", 0, BUTTON_NORMAL);
  return run_box(run, d);
}

}  // namespace

// Welcome, then the pages in order: Continue or Accept goes on, Back goes to the page before,
// and Exit, Esc or the right button leave at once, without asking again.
StageResult run_welcome_and_agreement(InstallRun& run) {
  if (show_welcome(run) != 1) return STAGE_LEAVE;
  const int count = page_count(agreement_text(run));
  int page = 0;
  while (page < count) {
    int r = show_page(run, page, count);
    if (r == 0) return STAGE_LEAVE;
    if (page == 0 && count > 1) page = 1;           // Continue
    else if (r == 2) page += 1;                     // Continue or Accept
    else if (page > 0) page -= 1;                   // Back
  }
  return STAGE_GO_ON;
}
