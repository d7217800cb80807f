// The monitor's webcam session on the host side: the format, size and rate
// committed through the video-class driver, then the stream gathered into a
// directory: NNNNNN.jpg per MJPEG frame, stream.yuv (YUY2 frames back to
// back) and frames.csv (frame, FID, bytes, PTS, SCR, error bit).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts a session (hardware context): format "mjpeg" or "yuy2". 0, or -1
// with the reason in err (no device, no such frame, a directory that
// cannot be written, a session already running).
int usbh_webcam_start(const char *format, uint16_t width, uint16_t height, uint32_t fps, const char *dir,
                      char *err, size_t err_len);
// Ends the session: the stream stops and the files are closed. The frames
// written, -1 when no session ran.
int usbh_webcam_stop(void);
// Frames written so far in the running (or last) session.
uint32_t usbh_webcam_frames(void);
// The negotiation's result: 0 once committed and streaming, 1 while it runs,
// or the failing request's status.
int usbh_webcam_status(void);

#ifdef __cplusplus
}
#endif
