// The photo pipe: one instance that follows its transits (idle 0, play 7)
// and opens a still by reading the file's JPEG into a bit-stream object of
// its own and decoding it on the DSP, which shows the picture at once. The
// picture stays on the display until the next still, a movie or the idle
// transit. A shown picture can be zoomed and panned (the DSP rescales the
// picture it holds), turned (decoded again with the rotation) and given a
// cross-fade for the next decode; the other play commands after an open
// only complete the caller's wait.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_photo_view.h"
#include "mw/plyr/plyr_window.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t PHOTO_MAX_BYTES = 8u << 20;  // the largest JPEG the pipe reads
constexpr uint32_t DESC_LEN = 0x400;
constexpr uint8_t BACKGROUND_Y = 0x10, BACKGROUND_CB = 0x80, BACKGROUND_CR = 0x80;
constexpr int SHOW_WAIT_MS = 3000;

// Flow commands on a shown picture.
constexpr uint32_t PHOTO_ZOOM = 0xc000042fu;  // {screen moves (x high, y low halves), zoom percent}
constexpr uint32_t PHOTO_FADE = 0xc0000430u;  // {alpha start, ms}
constexpr uint32_t PHOTO_FADE_OFF = 0xc0000431u;
constexpr int BUSY_WAIT_MS = 100;
constexpr int REDRAW_WAIT_MS = 2000;
constexpr uint32_t PHOTO_VOUT_WAIT = 0xc000040eu, PHOTO_VOUT_DONE = 0xc000040fu,
                   PHOTO_LAYER_DONE = 0xc0000410u;
constexpr uint32_t PHOTO_LAYER_BEGIN = 0xc000021du, PHOTO_VOUT_BEGIN = 0xc000021eu;
constexpr uint32_t PHOTO_EVT_SHOWN = 0x40040008u, PHOTO_EVT_FAILED = 0x40040009u;
constexpr uint32_t STILL_LEAVE_MS = 500;
// Still capture from playback: the picture's buffer given up for the
// capture, and taken again after it.
constexpr uint32_t PHOTO_CAPTURE_ENTER = 0xc0000220u, PHOTO_CAPTURE_LEAVE = 0xc0000221u;
constexpr int CAPTURE_RETURN_TRIES = 300;  // 10 ms apart

// Decode status.
enum : uint32_t {
  PHOTO_NONE = 0,
  PHOTO_READY = 1,
  PHOTO_DECODING = 2,
  PHOTO_FAILED = 3,
  PHOTO_SHOWN = 4,
  PHOTO_CAPTURE = 7,
};

struct photo_pipe {
  uint8_t used;
  uint8_t state;    // 0 idle, 7 play
  uint32_t object;  // the bit-stream object of the shown still, 0 none
  uint32_t shown;   // stills shown since the boot
  uint32_t valid;   // a picture is shown
  uint32_t bits_start, bits_end;
  plyr_photo_view_t view;
  uint32_t fade_start, fade_step, fade_frames;
  uint32_t status;
  int32_t vout_changes;
  uint32_t vout_deferred;
  uint16_t path[128];  // the shown file's name
} pipe;

uint32_t decoded_count()
{
  uint32_t n = iav_get_decoded_pic_number();
  return n == 0xffffffffu ? 0 : n;
}

// The picture's size from its frame header: false when there is none.
bool jpeg_size(const uint8_t *p, uint32_t n, uint32_t *w, uint32_t *h)
{
  uint32_t i = 2;
  while (i + 9 < n) {
    if (p[i] != 0xff) {
      i++;
      continue;
    }
    uint8_t m = p[i + 1];
    if (m == 0xff) {
      i++;
      continue;
    }
    uint32_t len = uint32_t(p[i + 2]) << 8 | p[i + 3];
    bool sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
    if (sof) {
      *h = uint32_t(p[i + 5]) << 8 | p[i + 6];
      *w = uint32_t(p[i + 7]) << 8 | p[i + 8];
      return *w && *h;
    }
    if (m == 0xd8 || (m >= 0xd0 && m <= 0xd7) || m == 0x01) {
      i += 2;
      continue;
    }
    i += 2 + len;
  }
  return false;
}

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
  pipe.valid = 0;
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

// The JPEG decode set-up with the cross-fade fields.
int send_setup()
{
  uint8_t setup[20] = {};
  put_le32(setup + 0, pipe.object);  // the object holding the bits
  put_le32(setup + 4, pipe.fade_start);
  put_le32(setup + 8, pipe.fade_step);
  put_le32(setup + 12, pipe.fade_frames);
  setup[16] = BACKGROUND_Y;
  setup[17] = BACKGROUND_CB;
  setup[18] = BACKGROUND_CR;
  return start_jpeg_decode_setup(setup);
}

// One decode of the kept bits (already_decoded: the DSP scales the picture
// it holds instead).
int decode(uint32_t rotation, uint32_t already_decoded)
{
  uint8_t dec[24] = {};
  put_le32(dec + 0, pipe.bits_start);
  put_le32(dec + 4, pipe.bits_end);  // exclusive
  dec[8] = uint8_t(rotation);
  put_le32(dec + 16, 1);  // pictures to decode
  dec[20] = uint8_t(already_decoded);
  return start_jpeg_decode(dec);
}

// The window of output 0 for the view, then its rescale request sent.
int rescale()
{
  display_dev_rec_t d{};
  (void)mw_disp_cmd_get_device(0, &d);
  plyr_photo_view_t &v = pipe.view;
  v.disp_w = d.act_w ? d.act_w : 320;
  v.disp_h = d.act_h ? d.act_h : 240;
  bool turned = v.rotation == 1 || v.rotation == 2;
  plyr_window_t w{};
  w.pic_aspect = 0xff;
  w.ratio_w = uint16_t(turned ? v.pic_h : v.pic_w);
  w.ratio_h = uint16_t(turned ? v.pic_w : v.pic_h);
  w.out_aspect = 0xff;
  w.out_w = uint16_t(v.disp_w & ~15u);
  w.out_h = uint16_t(v.disp_h & ~7u);
  (void)plyr_calc_window(&w, 0, 0, 0, nullptr);
  v.win_w = w.res_w;  // on the screen: the computation turns it
  v.win_h = w.res_h;
  v.step_factor = v.window_scale = 0x100;
  v.window_rounding = 1;
  v.halign = v.valign = 1;
  plyr_rescale_req_t q;
  plyr_photo_rescale(&v, &q);
  return set_rescale_postproc(&q);
}

// Zoom and pan (0xc000042f): the centre moved by the screen moves as the
// rotation turns them, the new zoom, the picture rescaled where it is.
int zoom_pan(uint32_t *b)
{
  if (b == nullptr)
    return -1;
  int32_t dx = int16_t(b[0] >> 16), dy = int16_t(b[0] & 0xffff);
  uint32_t zoom = b[1];
  (void)plyr_mpl_rel(b);
  if (!pipe.valid) {
    (void)dly_tsk(BUSY_WAIT_MS);
    return 0;
  }
  plyr_photo_pan(&pipe.view, dx, dy);
  pipe.view.zoom = zoom ? zoom : 100;
  if (rescale() < 0 || decode(pipe.view.rotation, 1) < 0)
    printk("plyr_photo_zoom(): the DSP refused the rescale");
  return 0;
}

// Rotation (0xc0000432): the picture decoded again, turned, in the window
// of its turned size. With a fade set only the code is kept.
int rotate(uint32_t param)
{
  if (!pipe.valid) {
    (void)dly_tsk(BUSY_WAIT_MS);
    return 0;
  }
  pipe.view.rotation = param >> 12 & 0xf;
  if (pipe.fade_frames)
    return 0;
  if (rescale() < 0 || decode(pipe.view.rotation, 0) < 0)
    printk("plyr_photo_rotate(): the DSP refused the decode");
  return 0;
}

// Fade (0xc0000430 {alpha start, ms}, 0xc0000431 off): the fields go to
// the DSP with the next set-up; {0, 0} also decodes the picture again.
int fade(uint32_t code, uint32_t *b)
{
  uint32_t alpha = 0, ms = 0;
  if (b) {
    alpha = b[0];
    ms = b[1];
    (void)plyr_mpl_rel(b);
  }
  bool off = code == PHOTO_FADE_OFF || (alpha == 0xffffffffu && ms == 0xffffffffu) || (alpha == 0 && ms == 0);
  if (off) {
    pipe.fade_start = pipe.fade_step = pipe.fade_frames = 0;
  } else {
    // The outputs' records carry no frame-rate code: the fade is timed in
    // frames of 29.97 Hz (code 0).
    plyr_photo_fade(alpha, ms, 0, &pipe.fade_frames, &pipe.fade_step);
    pipe.fade_start = alpha;
  }
  if (pipe.valid && pipe.object)
    (void)send_setup();
  if (code == PHOTO_FADE && alpha == 0 && ms == 0 && pipe.valid) {
    (void)rescale();
    (void)decode(pipe.view.rotation, 0);
  }
  return 0;
}

// The still decoded and shown: 0, or -1 with the reason printed.
int open_body(const uint16_t *path, int tries)
{
  if (pipe.state != 7 || path == nullptr) {
    printk("plyr_photo_open: the pipe is not in its play state");
    return -1;
  }
  release_object();
  uint32_t size = mw_get_file_size(path);
  if (size == 0 || size > PHOTO_MAX_BYTES) {
    printk("plyr_photo_open: file size %u cannot be shown", unsigned(size));
    return -1;
  }
  if (path != pipe.path) {
    size_t n = 0;
    for (; n + 1 < sizeof pipe.path / 2 && path[n]; n++)
      pipe.path[n] = path[n];
    pipe.path[n] = 0;
  }
  uint32_t room = (size + 0xffffu) & ~0xffffu;
  uint32_t id = iavobj_create(room, DESC_LEN);
  // After a still capture the buffer may still be held by the capture.
  for (int i = 1; id == 0 && i < tries; i++) {
    (void)dly_tsk(10);
    id = iavobj_create(room, DESC_LEN);
  }
  if (id == 0) {
    printk(tries > 1 ? "Cannot wait other module release iav buffer"
                     : "plyr_photo_open: no bit-stream object");
    return -1;
  }
  pipe.object = id;
  uint32_t base = iavobj_get_bits_base(id);
  int32_t len = read_file(path, reinterpret_cast<uint8_t *>(uintptr_t(base)), room);
  if (len < 0) {
    release_object();
    return -1;
  }
  pipe.valid = 0;
  pipe.view = plyr_photo_view_t{};
  (void)jpeg_size(reinterpret_cast<const uint8_t *>(uintptr_t(base)), uint32_t(len), &pipe.view.pic_w,
                  &pipe.view.pic_h);
  pipe.view.centre_x = int32_t(pipe.view.pic_w / 2);
  pipe.view.centre_y = int32_t(pipe.view.pic_h / 2);
  pipe.view.zoom = 100;
  pipe.bits_start = base;
  pipe.bits_end = base + uint32_t(len);
  // Counted by the DSP once the picture is shown: a picture that cannot be
  // decoded is not taken for the one already on the screen.
  uint32_t before = decoded_count();
  if (send_setup() < 0 || decode(0, 0) < 0) {
    printk("plyr_photo_open: the DSP refused the decode");
    release_object();
    return -1;
  }
  for (int i = 0; i < SHOW_WAIT_MS / 10; i++) {
    if (decoded_count() == before + 1 && iav_get_dec_state() == DEC_JPEGSTILL_STATE) {
      pipe.shown++;
      pipe.valid = pipe.view.pic_w != 0;
      return 0;
    }
    (void)dly_tsk(10);
  }
  // The object stays until the next open or the idle transit.
  printk("PLYR_PHOTO: Cannot wait photo decode...");
  return -1;
}

// An open: status 2 while the picture is read and decoded, then 4 and
// 0x40040008, or 3 and 0x40040009; the pipe takes the next open either way.
int open_still(const VXP_play_open_rec_t *o)
{
  pipe.status = PHOTO_DECODING;
  pipe.vout_deferred = 1;
  int rc = open_body(o ? o->path : nullptr, 1);
  pipe.status = rc == 0 ? PHOTO_SHOWN : PHOTO_FAILED;
  app_event(rc == 0 ? PHOTO_EVT_SHOWN : PHOTO_EVT_FAILED);
  return rc;
}

// The redraw after an output change: once the picture is shown again (or
// the pipe is ready), at most 2 s; a pipe whose open failed or that is in
// a still capture never gets there, so the redraw is then given up.
int vout_changed()
{
  if (pipe.object == 0)
    return -1;
  int i = 0;
  for (; i < REDRAW_WAIT_MS / 10 && pipe.status != PHOTO_SHOWN && pipe.status != PHOTO_READY; i++)
    (void)dly_tsk(10);
  if (pipe.status != PHOTO_SHOWN && pipe.status != PHOTO_READY) {
    printk("plyr_photo_vout_changed(): status %u for %d ms, no redraw", unsigned(pipe.status),
           REDRAW_WAIT_MS);
    return -1;
  }
  if (!pipe.valid)
    return 0;
  printk("PBMGR photo vout changed");
  pipe.status = PHOTO_DECODING;
  (void)send_setup();
  if (rescale() < 0 || decode(pipe.view.rotation, 1) < 0)
    printk("plyr_photo_vout_changed(): the DSP refused the redraw");
  pipe.status = PHOTO_SHOWN;
  return 0;
}

void vout_done()
{
  if (pipe.vout_changes > 0)
    pipe.vout_changes--;
  if (pipe.vout_changes == 0 && !pipe.vout_deferred && pipe.status != PHOTO_NONE &&
      pipe.status != PHOTO_READY)
    (void)vout_changed();
}

// A shown still keeps the DSP in its JPEG still state, in which it cannot
// change its mode: the decoder's stop with 0 takes it back to idle.
void leave_still()
{
  if (iav_get_dec_state() != DEC_JPEGSTILL_STATE)
    return;
  (void)stop_h264_decode(0);
  for (uint32_t ms = 0; ms < STILL_LEAVE_MS && iav_get_dec_state() != DEC_IDLE_STATE; ms += 10)
    (void)dly_tsk(10);
  if (iav_get_dec_state() != DEC_IDLE_STATE)
    printk("plyr_photo: the DSP did not leave the still in %u ms", unsigned(STILL_LEAVE_MS));
}

// 0xc0000220: the shown picture's buffer given up, so that the DSP pool is
// free for a capture from playback.
int capture_enter()
{
  if (pipe.status != PHOTO_SHOWN) {
    printk("plyr_photo_state_func(): No picture is decoded.");
    return -1;
  }
  release_object();
  (void)dly_tsk(10);
  pipe.status = PHOTO_CAPTURE;
  return 0;
}

// 0xc0000221: after the capture the picture is read and shown again (its
// buffer retried for 3 s while the capture still holds the memory).
int capture_leave()
{
  if (pipe.status != PHOTO_CAPTURE) {
    printk("plyr_photo_state_func(): Not in PBMGR_PHOTO_STILL_CAPTURE state.");
    return -1;
  }
  pipe.status = PHOTO_DECODING;
  int rc = open_body(pipe.path, CAPTURE_RETURN_TRIES);
  pipe.status = rc == 0 ? PHOTO_SHOWN : PHOTO_FAILED;
  return rc;
}

void transit(uint32_t code, uint32_t flags)
{
  if (code == MW_PLYR_TRANSIT_PLAY_PHOTO && pipe.state == 0) {
    if (mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(MW_RES_PHOTO_PLAYER), -1) == -1)
      printk("PLYR_STMGR: Resource not available!");
    (void)mw_resource_cmd(MW_RES_DSP_MODE, DECODE_MODE, 0);
    (void)plyr_wait_dsp_idle_once();
    pipe.state = 7;
    pipe.status = PHOTO_READY;
  } else if (code == MW_PLYR_TRANSIT_IDLE && pipe.state == 7) {
    release_object();
    leave_still();
    (void)plyr_reset_dsp_idle_once();
    (void)mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(MW_RES_PHOTO_PLAYER), 0);
    pipe.state = 0;
    pipe.status = PHOTO_NONE;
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
  case MW_PLYR_GET_PLAY_STATE: return int(pipe.status);
  case PHOTO_LAYER_BEGIN:
  case PHOTO_VOUT_BEGIN: pipe.vout_changes++; return 0;
  case PHOTO_CAPTURE_ENTER: return capture_enter();
  case PHOTO_CAPTURE_LEAVE: return capture_leave();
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
  switch (code) {
  case MW_PLYR_OPEN_STILL: return open_still(mw_cmd_ptr<const VXP_play_open_rec_t>(uint32_t(param)));
  case PHOTO_ZOOM: return zoom_pan(mw_cmd_ptr<uint32_t>(uint32_t(param)));
  case MW_PLYR_ROTATE: return rotate(uint32_t(param));
  case PHOTO_FADE:
  case PHOTO_FADE_OFF: return fade(code, mw_cmd_ptr<uint32_t>(uint32_t(param)));
  case PHOTO_VOUT_WAIT:
    (void)dly_tsk(200);
    pipe.vout_deferred = 0;
    (void)plyr_stmgr_post(PHOTO_VOUT_DONE, uint32_t(mw_impl_ids.plyr_photo), 0);
    return 0;
  case PHOTO_VOUT_DONE: vout_done(); return 0;
  case PHOTO_LAYER_DONE:
    pipe.vout_deferred = 0;
    vout_done();
    return 0;
  default: return 0;
  }
}

int type_demux(uint32_t, int32_t, int32_t) { return 0; }

}  // namespace

const mw_plyr_pipe_type_ops_t plyr_photo_ops = {type_init, type_zero,  type_zero, type_m1,   type_m1,
                                                type_func, type_spare, type_flow, type_demux};
