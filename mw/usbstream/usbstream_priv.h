// What the USB video and USB MJPEG streams share: the module's direct-mode
// word, set and read through either stream.
#pragma once

#include <stdint.h>

// 1 switches direct mode on; 0 changes nothing (0); anything else -1.
int usbstream_set_direct(uint32_t v);
int usbstream_get_direct(uint32_t *v);

// The PC-camera stream's uncompressed frame: the DSP's preview picture in
// memory (4:2:2, luma then interleaved CbCr lines), scaled to w x h and
// packed as YUY2 (Y0 Cb Y1 Cr) into dst, which holds w * h * 2 bytes. 0, or
// -1 when the DSP reports no picture (nothing written).
int usbstream_pack_yuy2(uint8_t *dst, uint32_t w, uint32_t h);
