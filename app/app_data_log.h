// The per-recording data log: "[S]" G-sensor lines and "[G]" GPS lines in
// "D:\DCIM\INFO\<recording's 8.3 name>.dat".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 8.3 name after the last "\" of a path into out (13 bytes): one to
// eight characters, a dot and a three-character extension (FILE0001.MP4,
// or an AVCHD clip's 00000.MTS). 0, or -1 for any other part.
int app_info_short_name(const char *path, char *out);
// Opens the data log of the recording being made (the newest recording
// when no name was given) for appending: 0 or -1.
int app_data_log_open(void);
// One sample, and a GPS line first when asked and the GPS has a fix; every
// ten lines (twenty at the start) the text is written and synced. 0, or -1
// after a short write.
int app_data_log_add(int32_t y, int32_t z, int32_t x, int with_gps);
// The data log of a recording starts and ends (REC's start and stop).
void app_log_file_open(void);
void app_log_file_close(void);
// Asks for the deletion of a recording's data log (the recording's path of
// at least 16 characters): 0 when asked, -1 for a path without an 8.3 name
// or a refused request.
int app_delete_info_files(const uint16_t *path);

#ifdef __cplusplus
}
#endif
