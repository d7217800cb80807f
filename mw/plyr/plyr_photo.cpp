// The photo pipe: one instance that follows its transits (idle 0, play 7)
// and opens a still by reading the file's JPEG into a bit-stream object of
// its own and decoding it on the DSP, which shows the picture at once. The
// picture stays on the display until the next still, a movie or the idle
// transit; the play commands after an open only complete the caller's wait.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_evt.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t PHOTO_MAX_BYTES = 8u << 20;  // the largest JPEG the pipe reads
constexpr uint32_t DESC_LEN = 0x400;
constexpr uint8_t BACKGROUND_Y = 0x10, BACKGROUND_CB = 0x80, BACKGROUND_CR = 0x80;
constexpr int SHOW_WAIT_MS = 3000;

struct photo_pipe {
  uint8_t used;
  uint8_t state;    // 0 idle, 7 play
  uint32_t object;  // the bit-stream object of the shown still, 0 none
  uint32_t shown;   // stills shown since the boot
} pipe;

void app_event(uint32_t e)
{
  if (mw_ctx.event_cb)
    (void)mw_ctx.event_cb(e);
}

void release_object()
{
  if (pipe.object != 0)
    (void)iavobj_delete(pipe.object);
  pipe.object = 0;
}

// The whole file into the object's bits; its size, or -1.
int32_t read_file(const uint16_t *path, uint8_t *dst, uint32_t room)
{
  const mw_stream_ops_t *ops = nullptr;
  ctx_stream_t *h = nullptr;
  int32_t got = -1;
  static const uint16_t MODE_RB[] = {'r', 'b', 0};
  if (mw_stream_cmd_get_ops(mw_impl_ids.stream_file, &ops) != 0 || ops == nullptr ||
      (h = mw_stream_ctx_get()) == nullptr) {
    printk("plyr_photo_open: no file stream");
  } else if (ops->open(h, path, MODE_RB) < 0) {
    printk("plyr_photo_open: cannot open the file");
  } else {
    int64_t len = ops->getlength ? ops->getlength(h) : -1;
    if (len <= 0 || uint64_t(len) > room)
      printk("plyr_photo_open: file size %d cannot be shown", int(len));
    else if (ops->read(h, int32_t(len), dst) == int32_t(len))
      got = int32_t(len);
    else
      printk("plyr_photo_open: short read");
    (void)ops->close(h);
  }
  if (h)
    (void)mw_stream_ctx_release(h);
  if (ops)
    (void)mw_stream_cmd_release_ops(mw_impl_ids.stream_file, &ops);
  return got;
}

// The still decoded and shown: 0, or -1 with the reason printed.
int open_still(const VXP_play_open_rec_t *o)
{
  if (pipe.state != 7 || o == nullptr || o->path == nullptr) {
    printk("plyr_photo_open: the pipe is not in its play state");
    return -1;
  }
  release_object();
  uint32_t size = mw_get_file_size(o->path);
  if (size == 0 || size > PHOTO_MAX_BYTES) {
    printk("plyr_photo_open: file size %u cannot be shown", unsigned(size));
    return -1;
  }
  uint32_t room = (size + 0xffffu) & ~0xffffu;
  uint32_t id = iavobj_create(room, DESC_LEN);
  if (id == 0) {
    printk("plyr_photo_open: no bit-stream object");
    return -1;
  }
  pipe.object = id;
  uint32_t base = iavobj_get_bits_base(id);
  int32_t len = read_file(o->path, reinterpret_cast<uint8_t *>(uintptr_t(base)), room);
  if (len < 0) {
    release_object();
    return -1;
  }
  uint8_t setup[20] = {};
  put_le32(setup + 0, id);  // the object holding the bits
  setup[16] = BACKGROUND_Y;
  setup[17] = BACKGROUND_CB;
  setup[18] = BACKGROUND_CR;
  uint8_t dec[24] = {};
  uint32_t end = base + uint32_t(len);
  uint32_t frames = 1;
  put_le32(dec + 0, base);     // bits start
  put_le32(dec + 4, end);      // bits end, exclusive
  put_le32(dec + 16, frames);  // pictures to decode
  if (start_jpeg_decode_setup(setup) < 0 || start_jpeg_decode(dec) < 0) {
    printk("plyr_photo_open: the DSP refused the decode");
    release_object();
    return -1;
  }
  for (int i = 0; i < SHOW_WAIT_MS / 10; i++) {
    if (iav_get_dec_state() == DEC_JPEGSTILL_STATE) {
      pipe.shown++;
      return 0;
    }
    (void)dly_tsk(10);
  }
  printk("plyr_photo_open: the picture was not shown");
  return -1;
}

void transit(uint32_t code, uint32_t flags)
{
  if (code == MW_PLYR_TRANSIT_PLAY_PHOTO && pipe.state == 0) {
    if (mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(MW_RES_PHOTO_PLAYER), -1) == -1)
      printk("PLYR_STMGR: Resource not available!");
    (void)mw_resource_cmd(MW_RES_DSP_MODE, DECODE_MODE, 0);
    (void)plyr_wait_dsp_idle_once();
    pipe.state = 7;
  } else if (code == MW_PLYR_TRANSIT_IDLE && pipe.state == 7) {
    release_object();
    (void)plyr_reset_dsp_idle_once();
    (void)mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(MW_RES_PHOTO_PLAYER), 0);
    pipe.state = 0;
  }
  if (!(flags & 0x80000u))
    app_event(pipe.state);
}

int type_init(int32_t)
{
  if (pipe.used) {
    printk("mw_plyr_photo_init(): max pipe num exercising");
    return -1;
  }
  pipe = {};
  pipe.used = 1;
  (void)plyr_set_evt(0x41u);
  return 0;
}

int type_zero(int32_t) { return 0; }
int type_m1(uint32_t, int32_t, int32_t) { return -1; }
int type_spare(int32_t) { return -1; }

int type_func(uint32_t cmd, int32_t, int32_t)
{
  switch (cmd) {
  case MW_PLYR_GET_PIPE_STATE: return pipe.state;
  // The public player's start after a play command that asked the FLOW CTRL
  // task to wait for the pipe: the pipe is done once the command ran.
  case MW_PLYR_START: (void)plyr_set_evt(PLYR_EVT_PIPE_DONE); return 0;
  default: return 0;
  }
}

int type_flow(uint32_t code, int32_t param, int32_t)
{
  code &= ~0x00ff0000u;
  if (code & 0x100u) {
    transit(code, uint32_t(param));
    return 0;
  }
  if (code == MW_PLYR_OPEN_STILL)
    return open_still(mw_cmd_ptr<const VXP_play_open_rec_t>(uint32_t(param)));
  return 0;
}

int type_demux(uint32_t, int32_t, int32_t) { return 0; }

}  // namespace

const mw_plyr_pipe_type_ops_t plyr_photo_ops = {type_init, type_zero,  type_zero, type_m1,   type_m1,
                                                type_func, type_spare, type_flow, type_demux};
