// The 2048-byte partition table on the boot device: eight image entries and
// the boot parameter block. The record is packed as it lies in flash: the
// parameter block's 32-bit fields at odd offsets are byte arrays, read and
// written with base/byteorder.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "boot/fwfmt/fw_header.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PTB_SIZE 2048
#define PTB_MAGIC 0x8732dfe6u
#define PTB_SLOTS 8
#define PTB_DEFAULT_CMDLINE "mmc8=disable"

// Slots of the entries (not the id order: pba sits last).
#define PTB_SLOT_BST 0
#define PTB_SLOT_BLD 1
#define PTB_SLOT_PRI 2
#define PTB_SLOT_BAK 3
#define PTB_SLOT_RMD 4
#define PTB_SLOT_ROM 5
#define PTB_SLOT_DSP 6
#define PTB_SLOT_PBA 7

typedef struct ptb_part {
  uint32_t crc32;  // the first 24 bytes of the image's header
  uint32_t ver_num;
  uint32_t ver_date;
  uint32_t img_len;  // 0 or 0xffffffff: no image
  uint32_t mem_addr;
  uint32_t flag;
  uint32_t magic;  // PTB_MAGIC; anything else: a damaged entry
} ptb_part_t;
static_assert(sizeof(ptb_part_t) == 28, "ptb_part_t is 28 bytes");

typedef struct ptb_dev {
  char sn[32];          // 0x0e0 serial number, NUL-padded
  uint8_t usbdl_mode;   // 0x100
  uint8_t auto_boot;    // 0x101
  char cmdline[512];    // 0x102 NUL-terminated
  uint8_t pad0[2];      // 0x302
  uint8_t eth_mac[6];   // 0x304
  uint8_t lan_ip[4];    // 0x30a
  uint8_t lan_mask[4];  // 0x30e
  uint8_t lan_gw[4];    // 0x312
  uint8_t auto_dl;      // 0x316
  uint8_t tftpd[4];     // 0x317
  uint8_t pri_addr[4];  // 0x31b little-endian u32
  char pri_file[32];    // 0x31f
  uint8_t pri_comp;     // 0x33f
  uint8_t rmd_addr[4];  // 0x340
  char rmd_file[32];    // 0x344
  uint8_t rmd_comp;     // 0x364
  uint8_t dsp_addr[4];  // 0x365
  char dsp_file[32];    // 0x369
  uint8_t dsp_comp;     // 0x389
  uint8_t pad1[2];      // 0x38a
  uint8_t magic[4];     // 0x38c PTB_MAGIC, little-endian
} ptb_dev_t;
static_assert(sizeof(ptb_dev_t) == 688, "ptb_dev_t is 688 bytes");

typedef struct ptb {
  ptb_part_t part[PTB_SLOTS];  // 0x000
  ptb_dev_t dev;               // 0x0e0
  uint8_t rest[1136];          // 0x390 carried along unchanged
} ptb_t;
static_assert(sizeof(ptb_t) == PTB_SIZE, "ptb_t is 2048 bytes");
static_assert(offsetof(ptb_t, dev) == 0xe0 && offsetof(ptb_t, rest) == 0x390, "ptb_t layout");
static_assert(offsetof(ptb_dev_t, cmdline) == 0x102 - 0xe0 && offsetof(ptb_dev_t, pri_addr) == 0x31b - 0xe0 &&
                  offsetof(ptb_dev_t, magic) == 0x38c - 0xe0,
              "ptb_dev_t layout");

// Slot of a partition id, or -1 (ptb itself and the storage areas).
int ptb_slot_of(int part_id);
// Non-zero when the entry is intact and describes an image.
int ptb_part_valid(const ptb_part_t *p);
int ptb_part_has_image(const ptb_part_t *p);
// The parameter block's magic is right.
int ptb_dev_valid(const ptb_dev_t *d);
// The default parameter block: zeroed, auto_boot 1, usbdl_mode 0, the
// default command line, the magic.
void ptb_dev_set_default(ptb_dev_t *d);
// Sets the boot settings that programming a boot image sets: usbdl_mode 0,
// auto_boot 1, the default command line.
void ptb_dev_set_boot(ptb_dev_t *d);
// An entry from an image header's first 24 bytes, with the magic.
void ptb_part_from_header(ptb_part_t *p, const uint8_t *header);
// The repair applied before every write: a parameter block with a wrong
// magic becomes the default one; each of slots 0-6 with a wrong magic is
// zeroed and given the magic; slot 7 (pba) stays as it is.
void ptb_repair(ptb_t *t);

// The plan of the NAND's storage areas that an update installed (a
// package's sizes and per-area words), kept at the start of the table's
// carried area with its magic and CRC-32, so that every later start plans
// the areas the same way. Get: 0, or -1 when the table holds none.
#define PTB_PLAN_MAGIC 0x4e414c50u  // "PLAN"
#define PTB_PLAN_SIZE 104           // magic, 4 sizes, 5 x 4 plan words, CRC-32
int ptb_get_plan(const ptb_t *t, uint32_t size[4], fw_area_plan_t plan[5]);
void ptb_set_plan(ptb_t *t, const uint32_t size[4], const fw_area_plan_t plan[5]);

#ifdef __cplusplus
}
#endif
