// The installer's fatal handler: the one way out once the install sequence runs.
#pragma once

// Gives mouse, screen and keyboard back, shows the message, waits for a key after a failure
// (code not 0), and ends the process with code.
[[noreturn]] void fatal_exit(const char* message, int code);
