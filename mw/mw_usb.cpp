// USB class switching and the mass-storage services of the middleware.
#include "mw/mw_usb.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "usb/class/udf_class.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_stack.h"
#include "usb/udc.h"

namespace {

// Starts and stops one USB class at a time and forwards the other USB and mass-storage calls to
// the layers below. The class switching shares this variable: start() sets it only after the class
// has initialised and refuses while it is nonzero, and mw_usb_release_class clears it once
// shutdown is complete. Changing class therefore takes a release that returned 0, then a start.
// The mass-storage calls do not consult it.
int running;  // the class id started, 0 when none

// A null busy_text makes the refusal silent, as for classes 3 to 7.
int start(int id, const char *busy_text)
{
  if (running) {
    if (busy_text)
      printk("%s", busy_text);
    return -1;
  }
  int r = usb_class_init(id);
  if (r != 0) {
    printk("ERR: mw_usb: class %d did not start: %d", id, r);
    // A positive failure code becomes -1, so callers can test for a negative result; negative
    // codes pass through.
    return r < 0 ? r : -1;
  }
  running = id;
  return 0;
}

bool bad_drive(int drive) { return drive < 0 || drive >= MSC_DRIVES; }

}  // namespace

int mw_usb_start_msc_class(void) { return start(1, "Please stop running class before start MSC class"); }
int mw_usb_start_aaa_class(void) { return start(2, "Please stop running class before start AAA class"); }
int mw_usb_start_class3(void) { return start(3, nullptr); }
int mw_usb_start_class4(void) { return start(4, nullptr); }
int mw_usb_start_class5(void) { return start(5, nullptr); }
int mw_usb_start_class6(void) { return start(6, nullptr); }
int mw_usb_start_class7(void) { return start(7, nullptr); }

// The controller is shut down first, and only when its state reads 0 are the PHY switched off and
// the class finished. On -2 the class id is kept, so start() still refuses and the release can be
// called again.
int mw_usb_release_class(void)
{
  if (!running)
    return -1;
  udc_reset_phy();
  usb_device_release();
  if (udc_get_state() != 0) {
    printk("Release failed");
    return -2;
  }
  rct_usb_phy_off();
  // Needs the id, so it has to run before the variable is cleared.
  usb_class_fini(running);
  running = 0;
  return 0;
}

int mw_usb_get_class(void) { return running; }

int mw_usb_set_desc_msc(const usb_dev_desc_info_t *d)
{
  usb_class_set_desc(1, d);
  return 0;
}
int mw_usb_set_desc_class4(const usb_dev_desc_info_t *d)
{
  usb_class_set_desc(4, d);
  return 0;
}
int mw_usb_set_desc_video(const usb_dev_desc_info_t *d)
{
  usb_class_set_desc(7, d);
  return 0;
}

int mw_usb_reset_phy(void)
{
  udc_reset_phy();
  return 0;
}
int mw_usb_get_vbus(void) { return udc_get_vbus() & 1; }
int mw_usb_get_state(void) { return udc_get_state(); }
// Asks the class layer, whereas mw_usb_get_class answers from the id remembered here.
int mw_usb_any_class_running(void) { return usb_class_any_running(); }

int mw_usb_get_speed(void)
{
  int s = udc_get_speed();
  return s == 0 || s == 1 ? s : -1;
}

// The flag is reported inverted, but mw_usb_set_mode writes it as given. To restore a mode read
// here, swap 0 and 1 first.
int mw_usb_get_mode(void)
{
  int f = udc_get_mode_flag();
  return f == 0 ? 1 : f == 1 ? 0 : -1;
}

int mw_usb_set_mode(int flag)
{
  udc_set_mode_flag(flag);
  return 0;
}

const char *mw_usb_stack_version(void) { return usb_stack_version(); }

// ---- Mass storage -------------------------------------------------------------------------

int mw_msc_mount_mask(uint32_t mask)
{
  int r = 0;
  // A failing drive does not stop the rest. The results are ORed together, so a nonzero answer
  // does not tell which drive failed.
  for (int d = 0; d < MSC_DRIVES; d++)
    if ((mask >> d) & 1u)
      r |= msc_mount(d);
  return r;
}

uint32_t mw_msc_mounted_mask(void)
{
  uint32_t m = 0;
  for (int d = 0; d < MSC_DRIVES; d++)
    if (msc_mount_table_first(d))
      m |= 1u << d;
  return m;
}

int mw_msc_mount_drive(int drive) { return msc_mount(drive & 0xff); }
int mw_msc_unmount_drive(int drive) { return bad_drive(drive) ? -1 : msc_unmount(drive); }
int mw_msc_mount_locked(void) { return msc_mount_table_lock_check(); }

int mw_msc_set_inquiry_text(int drive, const char *vendor, const char *product, const char *revision)
{
  if (bad_drive(drive))
    return -1;
  const char *const rec[4] = {vendor, product, revision, nullptr};
  msc_set_inquiry(drive, rec);
  return 0;
}

int mw_msc_set_inquiry(int drive, const char *const record[4])
{
  if (bad_drive(drive))
    return -1;
  msc_set_inquiry(drive, record);
  return 0;
}

int mw_msc_get_geometry(int drive, uint32_t out[3])
{
  if (bad_drive(drive) || !out)
    return -1;
  out[0] = msc_drive_get_size(drive);
  // The 64-bit value is read into a local and split, low word first, since out is only an array of
  // 32-bit words. For example, 0x100000005 gives out[1] = 5 and out[2] = 1.
  uint64_t t = 0;
  msc_drive_get_geometry(&t, drive);
  out[1] = uint32_t(t);
  out[2] = uint32_t(t >> 32);
  return 0;
}

int mw_msc_set_attr0(int drive, int value)
{
  return bad_drive(drive) ? -1 : msc_drive_set_attr0(drive, value);
}
int mw_msc_set_attr1(int drive, int value)
{
  return bad_drive(drive) ? -1 : msc_drive_set_attr1(drive, value);
}
int mw_msc_set_attr2(int drive, int value)
{
  return bad_drive(drive) ? -1 : msc_drive_set_attr2(drive, value);
}

int mw_msc_set_busy(int drive)
{
  if (bad_drive(drive))
    return -1;
  // Setting and clearing share one call that differs only in its last argument; 0 here means just
  // that the drive number was valid.
  msc_drive_set_busy(drive, 1);
  return 0;
}

int mw_msc_clear_busy(int drive)
{
  if (bad_drive(drive))
    return -1;
  msc_drive_set_busy(drive, 0);
  return 0;
}

// From here on the calls pass their arguments and results straight through, with no checks of
// their own.
const char *mw_msc_version(void) { return usb_msc_version(); }
void mw_msc_set_sense(int ignored, int key, int asc, int ascq) { usb_msc_set_sense(ignored, key, asc, ascq); }
int mw_msc_set_mode(int m) { return usb_msc_set_mode(m); }
void mw_msc_get_code(uint8_t *out) { usb_msc_get_code(out); }
int mw_msc_bulkin_send(const void *buf, uint32_t len) { return usb_msc_bulkin_send(buf, len); }
int mw_msc_bulk_xfer(void *buf, uint32_t len, uint32_t *count_out)
{
  return usb_msc_bulk_xfer(buf, len, count_out);
}
int mw_msc_send_status(int status) { return usb_msc_send_status(status); }
int mw_msc_cbw_dir_in(void) { return usb_msc_cbw_dir_in(); }
uint32_t mw_msc_cbw_data_len(void) { return usb_msc_cbw_data_len(); }
void mw_msc_set_option(usb_msc_hook_t hook) { usb_msc_set_option(hook); }
