// USB_MENU, the choice of what a connected computer gets.
#pragma once

#include <stdint.h>

#include "app/afw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct usb_menu_state {
  app_state_t mw;
  uint8_t charging;     // charging only was chosen
  uint8_t second_flag;  // REC was chosen by the 5 s wait
  uint8_t cursor;       // 0 mass storage, 1 charge only, 2 camera
  uint32_t idle_s;      // seconds without a key
} usb_menu_state_t;
extern usb_menu_state_t usb_menu_state;
extern app_desc_t usb_menu_app;

// Group 1 (1 s): after 5 s without a key, REC when preference 0x8f is 1.
void usb_menu_app_tick(int why);
// Group 3 (250 ms), while the battery charges: the battery object filling
// up, full once the charger reports the charge complete.
void app_batt_charge_anim(int why);

#ifdef __cplusplus
}
#endif
