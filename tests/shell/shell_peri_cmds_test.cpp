// The peripheral drivers' test sub-commands on the booted board: their
// refusals, the I2C test's buffers given back, and the GPIO interrupt test
// whose levels reach the job's output.
#include <gtest/gtest.h>

#include "comsvc/mem/mem.h"
#include "sim/models/gpio_model.h"
#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::run;
using shboard::type;
using shboard::wait_text;

uint32_t heap_free()
{
  T_RMPL r{};
  (void)ref_mpl(HEAP_MPL_ID, &r);
  return uint32_t(r.fmplsz);
}

TEST(ShellPeriCmds, RefusalsBuffersAndTheGpioInterruptTest)
{
  std::string list, pwm5, pwm_args, idc_short, idc_targets, adc, isr, after_isr;
  uint32_t free_before = 1, free_after = 0;  // pool bytes taken
  bool prompt = false;
  sdsys::boot(
      "", nullptr,
      [&] {
        prompt = wait_text("a:\\> ");
        list = run("t");
        pwm5 = run("t pwm 5");
        pwm_args = run("t pwm 0 set_level");
        idc_short = run("t idc idc_write 0 0x30 0 0 1");
        idc_targets = run("t idc");
        adc = run("t adc set_rate 40") + run("t adc sense");
        // Two command lines that take nothing, then the two I2C tests: the
        // pool must lose the same (the shell's bookkeeping of a line).
        uint32_t f0 = heap_free();
        (void)run("t stepper_motor 0 0 0 0 0 0");
        (void)run("t stepper_motor 0 0 0 0 0 0");
        free_before = f0 - heap_free();
        f0 = heap_free();
        (void)run("t idc idc_write 1 0x30 0 0 2", 30000);
        (void)run("t idc idc_read 1 0x30 0 0 2", 30000);
        free_after = f0 - heap_free();
        // The interrupt test: each edge of line 41 is printed by the job.
        size_t from = shboard::console().size();
        type("t gpio 41 sw in-isr\r");
        (void)dly_tsk(300);
        gpio_model_set_input(41, 0);
        (void)dly_tsk(100);
        gpio_model_set_input(41, 1);
        (void)dly_tsk(600);
        type("x");
        wait_text(":\\> ", from + 20, 5000);
        isr = shboard::console().substr(from);
        after_isr = run("t stepper_motor");
      },
      false, 120);
  ASSERT_TRUE(prompt) << shboard::console();
  for (const char *name : {"\tadc", "\tgpio", "\tpwm", "\tgps", "\tstepper_motor", "\tidc"})
    EXPECT_NE(list.find(name), std::string::npos) << name << list;
  EXPECT_NE(pwm5.find("Unknow PWM ID"), std::string::npos) << pwm5;
  EXPECT_NE(pwm_args.find("parameter error"), std::string::npos) << pwm_args;
  EXPECT_NE(idc_short.find("the count is 2 to 32768 words"), std::string::npos) << idc_short;
  EXPECT_NE(idc_targets.find("valid test targets for IDC are:\r\n\tidc_write\r\n\tidc_read"),
            std::string::npos)
      << idc_targets;
  EXPECT_NE(adc.find("setting sampling interval to 40 ms"), std::string::npos) << adc;
  EXPECT_NE(adc.find("1023 (3.30 V) 800 (2.58 V) 1023 (3.30 V) 1023 (3.30 V)"), std::string::npos) << adc;
  EXPECT_LE(free_after, free_before);  // the I2C tests' buffers went back
  EXPECT_NE(isr.find("gpio41: 0\r"), std::string::npos) << isr;
  EXPECT_NE(isr.find("gpio41: 1\r"), std::string::npos) << isr;
  EXPECT_NE(after_isr.find(":\\> "), std::string::npos) << after_isr;
}

}  // namespace
