// The USB download mode flag in the partition table on the board's NAND:
// only its byte changes.
#include <string.h>

#include "fio/fwpart/fwpart.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nand/nand_fixture.h"
#include "mw/mw_sys.h"

using namespace nandtest;

namespace {

class MwUsbdl : public NandTest {};

}  // namespace

TEST_F(MwUsbdl, SetsTheTableByteAndKeepsTheRest)
{
  make_chip(nand_chip_board_geom);
  static ptb_t before, after;
  int rc = -9;
  boot([&] {
    ASSERT_EQ(fwpart_init(), 0);
    memset(&before, 0, sizeof before);
    ptb_dev_set_default(&before.dev);
    before.dev.auto_boot = 0;  // a field the call must keep
    ASSERT_EQ(fwprog_set_ptb(&before), 0);
    ASSERT_EQ(fwprog_get_ptb(&before), 0);
    rc = mw_set_usbdl_mode(0x101);
    ASSERT_EQ(fwprog_get_ptb(&after), 0);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(after.dev.usbdl_mode, 1);
  after.dev.usbdl_mode = before.dev.usbdl_mode;
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
}
