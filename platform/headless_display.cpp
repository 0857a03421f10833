// Placeholder: the headless display binding is being written.
#include "platform/bindings_internal.h"
int headless_display_init() { return 0; }
void headless_display_restore() {}
void headless_display_present(const uint16_t*, int, int, int) {}
