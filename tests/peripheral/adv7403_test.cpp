// The ADV7403 decoder driver on the board's I2C bus with the decoder's
// model: the standard found per input signal and configuration (composite
// status or the measurement's ranges), the rate code a 60 Hz measurement
// stores, the lock flags, and the answers before the first configuration.
#include <gtest/gtest.h>

#include <string>

#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "peripheral/adv7403.h"
#include "peripheral/vout/vout_dev.h"
#include "peripheral/vout/vout_reg.h"
#include "platform/kernel/itron.h"
#include "sim/models/adv7403_model.h"
#include "sim/models/board_fixture.h"
#include "support/board_services.h"

namespace {

std::string printed_since(uint32_t from)
{
  uint32_t to = printk_ctrl.in_off;
  return to >= from ? std::string(printk_ctrl.ring + from, to - from) : std::string();
}

}  // namespace

TEST(Adv7403, DetectsEachSignalAndReportsLock)
{
  EXPECT_EQ(board_fixture::run([] {
              boardsvc::start_base_services();
              ASSERT_EQ(idc_init(), 0);
              ASSERT_EQ(adv7403_register(), 0);
              ASSERT_STREQ(vdec_get_device()->name, "ADV7403");
              // Before the first configuration nothing is asked of the chip.
              uint32_t out = 7;
              EXPECT_EQ(vdec_op_detect_signal(&out), 0x80);
              EXPECT_EQ(out, 7u);
              EXPECT_EQ(adv7403_get_lock(), 0x80);
              EXPECT_EQ(vdec_op_get_mode(), -1);
              struct Case {
                adv7403_signal sig;
                uint32_t format, interface;
                int rc;
                uint32_t out;
                const char *line;
              };
              const Case cases[] = {
                  {ADV7403_SIG_NTSC, 15, 3, 0, 15, "NTSC signal detected!"},
                  {ADV7403_SIG_NTSC, 15, 2, 0, 15, "NTSC signal detected!"},
                  {ADV7403_SIG_NTSC, 4, 0, 0, 4, ""},  // measured: the range of 15, reported as 4
                  {ADV7403_SIG_PAL, 31, 3, 0, 31, "PAL signal detected!"},
                  {ADV7403_SIG_PAL, 20, 0, 0, 20, ""},
                  {ADV7403_SIG_720P60, 2, 0, 0, 2, ""},
                  {ADV7403_SIG_1080I60, 1, 0, 0, 1, ""},
                  {ADV7403_SIG_OFF, 15, 3, -2, 0xff, ""},
                  {ADV7403_SIG_OFF, 2, 0, -2, 0xff, ""},
              };
              for (const Case &c : cases) {
                SCOPED_TRACE("signal " + std::to_string(c.sig) + " format " + std::to_string(c.format));
                adv7403_model_set_signal(c.sig);
                ASSERT_EQ(adv7403_config(c.format, c.interface), 0);
                uint32_t from = printk_ctrl.in_off;
                out = 7;
                EXPECT_EQ(vdec_op_detect_signal(&out), c.rc);
                EXPECT_EQ(out, c.out);
                // The mode query answers the same detection.
                EXPECT_EQ(vdec_op_get_mode(), c.rc == 0 ? int(c.out) : -1);
                EXPECT_NE(printed_since(from).find(c.line), std::string::npos);
              }
              // The 60 Hz measurements stored their rate codes.
              uint8_t info[ADV7403_INFO_BYTES];
              ASSERT_EQ(adv7403_get_info(info), 0);
              EXPECT_EQ(info[20 * 2 + 3], 60);
              EXPECT_EQ(info[20 * 1 + 3], 30);
              EXPECT_EQ(info[20 * 15 + 6] | info[20 * 15 + 7] << 8, 1716);  // NTSC line length
              // Lock interrupts: a composite signal locks both, none unlocks.
              adv7403_model_set_signal(ADV7403_SIG_NTSC);
              EXPECT_EQ(adv7403_get_lock(), 3);
              uint32_t from = printk_ctrl.in_off;
              adv7403_model_set_signal(ADV7403_SIG_OFF);
              EXPECT_EQ(adv7403_get_lock(), 0);
              EXPECT_NE(printed_since(from).find("Input is unlocked"), std::string::npos);
              EXPECT_NE(printed_since(from).find("Composite Input is unlocked"), std::string::npos);
            }),
            BOARD_STOP_POWER_OFF);
}
