// Status message handling: the encode and decode messages of the result
// queue turned into status copies, object advances and notifications.
#pragma once

#include <stdint.h>

// Notification codes.
enum : uint32_t {
  IAV_MSG_FRAMES = 0x50000000,
  IAV_MSG_JPEG_READY = 0x50000001,
  IAV_MSG_RAW_ADDR = 0x50000002,
  IAV_MSG_YUV_ADDR = 0x50000003,
  IAV_MSG_JPEG_DATA = 0x50000004,
  IAV_MSG_MJPEG_FRAMES = 0x50000005,
  IAV_MSG_VENC_RUNOUT = 0x50000009,
  IAV_MSG_RJPEG_RUNOUT = 0x5000000a,
  IAV_MSG_MJPEG_RUNOUT = 0x5000000b,
  IAV_MSG_DEC_BITS_LOW = 0x5000000d,
  IAV_MSG_ADEC_DESC_LOW = 0x50000010,
  IAV_MSG_RJPEG_DONE = 0x50000011,
  IAV_MSG_WINDOW1 = 0x50000022,
  IAV_MSG_WINDOW2 = 0x50000023,
  IAV_MSG_PAUSED = 0x50000040,
  IAV_MSG_ILLEGAL_SIGNAL = 0x50000041,
  IAV_MSG_DEC_ERROR = 0x50000050
};
#define IAV_MSG_EOS 0xffffu

// Handles the encode message at the read position and advances it.
void iav_enc_status_handler(uint32_t video_obj, uint32_t jpeg_obj);
// Handles the decode message at the read position and advances it.
void iav_dec_status_handler(void);
void iav_desc_avail_cb(void);
void iav_check_enc_busy(void);
