// Test programs map DRAM before any thread starts, as the board does.
#include <gtest/gtest.h>

#include "platform/bus/dram.h"

int main(int argc, char **argv)
{
  if (dram_init() != 0)
    return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
