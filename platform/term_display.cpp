// Placeholder: the terminal display binding is being written.
#include "platform/bindings_internal.h"
int term_display_init() { return 0; }
void term_display_restore() {}
void term_display_present(const uint16_t*, int, int, int) {}
