// The tests' main: the native system services bound, as the installer's main binds them.
#include <gtest/gtest.h>

#include "platform/system.h"

int main(int argc, char** argv) {
  system_bind(platform_native_system());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
