// Inside the mass-storage class: the LUN records and media operations
// (drives file), the transport state and its send and receive paths
// (bulk-only file), and the command set that runs one CDB.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "usb/msc/msc.h"

// LUN status bits.
#define MSC_ST_PRESENT 0x01u
#define MSC_ST_WP 0x04u
#define MSC_ST_CHANGE 0x08u
#define MSC_ST_EJECTED 0x10u

#define MSC_PART_UDF 0x8b
#define MSC_CHUNK 16384u  // bytes per media call and per USB transfer
#define MSC_CBW_LEN 31u
#define MSC_CSW_LEN 13u
#define MSC_SENSE_LEN 18u
#define MSC_REPLY_LEN 1024u  // replies of the commands besides READ(10)

typedef struct msc_lun {
  char name[MSC_NAME_LEN];
  uint8_t letter;
  uint8_t lun;
  const char *inq[4];  // vendor, product, revision, vendor-specific
  uint32_t activity;   // bit 31 running; bits 0-2 READ, WRITE, VERIFY
  uint64_t access_ms;
  uint8_t cdrom;
  uint8_t removable;
  uint8_t wp;
  uint32_t capacity;
  uint32_t sector_size;
  uint32_t status;
  int32_t part_type;
} msc_lun_t;

typedef struct msc_media_ops {
  int (*read)(int drive, uint8_t *buf, uint32_t lba, uint32_t count);
  int (*write)(int drive, const uint8_t *buf, uint32_t lba, uint32_t count);
  int (*get_status)(int drive, msc_card_status_t *st);
  int (*is_ready)(int drive);
  int (*lock)(void);
  int (*unlock)(void);
} msc_media_ops_t;

// ---- Drives and LUNs ---------------------------------------------------------
extern uint32_t msc_lun_count;
extern uint8_t msc_lun_map[16];  // LUN -> drive
extern const msc_media_ops_t *msc_media;
msc_lun_t *msc_lun_rec(int lun);  // null at or above the count
int msc_lun_drive(int lun);       // -1 at or above the count
uint32_t msc_lun_status(int lun);
void msc_lun_refresh_all(void);
int msc_lun_info(int lun, uint32_t *capacity, uint32_t *size, int32_t *type);
void msc_lun_mark(int lun, uint8_t opcode);
void msc_lun_unmark(int lun);
// The feature descriptors of GET CONFIGURATION (profile 9 or 10).
size_t msc_feature_table(uint8_t *out, size_t max, uint16_t profile, uint8_t rt, uint16_t start);

// ---- Transport ---------------------------------------------------------------
typedef struct msc_xport {
  uint8_t lun;
  uint8_t refresh_pending;
  uint8_t media_changed;
  uint8_t cbw[MSC_CBW_LEN];
  uint32_t residue;
  uint32_t markers[3];  // reading, writing, verifying
  int32_t bulkin_err;
  usb_msc_hook_t hook;
  const void *pend_buf;
  uint32_t pend_len;
  uint8_t *csw;
  uint8_t sense[MSC_SENSE_LEN];
  uint8_t *buf[2];  // the two 16 KB data buffers (DRAM)
  uint8_t *reply;   // replies up to MSC_REPLY_LEN (DRAM)
  uint32_t cbws, commands, phase, last_op, last_result;
  uint32_t bulkin_phase;
  uint32_t patch_counter;
} msc_xport_t;
extern msc_xport_t msc_xp;
extern uint16_t msc_profile;  // current MMC profile: 0xffff none, 9 CD-R, 10 CD-RW

uint32_t msc_cbw_len(void);
int msc_cbw_in(void);
// Sends through the bulk-in task: 0 or the failing code.
int msc_bulkin_send(const void *buf, uint32_t len);
// Hands a buffer to the bulk-in task without waiting for the send: 0 or
// the error of the previous send. msc_bulkin_flush waits for the last one.
int msc_bulkin_post(const void *buf, uint32_t len);
int msc_bulkin_flush(void);
// Receives len bytes of the data-out phase: the count, or -1.
int msc_recv(void *buf, uint32_t len);
void msc_set_sense(uint8_t key, uint32_t info, uint8_t asc, uint8_t ascq);
// Takes and gives back the media semaphore around one sector access.
void msc_media_take(void);
void msc_media_give(void);

// ---- Command set -------------------------------------------------------------
// Builds the INQUIRY data and stored mode pages (storage task start).
void msc_scsi_init(void);
uint32_t msc_scsi_run(const uint8_t *cdb);
int msc_unit_attention(void);
