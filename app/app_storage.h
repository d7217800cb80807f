// Storage insertion, selection of the current storage and its format.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Per-drive status bits.
#define APP_DRV_HANDLED 0x1u
#define APP_DRV_AT_BOOT 0x2u
#define APP_DRV_TESTED 0x4u

// The card manager's hot-plug callback: posts 0x10000 | slot << 8 | event.
void app_card_hotplug(int slot, int event);
// Announces a drive present at start-up by its insertion word; 0, -1 for an
// unknown drive, or the card manager's error.
int app_card_announce(int slot);
// The insertion step: 0 when done, non-zero to be tried again later (-5
// unknown drive, -6 no medium, -7 initialisation not finished, -1 the
// preferred card is not formatted).
int app_card_insert(int slot);
int app_storage_ready(int letter);
// Letter of the current storage, 0 when none.
int app_storage_letter(void);
int app_preferred_storage(uint8_t *code);
int app_storage_refresh(void);
// Re-reads a drive's media-file list ("A:" or "D:"): its instance found and
// told that the drive is its root.
void app_storage_rescan(const uint16_t *drive);
// Formats the current storage through the asynchronous operations (its end
// arrives as 0x40060000 or 0x40060001): the request's result, -1 while the
// framework is busy.
int app_card_format(void);
// The per-drive status byte (for the tests and the shell); null for an
// unknown drive.
uint8_t *app_drive_status(int index);
void app_calib_check(void);

#ifdef __cplusplus
}
#endif
