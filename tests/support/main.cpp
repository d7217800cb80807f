// Test programs map DRAM before any thread starts, as the board does, and
// remove their scratch files when every test passed.
#include <gtest/gtest.h>

#include "platform/bus/dram.h"
#include "support/scratch.h"

int main(int argc, char **argv)
{
  if (dram_init() != 0)
    return 2;
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (rc == 0)
    scratch::remove_all();
  return rc;
}
