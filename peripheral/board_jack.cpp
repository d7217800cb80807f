// Jack states for the application and the held-level test of ADC channel 1.
#include "comsvc/print/printk.h"
#include "comsvc/bootopt/boot_opts.h"
#include "peripheral/board_jack.h"
#include "platform/kernel/itron.h"
#include "peripheral/adc.h"
#include "peripheral/hdmi.h"

namespace {

// Answers jack queries from fixed values, the HDMI hook or a boot option, and tests whether an ADC
// reading stays inside a window.
constexpr int JACK_HDMI = 4;
constexpr int JACK_YUV = 5;
constexpr uint32_t ADC_HELD_LOW = 490;
constexpr uint32_t ADC_HELD_HIGH = 540;
constexpr int ADC_HELD_READS = 3;
constexpr RELTIM ADC_HELD_GAP_MS = 500;

bool adc1_in_window()
{
  // The zeros lie below the window, so a reading left unset counts as outside.
  uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
  adc_read_channels(&r0, &r1, &r2, &r3);
  return r1 >= ADC_HELD_LOW && r1 <= ADC_HELD_HIGH;
}

}  // namespace

int board_jack_detect(int jack)
{
  switch (jack) {
  case 1:
  case 3:
  case 7: return 0;
  // Only the low 16 bits are compared, and only the value 1 means connected.
  case JACK_HDMI: return (hdmi_op_startup_hook(0) & 0xffff) == 1 ? 1 : 0;
  case JACK_YUV:
    if (boot_option_has("yuv", "enable")) {
      printk("YUV OUTPUT");
      return 1;
    }
    printk("SENSOR OUTPUT");
    return 0;
  case 6: return 1;
  default:  // 0, 2, negative and above 7
    printk("There is no this Jack.");
    return 0;
  }
}

int adc_level_held(void)
{
  for (int i = 0; i < ADC_HELD_READS; ++i) {
    // No wait before the first read: success takes about 1000 ms, while a reading outside returns
    // at once. Needs task context.
    if (i > 0)
      (void)dly_tsk(ADC_HELD_GAP_MS);
    if (!adc1_in_window())
      return 0;
  }
  return 1;
}
