// A second boot in the same process starts the firmware from its power-on
// state: a module that keeps an "initialised" mark sets itself up again
// instead of trusting kernel objects of the earlier boot.
#include <gtest/gtest.h>

#include "boot_fixture.h"
#include "comsvc/pwm/pwm.h"
#include "platform/bus/dram.h"

TEST(Reboot, SecondBootSetsTheDriversUpAgain)
{
  for (int boot = 0; boot < 2; boot++) {
    ER sem = E_SYS;
    boot_fixture::after_probe = [&] {
      T_RSEM rs;
      sem = ref_sem(pwm_state.sem_id, &rs);
    };
    const auto &r = boot_fixture::boot("");
    boot_fixture::after_probe = nullptr;
    ASSERT_TRUE(r.probed) << "boot " << boot;
    EXPECT_EQ(sem, E_OK) << "boot " << boot;  // the PWM lock of this boot
    EXPECT_NE(r.ring.find("Branch: HEAD"), std::string::npos) << "boot " << boot;
    dram_clear();
  }
}
