// Firmware programming on the boot device: the partition table read and
// write, programming a firmware package from an open file, the NAND writer
// of images into a block range past bad blocks, erasing a firmware
// partition, and the SD boot configuration.
#pragma once

#include <stdint.h>

#include "boot/fwfmt/fw_header.h"
#include "boot/fwfmt/ptb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ff_file ff_file_t;

// Boot devices from the clock controller's boot-mode bits.
#define FWPROG_BOOT_NAND 0x1u
#define FWPROG_BOOT_NOR 0x2u
#define FWPROG_BOOT_PROM 0x4u
#define FWPROG_BOOT_SM 0xf0u  // bits 4-7: sector media (SD)
uint32_t fwprog_boot_device(void);
// Of boot-mode bits: the NAND; a card (sector media) with neither NAND, NOR nor PROM.
static inline int fwprog_is_nand_boot(uint32_t boot) { return (boot & FWPROG_BOOT_NAND) != 0; }
static inline int fwprog_is_sm_boot(uint32_t boot)
{
  return !(boot & (FWPROG_BOOT_NAND | FWPROG_BOOT_NOR | FWPROG_BOOT_PROM)) && (boot & FWPROG_BOOT_SM);
}

// Reads the 2048-byte table: 0; -1 unknown boot device ("Unknow boot
// source."); -7 no copy readable ("Get ptb failed", buf filled with 0xff);
// -11 no work buffer.
int fwprog_get_ptb(void *buf);
// Repairs and writes the table: 0; -8 failure ("Set ptb failed"); -11 no
// work buffer.
int fwprog_set_ptb(ptb_t *ptb);

// Progress in percent of the image being written; may be null.
typedef void (*fwprog_progress_fn)(uint32_t percent, void *user);

// Programs every image of the package in file (file_size bytes). Every
// image's header and CRC are checked before the first is written; 0 when
// all were programmed, else the code of the first image that failed (the
// report names each), -9 unreadable header, -15 illegal header or a
// partition range off the chip or over the storage areas, -16 no partition
// information, minus the number of faulty images.
int fwprog_program_file(ff_file_t *file, uint32_t file_size, uint32_t reserved, fwprog_progress_fn progress,
                        void *user);
// 1 when the header's image offsets are illegal, else 0.
int fwprog_check_header(const fw_header_t *h);
// Image lengths (0 when absent): 0, or minus the number of faulty images.
int fwprog_find_images(const fw_header_t *h, uint32_t *lengths, uint32_t file_size);
// Takes the boot device's partition table from the header: 0, -15 or -16.
int fwprog_load_part_info(const fw_header_t *h);
// One image (its header first, length bytes in all) at offset of file.
int fwprog_program_image(int pid, ff_file_t *file, uint32_t offset, uint32_t length,
                         fwprog_progress_fn progress, void *user);
// Writes data into blocks [start, start + blocks) skipping bad blocks, each
// block erased, programmed with ECC, read back and compared; a block that
// fails is marked bad and the data goes into the next one: 0; -2 larger
// than the range; -6 the range ran out of good blocks; -9 file error; -11
// no buffer.
int fwprog_nand_write_image(int pid, ff_file_t *file, uint32_t offset, uint32_t length, uint32_t start,
                            uint32_t blocks, fwprog_progress_fn progress, void *user);
int fwprog_nand_write_buf(const void *buf, uint32_t len, uint32_t start, uint32_t blocks,
                          fwprog_progress_fn progress, void *user);
// Erases a firmware partition and clears its table entry: 0 or negative.
int fwprog_erase_partition(int pid);
// Start and size of a firmware partition on the boot device (NAND blocks
// or sectors): 0, or -1.
int fwprog_get_part_range(int pid, uint32_t *start, uint32_t *size);
// "------ Report ------" and a line per image present.
void fwprog_report(const uint32_t *lengths, uint32_t failures);

// Writes a package of the named firmware partitions ("bst", "bld", "pri",
// "rmd", "rom", "dsp") of the boot device into path: 0, or -1 (an unknown
// name, a damaged or absent partition, a CRC that differs from the table's,
// a file error).
int fwdump_to_file(const char *path, int count, const char *const *names, fwprog_progress_fn progress,
                   void *user);

// ---- Firmware update from a package file ------------------------------------------------------
// The whole update: the store objects saved to nvd_0.bin and nvd_1.bin in
// the root of the package's drive, the package programmed, the storage
// areas re-planned when the package's plan differs (changed ones erased,
// A: reformatted), and the saved objects put back; the backup files are
// deleted after a successful restore and kept otherwise. 0 or negative
// (-17 backup, -18 restore).
int fwupdate_from_file(const char *path, uint32_t reserved, fwprog_progress_fn progress, void *user);
int fwupdate_prog_only(const char *path, uint32_t reserved, fwprog_progress_fn progress, void *user);
int fwupdate_backup_nvd(const char *path);
// The restore step alone, from the backup files beside the package (kept).
int fwupdate_restore_nvd(const char *path, uint32_t reserved, fwprog_progress_fn progress, void *user);

// ---- SD boot configuration ------------------------------------------------------------------
// Writes "vexprom.cfg" in the current directory: the byte count of the
// last line, -1 the file cannot be opened, -2 ... -15 the write of that
// line failed.
int mkboot_write_cfg(void);
// Fills param from a configuration text: always 0.
int mkboot_parse_cfg(const char *text, sdboot_param_t *param);
// The boot parameter record for programming kind 2 (bld), 3 (pba) or 4
// (pri): 0, or -1 for other kinds.
int mkboot_build_param(int kind, sdboot_param_t *param);
// 'a'/'A' 0 ... 'm'/'M' 12; -1 otherwise.
int drive_letter_to_id(int ch);

#ifdef __cplusplus
}
#endif
