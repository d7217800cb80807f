// The mass-storage class as the middleware and the class table use it: the
// drives a computer sees and in which LUN order, their SCSI identity, the
// class's start and stop, and the interface through which an outside
// handler takes over commands.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSC_DRIVES 14  // drives 0..12 on card-manager slots 0..12, drive 13 on slot 25

// Drive attribute bits (effective at the next class start).
#define MSC_ATTR_CDROM 0x1u
#define MSC_ATTR_REMOVABLE 0x2u
#define MSC_ATTR_WP 0x4u

// The card manager's calls the class makes, handed over by start-up (the
// card manager sits above the USB drivers): slot numbers are the card
// manager's drive indexes.
typedef struct msc_card_status {
  uint8_t present;
  uint8_t write_protected;
  uint16_t sector_size;
  uint32_t sectors;
  int32_t part_type;  // first partition's type, 0x8b UDF
} msc_card_status_t;

#define MSC_NAME_LEN 64
typedef void (*msc_hotplug_cb_t)(int slot, int event);  // event 1 inserted, 2 removed

typedef struct msc_card_ops {
  int (*read)(int slot, uint8_t *buf, uint32_t lba, uint32_t count);
  int (*write)(int slot, const uint8_t *buf, uint32_t lba, uint32_t count);
  int (*get_status)(int slot, msc_card_status_t *st);  // 0 with the record
  int (*get_drive_info)(int slot, char name[MSC_NAME_LEN], char *letter);
  int (*mount)(int slot);
  int (*umount)(int slot);
  void (*register_hotplug)(msc_hotplug_cb_t cb);
  void (*unregister_hotplug)(msc_hotplug_cb_t cb);
} msc_card_ops_t;

// Without the table the storage task serves nothing ("fail to initialize").
void msc_set_card_ops(const msc_card_ops_t *ops);

// Entries of the class table's mass-storage row.
int msc_class_init(void);
int msc_class_fini(void);

// The mount table, edited while the class is stopped: 0 or -1 (printed).
int msc_mount(int drive);
int msc_unmount(int drive);
int msc_mount_table_first(int drive);  // 1 when listed
// -1 while the class runs; else empties the list, cancels the default
// mounts and gives 0.
int msc_mount_table_lock_check(void);
int msc_drive_set_attr0(int drive, int value);  // CD-ROM
int msc_drive_set_attr1(int drive, int value);  // removable
int msc_drive_set_attr2(int drive, int value);  // write protected
// Hands a drive to the camcorder's file system (hold 1) or back to the
// computer (0); waits for a running command.
void msc_drive_set_busy(int drive, int hold);
// The LUN's activity word and the time (ms) of its last READ(10) or WRITE(10).
uint32_t msc_drive_get_size(int drive);
void msc_drive_get_geometry(uint64_t *out, int drive);
// Vendor, product, revision and vendor-specific INQUIRY strings.
int msc_set_inquiry(int drive, const char *const strings[4]);
void msc_scardmgr_sync(void);
void msc_set_drive_infos(void);
// The card manager's hot-plug events for the drives' slots.
void msc_hotplug(int slot, int event);

// Starts and stops the device stack with the mass-storage descriptors.
int msc_usb_start(void);
int msc_usb_stop(void);

// Command results of the command set and of an outside handler.
#define MSC_RES_PASSED 0u
#define MSC_RES_FAILED 1u
#define MSC_RES_PHASE 2u     // phase error: status 2
#define MSC_RES_XPORT 0xfeu  // a data transfer failed: no status
#define MSC_RES_STATUS_SENT 0xffu

// An outside command handler: -1 when it does not handle the CDB, else
// the result word decides the status phase.
typedef int (*usb_msc_hook_t)(const uint8_t *cdb, uint32_t *result);
void usb_msc_set_option(usb_msc_hook_t hook);
int usb_msc_bulkin_send(const void *buf, uint32_t len);
int usb_msc_bulk_xfer(void *buf, uint32_t len, uint32_t *count_out);
int usb_msc_send_status(int status);
int usb_msc_cbw_dir_in(void);
uint32_t usb_msc_cbw_data_len(void);
void usb_msc_set_sense(int ignored, int key, int asc, int ascq);
void usb_msc_get_code(uint8_t *out);
// 0: CD-R profile (9), 1: CD-RW (10); other values: none (0xffff), -1.
int usb_msc_set_mode(int m);
const char *usb_msc_version(void);

#ifdef __cplusplus
}
#endif
