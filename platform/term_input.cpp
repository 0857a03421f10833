// Placeholder: the terminal input binding is being written.
#include "platform/bindings_internal.h"
int term_input_install() { return 0; }
void term_input_uninstall() {}
void term_input_wait() {}
int term_input_read_key() { return 0; }
int term_mouse_button_count() { return 0; }
int term_mouse_poll(int*, int*) { return 0; }
void term_mouse_move(int, int) {}
