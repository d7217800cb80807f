// MAIN, the start-up application, and the services the applications share:
// the status record, the shared block, free space, recording-mode names and
// the lamps.
#include <stdio.h>

#include "app/afw.h"
#include "app/app_sys.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/print/printk.h"
#include "mw/mw_util.h"
#include "mw/vxp/vxp_file.h"
#include "peripheral/hmi.h"

// MAIN waits for the message that the start picture is open or has failed; on_open_complete then
// hands over to Splash, the USB menu or the webcam application. The rest are helpers beside the
// two shared blocks defined here: free space follows sys_status.storage, while the mode, bit and
// lamp helpers work from their arguments.
sys_status_t sys_status;
app_shared_t app_shared;

namespace {

// Indexed by the mode number: the order has to stay, and the 28 in rec_mode_name has to follow the
// size.
constexpr const char *MODE_NAMES[28] = {"NULL",
                                        "TRUE_1080P_FULL",
                                        "TRUE_1080P_HALF",
                                        "TRUE_1080I",
                                        "COMP_1080P_FULL",
                                        "COMP_1080P_HALF",
                                        "COMP_1080I",
                                        "HD_FULL_RATE",
                                        "HD_HALF_RATE",
                                        "SDWIDE",
                                        "SD",
                                        "CIF",
                                        "WVGA_FULL_RATE",
                                        "WVGA_HALF_RATE",
                                        "VGA",
                                        "QVGA",
                                        "YUV_TRUE_1080P",
                                        "YUV_TRUE_1080I",
                                        "YUV_COMP_1080P",
                                        "YUV_COMP_1080I",
                                        "YUV_HD",
                                        "YUV_SDP",
                                        "YUV_SDI",
                                        "YUV_CIF",
                                        "PHOTO",
                                        "QVGAP120",
                                        "QVGAP180",
                                        "QVGAP240"};

// The start picture shown, or failed: either way the camera goes on.
constexpr uint32_t OPEN_COMPLETE = 0x40040008u, OPEN_FAILED = 0x40040009u;
constexpr uint32_t GPIO_REC_LED = 47, GPIO_50 = 50, GPIO_43 = 43;

app_state_t main_state;

int on_open_complete(uint32_t)
{
  printk("main_app.on_open_complete");
  hmi_enable_usb_events();
  // Any one of the three USB signs leads to the other branch; Splash needs all of them absent.
  if (!usb_vbus_detected() && !sys_status.usb_at_boot && !app_status.usb_power) {
    // The start-up picture of Splash comes first; Splash goes on to REC.
    afw_switch_to(AFW_APP(APP_SPLASH));
  } else {
    if (usb_vbus_detected())
      sys_status.usb_at_boot = 1;
    (void)hmi_post_event(HMI_EV_USB_INSERTED);
    // The boot option "webcam" makes the camcorder a USB camera at once.
    afw_switch_to(AFW_APP(boot_option_count("webcam") >= 0 ? APP_WEBCAM : APP_USB_MENU));
  }
  return 0;
}

int main_on_init()
{
  printk("main_app.on_init");
  return -1;
}
int main_on_start() { return -1; }
int main_on_stop()
{
  printk("main_app.on_stop");
  return -1;
}

const app_msg_entry_t MAIN_MSGS[] = {
    {OPEN_COMPLETE, on_open_complete, "on_open_complete", 0},
    {OPEN_FAILED, on_open_complete, "on_open_complete", 0},
    {0, nullptr, nullptr, 0},
};
void no_screen() {}
int no_paint(app_desc_t *) { return 0; }
const app_screen_t MAIN_SCREEN = {no_screen, no_paint};

}  // namespace

app_desc_t main_app = {0,           "MAIN", MAIN_MSGS, &main_state, &MAIN_SCREEN, main_on_init, main_on_start,
                       main_on_stop};

void app_log_time(const char *text)
{
  uint32_t ms = 0;
  (void)mw_time_ms(&ms);
  printk("%s --- %d", text, int(ms));
}

int32_t app_free_space(void)
{
  uint16_t path[3] = {0, u':', 0};
  switch (sys_status.storage) {
  case APP_STORAGE_A: path[0] = u'A'; break;
  case APP_STORAGE_D: path[0] = u'D'; break;
  default: return 0;
  }
  int kb = VXP_get_free_space(path);
  // A negative result counts as 0, so the caller cannot tell full storage from a failed query.
  return kb > 0 ? kb : 0;
}

// Mode 27 gives "QVGAP240"; 28 and up, and a negative number turned unsigned, give "Invalid".
const char *rec_mode_name(uint32_t mode) { return mode < 28 ? MODE_NAMES[mode] : "Invalid"; }

// Keeps start itself when mask has its bit, else walks by step, wrapping within 0..31: from 30 by
// 1 with only bit 2 set it passes 31, 0 and 1 and returns 2. An even step visits only part of the
// modes. Without a hit, 32 steps lead back to start & 31, a mode that mask does not hold, so an
// empty mask has to be caught by the caller.
uint32_t rec_mode_next_supported(uint32_t start, uint32_t mask, int step)
{
  uint32_t m = start & 31u;
  if (mask & (1u << m))
    return m;
  for (int i = 0; i < 32; i++) {
    m = uint32_t(int(m) + step) & 31u;
    if (mask & (1u << m))
      return m;
  }
  return m;
}

int bit_count32(uint32_t v)
{
  int n = 0;
  // Each pass clears the lowest set bit: 12 (binary 1100) becomes 8, then 0, which counts 2.
  for (; v; v &= v - 1)
    n++;
  return n;
}

void app_gpio_out(uint32_t line, int high)
{
  (void)gpio_config(line, GPIO_MODE_OUTPUT);
  if (high)
    (void)gpio_set(line);
  else
    (void)gpio_clr(line);
}

void app_rec_led_set(int on) { app_gpio_out(GPIO_REC_LED, on == 0); }
void app_gpio50_set(int on) { app_gpio_out(GPIO_50, on != 0); }
void app_gpio43_set(int on) { app_gpio_out(GPIO_43, on != 0); }

void app_beep(int n) { (void)mw_audio_set_level(uint32_t(n)); }
