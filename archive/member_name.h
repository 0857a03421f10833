// Member names that DOS and Windows cannot take as plain files: device names, and names outside
// what DOS can create. Plain byte tests, the same on every platform.
#pragma once
#include <cstddef>

// True when DOS or Windows would open a device for this name: CON, PRN, AUX, NUL, CLOCK$,
// CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also with a superscript 1 to 3), and the devices
// of common DOS drivers: EMMXXXX0, EMMQXXX0, XMSXXXX0, CONFIG$, SCSIMGR$, MSCD000-MSCD009; in
// any case, with or without an extension, trailing blanks before the dot ignored.
bool member_name_is_device(const char* name, size_t len);
// True when DOS can create the name as it stands: a base of 1 to 8 characters, optionally a
// dot and an extension of 1 to 3, each character a letter, a digit, one of ! # $ % & ' ( ) -
// @ ^ _ ` { } ~ or a byte of 128 or more.
bool member_name_fits_dos(const char* name, size_t len);
