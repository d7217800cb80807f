// USB class switching of the middleware and its mass-storage services:
// flat calls over the class layer and the mass-storage class. One class
// runs at a time; the middleware remembers which.
#pragma once

#include <stdint.h>

#include "usb/msc/msc.h"
#include "usb/usb_class.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MW_USB_CLASS_MSC 1  // mass storage

// Class switching: 0, or -1 while a class runs; a class whose start fails
// is reported with its result and not remembered.
int mw_usb_start_msc_class(void);
int mw_usb_start_aaa_class(void);
int mw_usb_start_class3(void);
int mw_usb_start_class4(void);
int mw_usb_start_class5(void);
int mw_usb_start_class6(void);
int mw_usb_start_class7(void);
// Stops the running USB class: 0, -1 when none runs, -2 when the
// controller does not stop.
int mw_usb_release_class(void);
// The running USB class id, 0 when none runs.
int mw_usb_get_class(void);
int mw_usb_set_desc_msc(const usb_dev_desc_info_t *d);
int mw_usb_set_desc_class4(const usb_dev_desc_info_t *d);
int mw_usb_set_desc_video(const usb_dev_desc_info_t *d);
int mw_usb_reset_phy(void);
int mw_usb_get_vbus(void);
int mw_usb_get_state(void);
int mw_usb_any_class_running(void);
int mw_usb_get_speed(void);  // 0 full, 1 high, -1 other
int mw_usb_get_mode(void);   // 1 with the mode flag 0, 0 with 1, -1 other
int mw_usb_set_mode(int flag);
const char *mw_usb_stack_version(void);

// Mass storage; drive numbers 14 and above give -1.
int mw_msc_mount_mask(uint32_t mask);
uint32_t mw_msc_mounted_mask(void);
int mw_msc_mount_drive(int drive);
int mw_msc_unmount_drive(int drive);
int mw_msc_mount_locked(void);
int mw_msc_set_inquiry_text(int drive, const char *vendor, const char *product, const char *revision);
int mw_msc_set_inquiry(int drive, const char *const record[4]);
// out[0] the drive's activity word, out[1..2] the time of its last access.
int mw_msc_get_geometry(int drive, uint32_t out[3]);
int mw_msc_set_attr0(int drive, int value);
int mw_msc_set_attr1(int drive, int value);
int mw_msc_set_attr2(int drive, int value);
int mw_msc_set_busy(int drive);
int mw_msc_clear_busy(int drive);
const char *mw_msc_version(void);
void mw_msc_set_sense(int ignored, int key, int asc, int ascq);
int mw_msc_set_mode(int m);
void mw_msc_get_code(uint8_t *out);
int mw_msc_bulkin_send(const void *buf, uint32_t len);
int mw_msc_bulk_xfer(void *buf, uint32_t len, uint32_t *count_out);
int mw_msc_send_status(int status);
int mw_msc_cbw_dir_in(void);
uint32_t mw_msc_cbw_data_len(void);
void mw_msc_set_option(usb_msc_hook_t hook);

#ifdef __cplusplus
}
#endif
