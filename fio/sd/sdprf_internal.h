// What the SD block driver's files share.
#pragma once

#include "fio/sd/sdmmc.h"
#include "fio/sd/sdprf.h"
#include "fio/sd/sdvex.h"

// Host and card record of a driver slot (null for a slot without a card).
sdvex_host_t *sdprf_host(int slot);
sdmmc_card_t *sdprf_card(int slot);
// Card-manager slot id (3, 11) of a driver slot, -1 for another.
int sdprf_scm_id(int slot);
// The FSInfo sector of a FAT32 card (hidden sectors + 1), or UINT32_MAX.
uint32_t sdprf_fsi_sector(const sdprf_t *p, const sdmmc_card_t *card);
// Moves the first sector and count through the sector-media partition when
// the card is the sector-media slot: 0, or -1 past the partition's end.
int sdprf_sm_check(int slot, uint32_t *sector, uint32_t count);
