// The installer's entry point: binds the platform's services and display, builds this product's configuration and
// hands it to the generic install sequence.
#include "entry/final_exit.h"
#include "entry/product.h"
#include "install/install.h"
#include "platform/binding.h"
#include "platform/system.h"

namespace {
char image_file[17];
}

int main(int argc, char** argv, char**) {
  system_bind(platform_native_system());
  platform_bind(platform_native_binding());
  char title[64];
  ProductInfo p = product_demo_edition(title);
  // The installer file: the one named on the command line, else the name this program's image
  // holds (the product's own once arcv has packed it in front of the archive).
  product_image_file(image_file);
  p.archive_file = argc > 1 && argv[1][0] ? argv[1] : image_file;
  run_install_sequence(p, fatal_exit);
}
