// The keyboard's state as the tests and fuzz targets look into it: the device's (the key-state
// table, the prefix counter and the key ring, platform/keyboard_testing.h) beside the driver.
#pragma once
#include "input/keyboard.h"
#include "platform/keyboard_testing.h"
