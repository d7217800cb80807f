// What the SD drivers use of the storage card manager and its back end:
// the slot descriptor and status records, slot registration, the per-slot
// error log, the flash-I/O pin selection with its lock, the debounce,
// storage and flusher queues, the sector media and the FAT formatter's
// boot-sector check.
#pragma once

#include "fio/fatfmt/fatfmt.h"
#include "fio/scardmgr/debou.h"
#include "fio/scardmgr/flusher.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/scardmgr/smedia.h"
#include "fio/scardmgr/stk.h"
#include "fio/slot/slot.h"

// Sector-media partition that holds the FAT area of a sector-media card.
#define SM_PART_STG 10
