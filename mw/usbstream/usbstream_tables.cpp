// Operation tables of the streams toward USB and the external sink. Their
// operations come with the USB streams; until then each has its initialiser.
#include "mw/usbstream/usbstream.h"

namespace {

uint8_t inited[4];

int ext_init() { return mw_init_once(&inited[0], "ext stream"); }
int pccam_init() { return mw_init_once(&inited[1], "pccam stream"); }
int uvc_init() { return mw_init_once(&inited[2], "usb video stream"); }
int mjpeg_init() { return mw_init_once(&inited[3], "usb mjpeg stream"); }

}  // namespace

const mw_stream_ops_t str_ext_ops = {ext_init};
const mw_stream_ops_t str_pccam_ops = {pccam_init};
const mw_stream_ops_t str_uvc_ops = {uvc_init};
const mw_stream_ops_t str_mjpeg_ops = {mjpeg_init};
