// The MSC application: the camcorder as a USB mass-storage device while it
// is current (the USB menu's first choice switches to it). On start it
// writes the PC software's parameter file and copies the PC player to the
// card, idles the recorders and players, mounts the internal storage and
// the card for the host and starts the mass-storage class; on stop it
// releases the class and makes the camcorder's own storage the root again.
#include "app/afw.h"
#include "app/app_card_files.h"
#include "app/app_device.h"
#include "app/app_main_loop.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/mw_transit.h"
#include "mw/mw_usb.h"
#include "mw/vxp/vxp_file.h"
#include "ui/screens/small_screens.h"

extern app_desc_t msc_app;

namespace {

constexpr uint32_t EV_USB_RESET = 0x30002u;
constexpr uint32_t ALL_IDLE = 7, IDLE_FLAGS = 0x10000000u;
constexpr int DRIVE_INTERNAL = 0, DRIVE_CARD = 3;

app_state_t state;

int on_init()
{
  printk("msc_app.on_init");
  msc_init_screen();
  return 0;
}

int on_start()
{
  printk("msc_app.on_start");
  if (app_write_param_file() < 0)
    printk("msc_app: D:\\setup.cfg was not written");
  if (app_copy_player() != 0)
    printk("msc_app: the PC player was not copied");
  (void)mw_rec_transit(ALL_IDLE, IDLE_FLAGS);
  if (mw_msc_mount_locked() != 0)
    printk("msc_app: the mount table is locked");
  (void)mw_msc_mount_drive(DRIVE_INTERNAL);
  (void)mw_msc_mount_drive(DRIVE_CARD);
  if (mw_usb_get_class() != 0)
    (void)mw_usb_release_class();
  if (mw_usb_start_msc_class() != 0)
    printk("msc_app: the mass-storage class did not start");
  app_idle_stop();
  app_repaint(&msc_app);
  app_screensaver_start();
  return 0;
}

int on_stop()
{
  printk("msc_app.on_stop");
  (void)mw_usb_release_class();
  // The camcorder's own storage is the root again.
  uint16_t root[4] = {sys_status.storage == APP_STORAGE_D ? u'D' : u'A', u':', u'\\', 0};
  (void)VXP_set_root(root);
  app_repaint(&msc_app);
  app_screensaver_stop();
  return 0;
}

int msc_app_reset(uint32_t) { return 0; }

const app_msg_entry_t MSGS[] = {
    {EV_USB_RESET, msc_app_reset, "msc_app_reset", 0},
    {0, nullptr, nullptr, 0},
};

int paint(app_desc_t *app) { return msc_screen_paint((app->flags & AFW_F_ACTIVE) ? 1 : 0); }
const app_screen_t SCREEN = {msc_init_screen, paint};

}  // namespace

app_desc_t msc_app = {0, "MSC", MSGS, &state, &SCREEN, on_init, on_start, on_stop};
