// A boot starts from the firmware image's power-on state, whatever an
// earlier boot in the same process left in its data.
#include <gtest/gtest.h>

#include "comsvc/print/printk_ctrl.h"
#include "sim/board/board.h"

TEST(ImageState, SecondResetPutsFirmwareDataBack)
{
  board_image_reset();  // the picture of the power-on state
  printk_ctrl.in_off = 1234;
  board_image_reset();
  EXPECT_EQ(printk_ctrl.in_off, 0u);
}
