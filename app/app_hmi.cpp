// What the key and battery poll takes from the application: its status
// record's fields and the power-off request (the G-sensor's start is in
// app_gsensor.cpp).
#include "comsvc/print/printk.h"
#include "peripheral/hmi.h"

app_status_t app_status;

void app_send_power_off(void)
{
  printk("send power off message.....");
  (void)hmi_post_event(HMI_EV_KEY_PRESS(HMI_KEY_POWER));
  (void)hmi_post_event(HMI_EV_KEY_RELEASE(HMI_KEY_POWER));
}
