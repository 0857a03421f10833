// The fatal-error mechanism, the allocation that never returns null, and the product's texts.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/fatal.h"
#include "entry/product_testing.h"
#include "platform/files.h"
#include "support/child.h"

namespace {

TEST(FatalError, WithoutHandlerPrintsMessageAndLineFeed) {
  // fatal_error ends the process that calls it, so it runs in a child and the test reads the exit
  // code and output left behind.
  ChildResult r = run_in_child([] { fatal_error("Something broke", 7); });
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.err, "Something broke\n");
  // A null message prints nothing at all, not even the line feed, while the code still becomes the
  // exit code.
  r = run_in_child([] { fatal_error(nullptr, 1); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
}

// Adding 40 to the code shows who ended the process: code 1 gives 41 through this handler and 1
// without it. It writes to standard output, so an empty standard error proves that the default
// print did not run as well.
void recording_handler(const char* message, int code) {
  con_printf(CON_OUT, "handler(%s)", message ? message : "null");
  process_end(code + 40);
}

TEST(FatalError, RegisteredHandlerTakesOver) {
  ChildResult r = run_in_child([] {
    // The handler is registered inside the child, so it is gone with that process and cannot
    // affect other tests.
    set_fatal_handler(recording_handler);
    fatal_error("msg", 1);
  });
  EXPECT_EQ(r.exit_code, 41);
  EXPECT_EQ(r.out, "handler(msg)");
  EXPECT_EQ(r.err, "");
}

TEST(AllocOrDie, ZeroFilledAndNeverNull) {
  auto* p = static_cast<uint8_t*>(alloc_or_die(1000, 3));
  // The two arguments multiply: 1000 times 3 makes 3000 bytes to check.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(p[i], 0);
  alloc_free(p);
  // An empty block is still a distinct block of its own.
  void* empty = alloc_or_die(0, 20);
  void* other = alloc_or_die(0, 20);
  EXPECT_NE(empty, other);
  alloc_free(empty);
  alloc_free(other);
  // Blocks of the loaded archive's size come from another source; the same promises hold.
  for (uint32_t n : {(4u << 20) - 1, 4u << 20, 37u << 20}) {
    // The sizes are one byte below 4 MiB, exactly 4 MiB and 37 MiB, so both sides of that boundary
    // are tried.
    auto* big = static_cast<uint8_t*>(alloc_or_die(n, 1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
    for (uint32_t at : {0u, n / 2, n - 1}) {
      EXPECT_EQ(big[at], 0) << n << " at " << at;
      big[at] = 0xA5;
    }
    alloc_free(big);
  }
  alloc_free(nullptr);
}

TEST(AllocOrDie, ProductBeyond32BitsIsOutOfMemory) {
  // 0x10000 times 0x10000 is 2 to the power of 32, which a 32-bit product would wrap to 0 and so
  // pass off as an empty block.
  ChildResult r = run_in_child([] { alloc_or_die(0x10000, 0x10000); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\nFatal Error: Out of memory\n\n");
  r = run_in_child([] {
    set_fatal_handler(recording_handler);
    // The true product is 0x1FFFFFFFE. Cut to 32 bits it would be 0xFFFFFFFE, a wrong size that is
    // not zero, unlike the case above.
    alloc_or_die(0xFFFFFFFFu, 2);
  });
  EXPECT_EQ(r.exit_code, 41);
  // The message itself ends in one line feed; the second one seen above is added by the default
  // print.
  EXPECT_EQ(r.out, "handler(\nFatal Error: Out of memory\n)");
}

TEST(Product, TitleAndNotice) {
  char title[64];
  ProductInfo demo = product_demo_edition(title);
  EXPECT_STREQ(demo.title, "Orvane Version 1.02 Demo");
  EXPECT_EQ(std::strlen(demo.title), 24u);
  EXPECT_STREQ(demo.archive_file, "orvne10d.exe");
  EXPECT_STREQ(demo.default_dir, "C:\\Games\\Orvane");
  EXPECT_STREQ(demo.name, "Orvane");
  EXPECT_STREQ(demo.command, "ORVANE");
  EXPECT_EQ(demo.purchased, 0);
  EXPECT_STREQ(demo.footer_notice, "Orvane (c) 1996 Orvane Software. All rights reserved.");
  char sold_title[64];
  EXPECT_NE(product_sold_edition(sold_title).purchased, 0);
}

}  // namespace
