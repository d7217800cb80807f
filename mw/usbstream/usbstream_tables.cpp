// Operation tables of the PC-camera and external streams: until their
// operations are built each has its initialiser. The USB video and USB
// MJPEG streams have files of their own.
#include "mw/usbstream/usbstream.h"

namespace {

uint8_t inited[2];

int ext_init() { return mw_init_once(&inited[0], "ext stream"); }
int pccam_init() { return mw_init_once(&inited[1], "pccam stream"); }

}  // namespace

const mw_stream_ops_t str_ext_ops = {ext_init};
const mw_stream_ops_t str_pccam_ops = {pccam_init};
