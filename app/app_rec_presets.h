// Recording presets the start-up applies and the rate settings REC makes
// before each recording.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_CONTAINER_MP4 3

// The three media-file folder layouts (layout 2 is the default): each root
// configured with its description and the playlist folder. 0.
int app_dcf_layout1(void);
int app_dcf_layout2(void);
int app_dcf_layout3(void);
// Container code of the recording preset (the MP4 one by default).
int32_t app_rec_container(void);
// Automatic bit rate in tenths of Mbit/s of a video mode and quality 0-2.
uint32_t app_auto_bitrate_tenths(uint32_t mode, uint32_t quality);
// Rate control: the bit rate into sys_status. 0.
int app_rc_qmode_selector(void);

#ifdef __cplusplus
}
#endif
