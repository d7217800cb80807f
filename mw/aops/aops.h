// The asynchronous operation manager: long file operations posted to the
// "Async Operation Manager" task, each ending with one event to the
// application: MW_EVENT_ASYNC_DONE or MW_EVENT_ASYNC_FAIL.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Request kinds.
#define MW_ASYNC_COPY 0x07000001u
#define MW_ASYNC_MOVE 0x07000002u
#define MW_ASYNC_DELETE 0x07000003u
#define MW_ASYNC_DEL_ALL_FILES 0x07000004u
#define MW_ASYNC_DEL_ALL_OBJECTS 0x07000005u
#define MW_ASYNC_FORMAT 0x07000006u
#define MW_ASYNC_DPOF_SET 0x07000007u
#define MW_ASYNC_DPOF_CMD8 0x07000008u
#define MW_ASYNC_FILE_MODE 0x07000009u
#define MW_ASYNC_PLIST_COPY 0x0700000au
#define MW_ASYNC_DBOS_19 0x0700000bu
#define MW_ASYNC_DBOS_18 0x0700000cu
#define MW_ASYNC_DBOS_17 0x0700000du
#define MW_ASYNC_FW_UPDATE 0x0700000eu
#define MW_ASYNC_FLUSH 0x0700000fu
#define MW_ASYNC_RMDIR 0x07000010u
#define MW_ASYNC_DEL_DATE_SEG 0x07000011u
#define MW_ASYNC_CLEAN_DIR 0x07000012u

// Path slots: 400 of 200 UTF-16 characters, the terminator included.
#define MW_ASYNC_SLOTS 400
#define MW_ASYNC_PATH_CHARS 200

// Request record of the DPOF and file-mode kinds: a path, then a, b, c.
typedef struct mw_async_rec {
  uint16_t path[MW_ASYNC_PATH_CHARS];
  uint32_t a, b, c;
} mw_async_rec_t;

// Request record of the playlist copy: destination, source, further words.
typedef struct mw_async_plist_rec {
  uint16_t dst[MW_ASYNC_PATH_CHARS];
  uint16_t src[MW_ASYNC_PATH_CHARS];
  uint32_t more;
} mw_async_plist_rec_t;

// Request record of the directory clean: two path pointers.
typedef struct mw_async_clean_rec {
  const uint16_t *src;
  const uint16_t *dst;
} mw_async_clean_rec_t;

// Starts the "Async Operation Manager": its mutex, its 128-message queue
// and its task. 0 or -1.
int mw_async_init(void);
// Posts one request; 0 when posted, -1 when it was refused (unknown kind,
// no free slot, a path that does not fit its slot, a drive letter outside
// the alphabet, or the queue refused it).
int mw_async_op_request(uint32_t kind, uint32_t p1, uint32_t p2);

#ifdef __cplusplus
}
#endif
