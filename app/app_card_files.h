// The application's own files on the card: the parameter file for the PC
// software, the PC player copy, the debug flag file and file protection.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_PARAM_FILE_SIZE 128
#define APP_COPY_BUF_SIZE 131072

// The 128-byte record of "D:\setup.cfg" from the preferences.
void app_param_record(uint8_t out[APP_PARAM_FILE_SIZE]);
// Writes "D:\setup.cfg" (hidden): the write's byte count, or -1 when the
// file cannot be created.
int app_write_param_file(void);
// Copies src to dst (8-bit paths) through buf of APP_COPY_BUF_SIZE bytes:
// the byte count of the last write (0 for an empty source), -3 no source,
// -4 no destination, -5 a write that did not write all it was given.
int app_copy_file(const char *src, const char *dst, uint8_t *buf);
// Copies the PC player from Z: into "D:\ZmPlayer" when the storage is D
// with 3072 KB free; 0, or -1 when nothing was copied.
int app_copy_player(void);
void app_check_debug_flag(void);
// Sets or clears the read-only attribute: the attribute call's result.
int app_protect_file(const char *path, int on);
// Sets or clears the read-only attribute of a recording: which 0 the one
// before the newest, 1 the newest, else the next. The attribute call's
// result, or the failed lookup's.
int app_set_file_protect(int which, int on);
// One shot on timer group 5 (5 s): protects the recording before the
// newest (the segment the automatic split closed) and leaves the group.
#define APP_GROUP_5S 5
void app_split_protect_tick(int why);

#ifdef __cplusplus
}
#endif
