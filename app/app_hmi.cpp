// What the key and battery poll takes from the application: its status
// record's fields, the power-off request and the G-sensor's start. The
// application's screens and its G-sensor task come with the application.
#include "comsvc/print/printk.h"
#include "peripheral/hmi.h"

app_status_t app_status;

void app_send_power_off(void)
{
  printk("send power off message.....");
  (void)hmi_post_event(HMI_EV_KEY_PRESS(HMI_KEY_POWER));
  (void)hmi_post_event(HMI_EV_KEY_RELEASE(HMI_KEY_POWER));
}

int gsensor_init(void) { return 0; }
