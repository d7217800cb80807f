// What the card manager's back end asks of the SD driver, by drive index
// (3 the SD card slot, 11 the SDIO slot). sd_link.cpp is the one file that
// reaches into the SD host, protocol and block drivers for it.
#pragma once

#include <stdint.h>

#include "platform/fat/pf.h"

#ifdef __cplusplus
extern "C" {
#endif

// Starts SD host 0; it registers slots 3 and 11. 0 or -1.
int scm_sd_host_init(void);
// The FAT library's drive table of the slot's block driver (slot start-up
// of the FAT library), or null.
pf_drv_tbl_t *scm_sd_drive_table(int drive);
// Card-detect line: 1 a card is in the slot, 0 none.
int scm_sd_card_present(int drive);
// Brings a card that was found up: marks it present, powers the slot when
// it is not powered, runs the card set-up (retries) with the transfer
// time-out of the set-up, then the normal one. 0 or the set-up's code.
int scm_sd_bring_up(int drive, int retries);
// Clears the card record (the card left).
void scm_sd_reset_card(int drive);
// The block driver follows the card's arrival or departure.
void scm_sd_media_changed(int drive);
// The block driver re-reads the card's boot records.
int scm_sd_check_format(int drive);
// Partition type of the card as the block driver found it (-1 not known,
// -2 set-up failed, -3 unusable), and its setter.
int scm_sd_fs_type(int drive);
void scm_sd_set_fs_type(int drive, int type);
// Formats the slot's card with the parameter string: the format's result.
int scm_sd_format(int drive, const char *param);

#ifdef __cplusplus
}
#endif
