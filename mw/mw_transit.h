// Recorder transit: the application's one call that moves the camcorder
// between idle, preview, recording, still capture, PC-camera streaming and
// the play states, choosing the current recorder and stopping the players
// that would conflict.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Target states.
#define STM_IDLE 0
#define STM_READY 1
#define STM_CAPTURE 4
#define STM_RECORD 5
#define STM_PCCAM 6
#define STM_PLAY 7
#define STM_THUMB_PLAY 8

// Players of the play state (flag bits 28-30).
#define STM_VIDEO_PLYR 0x10000000u
#define STM_PHOTO_PLYR 0x20000000u
#define STM_SOUND_PLYR 0x40000000u

// The recorder instance that transits address; start-up sets the A/V
// recorder's.
extern int32_t mw_cur_rec;

// Returns the result of the last engine command sent.
int mw_rec_transit(uint32_t state, uint32_t flags);
// Resets the file, memory, USB MJPEG, PC-camera, buffered and asynchronous
// file streams after a player stopped: 0.
int mw_streams_reset(void);

#ifdef __cplusplus
}
#endif
