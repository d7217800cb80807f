// Public time, storage, file and asynchronous-request calls (paths UTF-16).
#pragma once

#include <stdint.h>

#include "fio/ff/ff.h"
#include "peripheral/rtc.h"

#ifdef __cplusplus
extern "C" {
#endif

// The calendar time, the storage root and the active slot: the system
// commands' results.
int VXP_get_time(rtc_time_t *t);
int VXP_set_time(const rtc_time_t *t);
int VXP_set_root(const uint16_t *path);
int VXP_set_active_slot(int32_t slot);
int VXP_get_active_slot(void);
// KB free on the path's drive; -1 for a path without a drive letter.
int VXP_get_free_space(const uint16_t *path);
// System command 0xb0000072, which the system does not know: -1.
int VXP_sys_cmd72(void);

// Requests to the asynchronous operation manager: 0 when posted, -1 when
// refused (a path longer than a request slot among them). Completion comes
// as the application event of the request.
int VXP_async_copy(const uint16_t *src, const uint16_t *dst);
int VXP_async_move(const uint16_t *src, const uint16_t *dst);
int VXP_async_delete(const uint16_t *path, int32_t quiet);
int VXP_async_format(const uint16_t *drive, const uint16_t *param);
int VXP_async_set_file_mode(const uint16_t *path, uint32_t a, uint32_t b, uint32_t c);
int VXP_async_dpof_set(const uint16_t *path, uint32_t a, uint32_t b, uint32_t c);
int VXP_async_dpof_cmd8(const uint16_t *path, uint32_t c);
int VXP_async_plist_copy(const uint16_t *dst, const uint16_t *src);
int VXP_async_clean_dir(const uint16_t *src, const uint16_t *dst, uint32_t mode);

// The file API's calls; their results.
int VXP_file_exists(const uint16_t *path);  // 0 when the file exists
int VXP_file_rename(const uint16_t *old_path, const uint16_t *new_path);
int VXP_set_file_mode(const uint16_t *path, uint32_t attr);
// Bytes, or a negative error (-1 for a file beyond 2 GB).
int32_t VXP_file_size(const uint16_t *path);
int VXP_clean_dir(const uint16_t *dir, const uint16_t *pattern, uint32_t mode);
// The search; the found name into name (chars UTF-16 characters with the
// terminator, cut to fit).
int VXP_find_first(const uint16_t *pattern, uint32_t mask, FF_DTA *dta, uint16_t *name, uint32_t chars);
int VXP_find_next(FF_DTA *dta, uint16_t *name, uint32_t chars);
int VXP_mkdir(const uint16_t *path);
int VXP_rmdir(const uint16_t *path);
int VXP_chdir(const uint16_t *path);

#ifdef __cplusplus
}
#endif
