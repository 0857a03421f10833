// The completion box: how to start the product, from the prompt and from the Start menu.
#include "install/boxes.h"
#include "install/stages.h"

namespace {
// The longest line whose centred box (line + 4 wide) still has its frame on the screen.
constexpr size_t COMPLETION_LINE_MAX = 74;
}  // namespace

void run_completion(InstallRun& run) {
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, "Installation complete.");
  dialog_add_text(d, "");

  run.line[0] = '\0';
  line_append(run.line, sizeof run.line, "To run ");
  line_append(run.line, sizeof run.line, run.product.title, 40);
  line_append(run.line, sizeof run.line, ", simply type ");
  line_append(run.line, sizeof run.line, run.product.command, 12);
  line_append(run.line, sizeof run.line, " at the command prompt");
  if (run.start_menu_added) {
    line_append(run.line, sizeof run.line, ",");
    dialog_add_wrapped(d, run.line, COMPLETION_LINE_MAX);
    run.line[0] = '\0';
    line_append(run.line, sizeof run.line, "or select it from the Windows start menu under Programs\\");
    line_append(run.line, sizeof run.line, run.product.name, 30);
    line_append(run.line, sizeof run.line, ".");
    dialog_add_wrapped(d, run.line, COMPLETION_LINE_MAX);
  } else {
    line_append(run.line, sizeof run.line, ".");
    dialog_add_wrapped(d, run.line, COMPLETION_LINE_MAX);
  }

  run_box(run, d);
}
