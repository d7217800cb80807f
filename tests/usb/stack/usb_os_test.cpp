// The stack's kernel layer: records copied, kernel errors folded to -1,
// flag waits that clear what they received.
#include <gtest/gtest.h>

#include "platform/kernel/itron.h"
#include "tests/support/kernel_fixture.h"
#include "usb/stack/usb_os.h"

namespace {

// One flag serves the whole test, and each check builds on the pattern the last one left: 0x0f at
// creation, 0x0c after the clearing wait, and 0x0c still after the poll and the time-out. The
// deletion comes last because the id is then stale.
TEST(UsbOs, FlagWaitsClearOnlyTheReceivedBitsOfTheirPattern)
{
  int code = kfix::run({{10, [] {
                           usb_os_flg_t f = {0, 0x0f};
                           int id = usb_os_acre_flg(&f);
                           // A failed ASSERT returns from the lambda, so nothing below waits on an
                           // invalid id.
                           ASSERT_GT(id, 0);
                           uint32_t got = 0;
                           usb_os_flg_wait_t w = {&got, int16_t(id), 0x03, 1, 0};
                           EXPECT_EQ(usb_os_wai_flg(&w), 0);
                           // The wait hands back the whole pattern as it stood before the
                           // clearing, not just the two bits asked for.
                           EXPECT_EQ(got, 0x0fu);
                           T_RFLG r{};
                           ref_flg(id, &r);
                           EXPECT_EQ(r.flgptn, 0x0cu);  // 0x03 cleared, the rest kept
                           // A poll clears nothing.
                           w.pattern = 0x04;
                           EXPECT_EQ(usb_os_pol_flg(&w), 0);
                           ref_flg(id, &r);
                           EXPECT_EQ(r.flgptn, 0x0cu);
                           // A timed wait that times out: -1, nothing cleared.
                           w.pattern = 0x30;
                           // 0x30 shares no bit with 0x0c and no other task here sets the flag, so
                           // only the time-out can end this wait.
                           w.tmo_ms = 5;
                           EXPECT_EQ(usb_os_twai_flg(&w), -1);
                           ref_flg(id, &r);
                           EXPECT_EQ(r.flgptn, 0x0cu);
                           // Kernel errors fold to -1: a deleted flag, a bad id.
                           EXPECT_EQ(usb_os_del_flg(id), 0);
                           EXPECT_EQ(usb_os_set_flg(id, 1), -1);
                           EXPECT_EQ(usb_os_del_sem(-5), -1);
                           EXPECT_EQ(usb_os_unsupported(), -1);
                           EXPECT_EQ(usb_os_nop(), 0);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(UsbOs, TaskIdIsTheCallersAndSemaphoreStateIsCopied)
{
  int code = kfix::run({{10, [] {
                           ID me = 0;
                           get_tid(&me);
                           EXPECT_EQ(usb_os_get_tid(), int(me));
                           // The semaphore starts at 2 with a maximum of 5; the one wait below
                           // takes it to 1, and with a count left nobody queues.
                           usb_os_sem_t s = {0, 2, 5};
                           int id = usb_os_acre_sem(&s);
                           ASSERT_GT(id, 0);
                           EXPECT_EQ(usb_os_wai_sem(id), 0);
                           usb_os_sem_state_t st{};
                           EXPECT_EQ(usb_os_ref_sem(id, &st), 0);
                           EXPECT_EQ(st.count, 1u);
                           EXPECT_EQ(st.waiting, 0);
                         }}});
  EXPECT_EQ(code, 0);
}

}  // namespace
