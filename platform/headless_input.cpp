// Placeholder: the headless input binding is being written.
#include "platform/bindings_internal.h"
int headless_input_install() { return 1; }
void headless_input_uninstall() {}
void headless_input_wait() {}
int headless_input_read_key() { return 0; }
int headless_mouse_button_count() { return 0; }
int headless_mouse_poll(int*, int*) { return 0; }
void headless_mouse_move(int, int) {}
