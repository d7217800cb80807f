// The photo pipe: one instance that follows its transits (idle 0, play 7)
// and opens a still on a request {name, zoom | orientation << 12 |
// selector << 24, demux word, media argument}: the DeMux task reads the
// picture the selector names (main picture, second preview or EXIF
// thumbnail) through the registered EXIF demuxer into the pipe's
// bit-stream object, the pipe fits it into each enabled output and the DSP
// decodes and shows it. The picture stays on the display until the next
// still, a movie or the idle transit. A shown picture can be zoomed and
// panned (the DSP rescales the picture it holds), turned (decoded again
// with the rotation) and given a cross-fade for the next decode; the other
// play commands after an open only complete the caller's wait. With
// registered post-processing steps or the memory copy on, each decode is
// made with the display frozen: the steps change the rescaled picture, the
// copy is taken, and the frozen display then shows the changed picture.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "fio/slot/slot.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_fmt.h"
#include "mw/plyr/plyr_photo.h"
#include "mw/plyr/plyr_photo_view.h"
#include "mw/plyr/plyr_thumb_demux.h"
#include "mw/plyr/plyr_window.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t DESC_LEN = 0x400;
constexpr uint8_t BACKGROUND_Y = 0x10, BACKGROUND_CB = 0x80, BACKGROUND_CR = 0x80;
// The bit-stream object takes what the DSP pool has free, less the base,
// the fixed part and (reserve A) what stays free for others.
constexpr uint32_t RESERVE_FIXED = 0x400, RESERVE_A = 0xc0000, OBJECT_ALIGN = 0x2000;
constexpr int OPEN_WAIT_POLLS = 200;     // 10 ms apart
constexpr int DECODE_WAIT_POLLS = 5000;  // 1 ms apart
constexpr int FADE_WAIT_POLLS = 5000;    // 1 ms apart, beyond the fade's duration
constexpr uint32_t PHOTO_FORMATS = 5;
constexpr uint32_t PHOTO_DMX_OPEN = 0xc0000810u;  // DeMux: {name, selector} from the player pool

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
constexpr int CAPTURE_RETURN_TRIES = 300;  // 10 ms apart
constexpr int VOUT_RESET_POLLS = 3000;     // 1 ms apart
constexpr int VOUT_PTS_TRIES = 300;        // VDSP waits of 50 ms

// Freeze modes of the JPEG decoder's display.
enum : uint32_t { FREEZE_OFF = 0, FREEZE_HOLD = 1, FREEZE_SHOW_MEMORY = 3 };

// Picture selectors of an open request.
enum : uint32_t { SELECT_MAIN = 0, SELECT_PREVIEW = 1, SELECT_THUMB = 2 };

// Decode status.
enum : uint32_t {
  PHOTO_NONE = 0,
  PHOTO_READY = 1,
  PHOTO_DECODING = 2,
  PHOTO_FAILED = 3,
  PHOTO_SHOWN = 4,
  PHOTO_ZOOMING = 5,
  PHOTO_ROTATING = 6,
  PHOTO_CAPTURE = 7,
};

// The buffer parameters record (0xc000021c).
struct photo_buffers {
  uint32_t maximum;
  uint8_t reserve_a, pad[3];
  uint32_t base;
};

struct photo_pipe {
  uint8_t used;
  uint8_t state;    // 0 idle, 7 play
  uint32_t object;  // the bit-stream object of the shown still, 0 none
  uint32_t shown;   // stills shown since the boot
  uint32_t valid;   // a picture is shown
  uint32_t bits_start, bits_end;
  plyr_photo_view_t view;
  uint32_t fade_start, fade_step, fade_frames, fade_ms;
  uint32_t status;
  int32_t vout_changes;
  uint32_t vout_deferred;
  photo_buffers buf;
  uint16_t vout_on[2];
  plyr_window_t win[2];
  uint32_t fill, window_scale;
  // The request being handled.
  uint32_t selector, orientation, zoom, demux_word, media_arg;
  uint32_t formats[PHOTO_FORMATS];
  const fmt_ops_t *tables[PHOTO_FORMATS];
  uint32_t dmx_requests, dmx_acked;
  const void *exif;                // the shown still's exposure record, null when it has none
  uint16_t path[PLAY_NAME_CHARS];  // the shown file's name
  // Settings the application makes for every picture.
  uint32_t step_factor;
  uint8_t halign, valign, rounding;
  uint32_t colour_default;
  int32_t colour[12];
  // Post-processing steps, the memory copy and the display's freeze.
  const plyr_postproc_step_t *steps[PLYR_POSTPROC_SLOTS];
  uint32_t step_on[PLYR_POSTPROC_SLOTS];
  plyr_photo_copy_cfg_t copy_cfg;
  plyr_photo_copy_t copy;
  uint32_t freeze;
} pipe;

// The photo default of the colour matrix (1/1024) and its offsets.
const int32_t PHOTO_COLOUR[12] = {0x370, 0, 0, 0, 0x400, 0, 0, 0, 0x400, 0x10, 0x80, 0x80};

uint32_t decoded_count()
{
  uint32_t n = iav_get_decoded_pic_number();
  return n == 0xffffffffu ? 0 : n;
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

// The bit-stream object sized from the DSP pool's free memory: false when
// the pool has no more than the minimum.
bool create_object()
{
  uint32_t min = pipe.buf.base + RESERVE_FIXED + (pipe.buf.reserve_a ? RESERVE_A : 0);
  int32_t free_size = VXP_system_cmd(MW_SYS_MPL_CHK, MW_POOL_DSP, 0);
  uint32_t size = free_size > 0 ? uint32_t(free_size) : 0;
  if (size > pipe.buf.maximum)
    size = pipe.buf.maximum;
  if (size <= min)
    return false;
  pipe.object = iavobj_create((size - min) & ~(OBJECT_ALIGN - 1), DESC_LEN);
  return pipe.object != 0;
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

// Which outputs show the picture; an output newly enabled gets its size.
void read_vouts()
{
  for (uint32_t n = 0; n < 2; n++) {
    uint16_t on = mw_display_cmd(MW_DISP_GET_VOUT_STATE, int32_t(n), 1) > 0 ? 1 : 0;
    if (on && !pipe.vout_on[n])
      (void)mw_display_cmd(MW_DISP_APPLY_SIZE, int32_t(n), 0);
    pipe.vout_on[n] = on;
  }
}

// The open's set-up: the outputs, the decode set-up, the DSP's mode wait.
void setup()
{
  read_vouts();
  (void)send_setup();
  (void)VXP_system_cmd(MW_SYS_VDSP_WAIT_MODE, 1, 0);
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

// The decode asked after the counter read `before` has come: 0, or -1.
int wait_decode(uint32_t before)
{
  for (int i = 0; i < DECODE_WAIT_POLLS; i++) {
    if (decoded_count() == before + 1 && iav_get_dec_state() == DEC_JPEGSTILL_STATE)
      return 0;
    (void)dly_tsk(1);
  }
  printk("PLYR_PHOTO: Cannot wait photo decode...");
  return -1;
}

// A fade the DSP runs ends with the low byte of its latest time at 0.
void wait_fade_end()
{
  for (uint32_t i = 0; i < pipe.fade_ms + FADE_WAIT_POLLS; i++) {
    uint32_t pts = iav_get_latest_pts();
    if (pts == 0xffffffffu || (pts & 0xffu) == 0)
      return;
    (void)dly_tsk(1);
  }
  printk("PLYR_PHOTO: Cannot wait alpha zero...");
}

// A file of the drive the card manager gives the ROMFS slot: its pictures
// are stretched to the output's ratio.
bool on_romfs(const uint16_t *name)
{
  scardmgr_drive_info_t d{};
  if (name == nullptr || scardmgr_get_drive_info(SCARDMGR_SLOT_ROMFS, &d) != 0 || d.letter == 0)
    return false;
  auto upper = [](uint32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  return upper(name[0]) == upper(uint8_t(d.letter));
}

// The window of output n for the shown picture, as its display is now.
void new_window(uint32_t n, const display_dev_rec_t &d)
{
  plyr_window_t &w = pipe.win[n];
  bool turned = pipe.view.rotation == 1 || pipe.view.rotation == 2;
  w = plyr_window_t{};
  w.mode = d.cfg.type;
  w.pic_aspect = on_romfs(pipe.path) ? 0 : 0xff;
  w.ratio_w = uint16_t(turned ? pipe.view.pic_h : pipe.view.pic_w);
  w.ratio_h = uint16_t(turned ? pipe.view.pic_w : pipe.view.pic_h);
  w.out_aspect = 0xff;
  uint32_t dw = d.act_w ? d.act_w : 320, dh = d.act_h ? d.act_h : 240;
  w.out_w = uint16_t(dw & ~15u);
  w.out_h = uint16_t(dh & ~7u);
  uint32_t swap = w.mode == 0 && d.rot != 0 ? 1 : 0;
  (void)plyr_calc_window(&w, 0, swap, pipe.fill, &pipe.window_scale);
}

// The view of the shown picture on output n, as its display is now.
void view_on(uint32_t n, const display_dev_rec_t &d)
{
  plyr_photo_view_t &v = pipe.view;
  v.disp_w = d.act_w ? d.act_w : 320;
  v.disp_h = d.act_h ? d.act_h : 240;
  v.win_w = pipe.win[n].res_w;  // on the screen: the computation turns it
  v.win_h = pipe.win[n].res_h;
  v.window_scale = pipe.window_scale;
}

// The rescale request over the enabled outputs (their windows made anew
// when asked), sent once: output 0's window and zoom, the centre as the
// last output clamps it. False when no output is enabled.
bool rescale(bool windows)
{
  plyr_rescale_req_t q{};
  bool any = false;
  (void)plyr_set_rgb2yuv(pipe.colour);
  for (uint32_t n = 0; n < 2; n++) {
    if (!pipe.vout_on[n])
      continue;
    display_dev_rec_t d{};
    (void)mw_disp_cmd_get_device(int32_t(n), &d);
    if (windows || pipe.win[n].res_w == 0)
      new_window(n, d);
    view_on(n, d);
    plyr_rescale_req_t r;
    plyr_photo_rescale(&pipe.view, &r);
    if (!any)
      q = r;
    q.centre_x = r.centre_x;
    q.centre_y = r.centre_y;
    any = true;
  }
  if (any)
    (void)set_rescale_postproc(&q);
  return any;
}

void no_vout(const char *who)
{
  printk("%s(): Vout_enable[0] %x, Vout_enable[1] %x, no Vout, no decode.", who, unsigned(pipe.vout_on[0]),
         unsigned(pipe.vout_on[1]));
}

void set_freeze(uint32_t mode)
{
  (void)set_jpeg_decode_freeze(mode);
  pipe.freeze = mode;
}

bool any_step_on()
{
  for (uint32_t i = 0; i < PLYR_POSTPROC_SLOTS; i++)
    if (pipe.step_on[i] && pipe.steps[i])
      return true;
  return false;
}

// A decode (or with already_decoded a rescale) of the shown picture and
// the wait for it: 0, or -1.
int decode_wait(uint32_t already_decoded)
{
  uint32_t before = decoded_count();
  return decode(pipe.view.rotation, already_decoded) < 0 ? -1 : wait_decode(before);
}

// Output 0's copy of the shown picture. After a decode it is taken at zoom
// 100 (the picture redrawn for it and back); after a zoom only copy mode 1
// copies, at the zoom as it is.
void make_copy(bool zoomed)
{
  if (!pipe.vout_on[0] || (zoomed && pipe.copy_cfg.mode != 1))
    return;
  display_dev_rec_t d{};
  (void)mw_disp_cmd_get_device(0, &d);
  uint32_t dw = d.act_w ? d.act_w : 320, dh = d.act_h ? d.act_h : 240;
  uint32_t zoom = pipe.view.zoom;
  bool redraw = !zoomed && zoom != 100;
  if (redraw) {
    pipe.view.zoom = 100;
    (void)rescale(false);
    set_freeze(FREEZE_OFF);
    set_freeze(FREEZE_HOLD);
    (void)decode_wait(1);
  }
  (void)plyr_photo_mem_copy(&pipe.copy, &pipe.copy_cfg, dw, dh);
  if (redraw) {
    pipe.view.zoom = zoom;
    (void)rescale(false);
    set_freeze(FREEZE_OFF);
    set_freeze(FREEZE_HOLD);
    (void)decode_wait(1);
  }
}

// The decode of a redraw, the rescale requests sent. Without the memory
// copy and post-processing steps (or with a fade) the DSP shows what it
// decodes; otherwise the display is held while it decodes, the steps
// change the rescaled picture, the copy is taken, and the held display
// then shows the rescaled picture as the steps left it. 0, or -1 when the
// DSP never reported the decode.
int redraw(uint32_t already_decoded, bool zoomed)
{
  bool steps = any_step_on();
  if ((!pipe.copy_cfg.mode && !steps) || pipe.fade_frames) {
    // A display left held by a decode that never came is let go as well.
    if (pipe.freeze != FREEZE_OFF)
      set_freeze(FREEZE_OFF);
    return decode_wait(already_decoded);
  }
  if (pipe.freeze != FREEZE_OFF)
    set_freeze(FREEZE_OFF);
  set_freeze(FREEZE_HOLD);
  if (decode_wait(already_decoded) < 0)
    return -1;
  if (steps)
    (void)plyr_photo_postproc(pipe.steps, pipe.step_on, pipe.exif ? uint32_t(uintptr_t(pipe.exif)) : 0);
  if (pipe.copy_cfg.mode) {
    make_copy(zoomed);
    set_freeze(FREEZE_SHOW_MEMORY);
    app_event(PLYR_PHOTO_EVT_COPY);
  } else {
    set_freeze(FREEZE_SHOW_MEMORY);
  }
  return 0;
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
  if (pipe.status != PHOTO_SHOWN) {
    (void)dly_tsk(BUSY_WAIT_MS);
    return 0;
  }
  if (pipe.vout_changes > 0)
    setup();
  if (!pipe.valid)
    return 0;
  pipe.status = PHOTO_ZOOMING;
  wait_fade_end();
  plyr_photo_pan(&pipe.view, dx, dy);
  pipe.view.zoom = zoom ? zoom : 100;
  if (!rescale(false))
    no_vout("plyr_photo_zoom");
  else
    (void)redraw(1, true);
  pipe.status = PHOTO_SHOWN;
  return 0;
}

// Rotation (0xc0000432): the picture decoded again, turned, in the window
// of its turned size. With a fade set only the code is kept.
int rotate(uint32_t param)
{
  if (pipe.status != PHOTO_SHOWN) {
    (void)dly_tsk(BUSY_WAIT_MS);
    return 0;
  }
  if (pipe.vout_changes > 0)
    setup();
  if (!pipe.valid)
    return 0;
  pipe.view.rotation = param >> 12 & 0xf;
  if (pipe.fade_frames)
    return 0;
  pipe.status = PHOTO_ROTATING;
  if (!rescale(true))
    no_vout("plyr_photo_rotate");
  else
    (void)redraw(0, false);
  pipe.status = PHOTO_SHOWN;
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
    pipe.fade_start = pipe.fade_step = pipe.fade_frames = pipe.fade_ms = 0;
  } else {
    // The outputs' records carry no frame-rate code: the fade is timed in
    // frames of 29.97 Hz (code 0).
    plyr_photo_fade(alpha, ms, 0, &pipe.fade_frames, &pipe.fade_step);
    pipe.fade_start = alpha;
    pipe.fade_ms = ms;
  }
  if (pipe.status == PHOTO_SHOWN && pipe.vout_changes == 0 && pipe.object) {
    (void)plyr_stop_decode_wait_idle();
    (void)send_setup();
  }
  if (code == PHOTO_FADE && alpha == 0 && ms == 0 && pipe.valid) {
    pipe.status = PHOTO_DECODING;
    if (!pipe.vout_on[0] && !pipe.vout_on[1]) {
      no_vout("plyr_photo_redecode");
    } else {
      wait_fade_end();
      // The copy is made anew from the picture decoded again.
      plyr_photo_copy_release(&pipe.copy);
      if (rescale(true))
        (void)redraw(0, false);
    }
    pipe.status = PHOTO_SHOWN;
  }
  return 0;
}

// The size of the picture the selector names, as the record found it.
const exif_picture_t &selected(const fmt_photo_rec_t *r)
{
  if (pipe.selector == SELECT_THUMB)
    return r->pic[EXIF_PIC_THUMB];
  // Without a second preview the demuxer feeds the main picture.
  if (pipe.selector == SELECT_PREVIEW && r->screennail)
    return r->pic[EXIF_PIC_SCREEN];
  return r->pic[EXIF_PIC_FULL];
}

// The still of the name read into the object by the DeMux task: its record,
// or null when it cannot be read.
const fmt_photo_rec_t *demux_read(const uint16_t *name)
{
  auto r = static_cast<fmt_photo_rec_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_PHOTO, name));
  auto *b = r ? static_cast<uint32_t *>(mw_plyr_mpl_hdlr(8)) : nullptr;
  if (r == nullptr || b == nullptr) {
    printk("plyr_photo_open(): no record of the picture");
    return nullptr;
  }
  r->bits = pipe.object;
  r->ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(pipe.object)));
  r->ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(pipe.object)) + 1);
  r->error = 0;
  (void)plyr_wait_evt(PLYR_TOKEN_DEMUX);
  pipe.dmx_requests++;
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  b[0] = uint32_t(uintptr_t(r->head.file_name));
  b[1] = pipe.selector;
  plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
  (void)plyr_dmgr_post(PHOTO_DMX_OPEN, uint32_t(mw_impl_ids.plyr_photo), uint32_t(uintptr_t(b)));
  (void)plyr_wait_evt(PLYR_EVT_DEMUX_DONE);
  (void)plyr_demux_sync(mw_impl_ids.plyr_photo);
  return r->error ? nullptr : r;
}

// The still of the request decoded and shown on the enabled outputs: 0, or
// -1 with the reason printed. Status 4 and 0x40040008, or 3 and 0x40040009.
int photo_open(const uint16_t *name)
{
  // A previous decode first; a failed open (status 3) has ended too.
  int i = 0;
  for (; i < OPEN_WAIT_POLLS && pipe.status != PHOTO_SHOWN && pipe.status != PHOTO_READY &&
         pipe.status != PHOTO_FAILED;
       i++)
    (void)dly_tsk(10);
  if (i == OPEN_WAIT_POLLS) {
    printk("plyr_photo_open(): Can not wait decode complete");
    pipe.status = PHOTO_FAILED;
    app_event(PHOTO_EVT_FAILED);
    return -1;
  }
  pipe.valid = 0;
  pipe.status = PHOTO_DECODING;
  const fmt_photo_rec_t *r = nullptr;
  if (pipe.object == 0)
    printk("plyr_photo_open(): no bit-stream object");
  else if (iavobj_flush(pipe.object) == 0)
    r = demux_read(name);
  uint32_t end = pipe.object ? iavobj_get_bits_wp(pipe.object) : 0, base = 0;
  if (r) {
    base = iavobj_get_bits_base(pipe.object);
    const exif_picture_t &pic = selected(r);
    if (end <= base || pic.width == 0 || pic.height == 0)
      r = nullptr;
    else {
      pipe.view = plyr_photo_view_t{};
      pipe.view.pic_w = pic.width;
      pipe.view.pic_h = pic.height;
    }
  }
  if (r == nullptr) {
    printk("plyr_photo_open(): the picture cannot be read");
    pipe.status = PHOTO_FAILED;
    app_event(PHOTO_EVT_FAILED);
    return -1;
  }
  pipe.exif = r->info_present ? &r->info : nullptr;
  plyr_photo_view_t &v = pipe.view;
  v.centre_x = int32_t(v.pic_w / 2);
  v.centre_y = int32_t(v.pic_h / 2);
  v.zoom = pipe.zoom ? pipe.zoom : 100;
  v.rotation = pipe.orientation;
  v.step_factor = pipe.step_factor;
  v.window_rounding = pipe.rounding;
  v.halign = pipe.halign;
  v.valign = pipe.valign;
  if (name != pipe.path) {
    size_t n = 0;
    for (; n + 1 < PLAY_NAME_CHARS && name[n]; n++)
      pipe.path[n] = name[n];
    pipe.path[n] = 0;
  }
  pipe.bits_start = base;
  pipe.bits_end = end;
  read_vouts();
  if (!pipe.vout_on[0] && !pipe.vout_on[1]) {
    no_vout("plyr_photo_open");
    pipe.status = PHOTO_SHOWN;
    app_event(PHOTO_EVT_SHOWN);
    return 0;
  }
  wait_fade_end();
  (void)rescale(true);
  // Counted by the DSP once the picture is decoded: a picture that cannot
  // be decoded is not taken for the one already on the screen.
  if (redraw(0, false) < 0) {
    // Reported as the failure it is; the object stays for the next open.
    pipe.status = PHOTO_FAILED;
    app_event(PHOTO_EVT_FAILED);
    return -1;
  }
  pipe.shown++;
  pipe.valid = 1;
  pipe.status = PHOTO_SHOWN;
  app_event(PHOTO_EVT_SHOWN);
  return 0;
}

// The open request (0xc000042e): {name, zoom | orientation << 12 |
// selector << 24, demux word, media argument}, given back with the name
// block. The first picture after entering play takes the bit-stream object.
int open_request(uint32_t *blk)
{
  if (blk == nullptr)
    return -1;
  uint32_t w[4];
  memcpy(w, blk, sizeof w);
  (void)plyr_mpl_rel(blk);
  auto name = mw_cmd_ptr<uint16_t>(w[0]);
  pipe.demux_word = w[2];
  pipe.media_arg = w[3];
  int rc = -1;
  if (pipe.status == PHOTO_NONE || name == nullptr) {
    printk("plyr_photo_open: the pipe is not in its play state");
  } else {
    pipe.vout_deferred = 1;
    if (pipe.status == PHOTO_READY && pipe.object == 0) {
      (void)plyr_stop_decode_wait_idle();
      if (!create_object())
        printk("plyr_photo_open(): the DSP memory holds no bit-stream buffer");
      setup();
    } else if (pipe.vout_changes > 0) {
      setup();
    }
    pipe.zoom = w[1] & 0xfff;
    pipe.orientation = w[1] >> 12 & 0xf;
    pipe.selector = w[1] >> 24;
    rc = photo_open(name);
  }
  if (name)
    (void)plyr_mpl_rel(name);
  return rc;
}

// The redraw after an output change: once the picture is shown again (or
// the pipe is ready), at most 2 s; a pipe whose open failed or that is in
// a still capture never gets there, so the redraw is then given up.
int vout_changed(uint32_t vout)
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
  wait_fade_end();
  (void)send_setup();
  // An output shows the picture once it takes decoded pictures and its
  // video layer runs; one switched on that cannot take them yet is drawn
  // by a later change.
  bool not_yet = false;
  for (uint32_t n = 0; n < 2; n++) {
    bool a = mw_display_cmd(MW_DISP_HAS_OUTPUT, int32_t(n), 1) > 0;
    bool b = mw_display_cmd(MW_DISP_GET_VOUT_STATE, int32_t(n), 1) > 0;
    uint16_t on = a && b ? 1 : 0;
    if (on && !pipe.vout_on[n])
      (void)mw_display_cmd(MW_DISP_APPLY_SIZE, int32_t(n), 0);
    pipe.vout_on[n] = on;
    not_yet = not_yet || (n == vout && b && !a);
  }
  if (not_yet) {
    pipe.status = PHOTO_SHOWN;
    return 0;
  }
  // The copy is made anew for the output as it is now.
  plyr_photo_copy_release(&pipe.copy);
  if (!rescale(true))
    no_vout("plyr_photo_vout_changed");
  else if (redraw(1, false) < 0)
    printk("plyr_photo_vout_changed(): the DSP refused the redraw");
  // Until the DSP shows pictures again.
  int tries = 0;
  for (; tries < VOUT_PTS_TRIES && iav_get_latest_pts() == 0xffffffffu; tries++)
    (void)VXP_system_cmd(MW_SYS_VDSP_WAIT_MODE, 1, 50);
  if (tries == VOUT_PTS_TRIES)
    printk("PLYR_PHOTO: Cannot wait plyr_photo_vout_changed...");
  pipe.status = PHOTO_SHOWN;
  return 0;
}

void vout_done(uint32_t vout)
{
  if (pipe.vout_changes > 0)
    pipe.vout_changes--;
  if (pipe.vout_changes == 0 && !pipe.vout_deferred && pipe.status != PHOTO_NONE &&
      pipe.status != PHOTO_READY)
    (void)vout_changed(vout);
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
  // The capture takes the picture the frozen display holds in memory.
  if (pipe.freeze != FREEZE_SHOW_MEMORY) {
    printk("plyr_photo_state_func(): Not in freeze display mode.");
    return -1;
  }
  release_object();
  (void)dly_tsk(10);
  pipe.status = PHOTO_CAPTURE;
  return 0;
}

// 0xc0000221: after the capture the bit-stream object is taken again
// (retried for 3 s while the capture still holds the memory) and the kept
// picture read and shown anew.
int capture_leave()
{
  if (pipe.status != PHOTO_CAPTURE) {
    printk("plyr_photo_state_func(): Not in PBMGR_PHOTO_STILL_CAPTURE state.");
    return -1;
  }
  bool got = create_object();
  for (int i = 1; !got && i < CAPTURE_RETURN_TRIES; i++) {
    (void)dly_tsk(10);
    got = create_object();
  }
  if (!got) {
    printk("Cannot wait other module release iav buffer");
    return -1;
  }
  setup();
  pipe.status = PHOTO_SHOWN;
  return photo_open(pipe.path);
}

// 0xc0000222: the capture request of the shown picture.
int capture_request(plyr_photo_capture_req_t *q)
{
  if (q == nullptr)
    return -1;
  memset(q, 0, sizeof *q);
  q->flags = 1;
  q->main_w = uint16_t(pipe.view.pic_w);
  q->main_h = uint16_t(pipe.view.pic_h);
  q->thumb_w = 160;
  q->thumb_h = 120;
  uint32_t lines = 0, columns = 0;
  plyr_photo_capture_strips(pipe.view.pic_w, pipe.view.pic_h, &lines, &columns);
  q->strip_lines = uint16_t(lines);
  q->strip_columns = uint16_t(columns);
  q->strip_y = 0;
  q->strip_cb = q->strip_cr = 0x80;
  q->name = pipe.path;
  q->limit = 0x7fffffffu;
  q->exif = pipe.exif;
  return 0;
}

// The format tables of the registered ids, fetched on entering play.
void fetch_tables()
{
  for (uint32_t i = 0; i < PHOTO_FORMATS; i++)
    if (pipe.formats[i] != 0 && pipe.tables[i] == nullptr)
      (void)mw_fmt_get_table(int32_t(pipe.formats[i]), &pipe.tables[i]);
}

void transit(uint32_t code, uint32_t flags)
{
  if (code == MW_PLYR_TRANSIT_PLAY_PHOTO && pipe.state == 0) {
    if (mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(MW_RES_PHOTO_PLAYER), -1) == -1)
      printk("PLYR_STMGR: Resource not available!");
    (void)mw_resource_cmd(MW_RES_DSP_MODE, DECODE_MODE, 0);
    fetch_tables();
    (void)plyr_wait_dsp_idle_once();
    pipe.state = 7;
    pipe.status = PHOTO_READY;
  } else if (code == MW_PLYR_TRANSIT_IDLE && pipe.state == 7) {
    release_object();
    leave_still();
    plyr_photo_copy_release(&pipe.copy);
    // The next pipe finds a display that shows what the DSP decodes.
    if (pipe.freeze != FREEZE_OFF)
      set_freeze(FREEZE_OFF);
    for (const fmt_ops_t *&t : pipe.tables)
      t = nullptr;
    pipe.vout_on[0] = pipe.vout_on[1] = 0;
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
  pipe.buf = {0xffffffffu, 1, {}, 0x80000};
  pipe.window_scale = 0x100;
  pipe.step_factor = 0x100;
  pipe.halign = pipe.valign = pipe.rounding = 1;
  memcpy(pipe.colour, PHOTO_COLOUR, sizeof pipe.colour);
  pipe.copy_cfg.frame[0] = 1;
  pipe.copy_cfg.frame[1] = 0x0f;
  pipe.copy_cfg.frame[2] = 0x0b;
  // The display and photo tokens, and the DeMux token of its demultiplexer.
  (void)plyr_set_evt(0x41u | PLYR_TOKEN_DEMUX);
  return 0;
}

int type_zero(int32_t) { return 0; }
int type_m1(uint32_t, int32_t, int32_t) { return -1; }
int type_spare(int32_t) { return -1; }

// 0xc000021c: {maximum, reserve A, base}; a maximum not above the minimum
// is refused.
int set_buffers(const photo_buffers *b)
{
  if (b == nullptr)
    return -1;
  uint32_t min = b->base + RESERVE_FIXED + (b->reserve_a ? RESERVE_A : 0);
  if (b->maximum <= min) {
    printk("PLYR_PHOTO_FUNC: iav max sz %d is smaller than min sz %d Bytes", int(b->maximum), int(min));
    return -1;
  }
  pipe.buf = *b;
  return 0;
}

// 0xc0000219: the first free of the format slots; 1 stored, 0 all taken.
int register_format(uint32_t id)
{
  for (uint32_t &f : pipe.formats)
    if (f == 0) {
      f = id;
      return 1;
    }
  return 0;
}

// 0xc0000212: a post-processing step into the first free slot: its slot.
int register_step(const plyr_postproc_step_t *step)
{
  if (step == nullptr) {
    printk("mw_postproc_register: impl == NULL.");
    return -1;
  }
  for (uint32_t i = 0; i < PLYR_POSTPROC_SLOTS; i++)
    if (pipe.steps[i] == nullptr) {
      pipe.steps[i] = step;
      return int(i);
    }
  // A full table: no slot a caller could take for its own.
  printk("mw_postproc_register: no free slot.");
  return -1;
}

int enable_step(uint32_t slot, uint32_t on)
{
  if (slot >= PLYR_POSTPROC_SLOTS)
    return -1;
  pipe.step_on[slot] = on;
  return 0;
}

// 0xc0000202: the pan moves clamped for each output that shows the
// picture (both when both or none do); the reduced-move bits ORed.
int pan_check(int32_t *m)
{
  if (m == nullptr)
    return -1;
  if (pipe.status != PHOTO_SHOWN) {
    printk("PLYR_PHOTO: player is not is JPEG decode state");
    return -1;
  }
  bool both = pipe.vout_on[0] == pipe.vout_on[1];
  uint32_t bits = 0;
  for (uint32_t n = 0; n < 2; n++) {
    if (!both && !pipe.vout_on[n])
      continue;
    display_dev_rec_t d{};
    (void)mw_disp_cmd_get_device(int32_t(n), &d);
    view_on(n, d);
    bits |= plyr_photo_pan_check(&pipe.view, &m[0], &m[1]);
  }
  return int(bits);
}

int wait_vout_reset()
{
  for (int i = 0; i < VOUT_RESET_POLLS && pipe.vout_changes != 0; i++)
    (void)dly_tsk(1);
  if (pipe.vout_changes != 0)
    printk("plyr_photo_pbmgr_wait_vout_reset(): Cannot wait vout reset.");
  return 0;
}

int set_colour(const int32_t *w)
{
  if (w == nullptr)
    return -1;
  if (w[0])
    memcpy(pipe.colour, PHOTO_COLOUR, sizeof pipe.colour);
  else
    memcpy(pipe.colour, w + 1, sizeof pipe.colour);
  pipe.colour_default = 0;
  return 0;
}

// H.264 decoding stopped for an output change. A shown still is not H.264
// decoding: the stop would take the DSP out of its still state and lose
// the picture the redraw after the change scales again.
void stop_h264_for_change()
{
  if (iav_get_dec_state() != DEC_JPEGSTILL_STATE)
    (void)stop_h264_decode(0);
}

int type_func(uint32_t cmd, int32_t arg, int32_t)
{
  uint32_t v = uint32_t(arg);
  switch (cmd) {
  case MW_PLYR_SET_BUFFERS: return set_buffers(mw_cmd_ptr<const photo_buffers>(v));
  case MW_PLYR_REGISTER_FORMAT: return register_format(v);
  case PLYR_PHOTO_SET_FILL: pipe.fill = v & 0xffu; return 0;
  case MW_PLYR_GET_PIPE_STATE: return pipe.state;
  case MW_PLYR_GET_PLAY_STATE: return int(pipe.status);
  case PLYR_PHOTO_WAIT_VOUT_RESET: return wait_vout_reset();
  case PLYR_PHOTO_PAN_CHECK: return pan_check(mw_cmd_ptr<int32_t>(v));
  case PLYR_PHOTO_SET_STEP_FACTOR: pipe.step_factor = v; return 0;
  case PLYR_PHOTO_SET_COPY_MODE: pipe.copy_cfg.mode = v; return 0;
  case PLYR_PHOTO_SET_COPY_PLACE: pipe.copy_cfg.place = v; return 0;
  case PLYR_PHOTO_GET_COPY_GEOMETRY: {
    auto *g = mw_cmd_ptr<plyr_photo_copy_geom_t>(v);
    if (g == nullptr)
      return -1;
    *g = pipe.copy.geom;
    return 0;
  }
  case PLYR_PHOTO_REGISTER_STEP: return register_step(mw_cmd_ptr<const plyr_postproc_step_t>(v));
  case PLYR_PHOTO_ENABLE_STEP: return enable_step(v, 1);
  case PLYR_PHOTO_DISABLE_STEP: return enable_step(v, 0);
  case PLYR_PHOTO_SET_COLOUR: return set_colour(mw_cmd_ptr<const int32_t>(v));
  case PLYR_PHOTO_SET_FRAME:
    for (uint32_t i = 0; i < 4; i++)
      pipe.copy_cfg.frame[i] = uint8_t(v >> (24 - 8 * i));
    return 0;
  case PLYR_PHOTO_SET_ALIGN:
    pipe.valign = uint8_t(1 - (v >> 5 & 1) + (v >> 4 & 1));
    pipe.halign = uint8_t(1 - (v >> 1 & 1) + (v & 1));
    return 0;
  case PLYR_PHOTO_SET_ROUNDING: pipe.rounding = uint8_t(v < 2 ? v : 0); return 0;
  case MW_PLYR_GET_MAKERNOTE:
    return plyr_makernote_func(arg, int(PHOTO_FORMATS), pipe.formats, int32_t(pipe.media_arg));
  case MW_PLYR_FIND_FORMAT: return plyr_find_format_func(arg, int(PHOTO_FORMATS), pipe.formats);
  // A display-layer change begins: counted under the display token (the
  // caller holds none); a video-output change: the display listener holds
  // it. Either stops H.264 decoding until the redraw.
  case PHOTO_LAYER_BEGIN:
    (void)plyr_wait_evt(PLYR_TOKEN_DISPLAY);
    pipe.vout_changes++;
    stop_h264_for_change();
    (void)plyr_set_evt(PLYR_TOKEN_DISPLAY);
    return 0;
  case PHOTO_VOUT_BEGIN:
    pipe.vout_changes++;
    stop_h264_for_change();
    return 0;
  case PLYR_PHOTO_CAPTURE_ENTER: return capture_enter();
  case PLYR_PHOTO_CAPTURE_LEAVE: return capture_leave();
  case PLYR_PHOTO_CAPTURE_REQUEST: return capture_request(mw_cmd_ptr<plyr_photo_capture_req_t>(v));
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
  case MW_PLYR_OPEN_STILL: return open_request(mw_cmd_ptr<uint32_t>(uint32_t(param)));
  case PHOTO_ZOOM: return zoom_pan(mw_cmd_ptr<uint32_t>(uint32_t(param)));
  case MW_PLYR_ROTATE: return rotate(uint32_t(param));
  case MW_PLYR_PHOTO_STOP:
    // The shown picture given up: the next open takes the buffer anew.
    if (pipe.status != PHOTO_NONE && pipe.status != PHOTO_READY) {
      (void)plyr_stop_decode_wait_idle();
      release_object();
      (void)dly_tsk(10);
      plyr_photo_copy_release(&pipe.copy);
      if (pipe.freeze != FREEZE_OFF)
        set_freeze(FREEZE_OFF);
      pipe.path[0] = 0;
      pipe.status = PHOTO_READY;
    }
    return 0;
  case PHOTO_FADE:
  case PHOTO_FADE_OFF: return fade(code, mw_cmd_ptr<uint32_t>(uint32_t(param)));
  case PHOTO_VOUT_WAIT:
    (void)dly_tsk(200);
    pipe.vout_deferred = 0;
    (void)plyr_stmgr_post(PHOTO_VOUT_DONE, uint32_t(mw_impl_ids.plyr_photo), 0);
    return 0;
  case PHOTO_VOUT_DONE: vout_done(uint32_t(param)); return 0;
  case PHOTO_LAYER_DONE:
    pipe.vout_deferred = 0;
    vout_done(uint32_t(param));
    return 0;
  default: return 0;
  }
}

// The DeMux task's side: the sync and the read of a still's picture.
int type_demux(uint32_t code, int32_t param, int32_t)
{
  (void)plyr_wait_evt(PLYR_TOKEN_DEMUX);
  if (code == PT_DMX_SYNC) {
    pipe.dmx_acked = pipe.dmx_requests;
    (void)plyr_set_evt(PLYR_EVT_DEMUX_DONE);
  } else if (code == PHOTO_DMX_OPEN) {
    auto b = mw_cmd_ptr<uint32_t>(uint32_t(param));
    if (b) {
      const uint16_t *name = mw_cmd_ptr<const uint16_t>(b[0]);
      uint32_t sel = b[1];
      (void)plyr_mpl_rel(b);
      uint32_t mode = sel == SELECT_PREVIEW ? EXIFDEMUX_FEED_SCREEN
                      : sel == SELECT_THUMB ? EXIFDEMUX_FEED_THUMB
                                            : EXIFDEMUX_FEED_FULL;
      plyr_demux_read_still(pipe.tables, int(PHOTO_FORMATS), name, mode, "plyr_photo_demux_handler");
    }
    (void)plyr_set_evt(PLYR_EVT_DEMUX_DONE);
  }
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  return 0;
}

}  // namespace

const mw_plyr_pipe_type_ops_t plyr_photo_ops = {type_init, type_zero,  type_zero, type_m1,   type_m1,
                                                type_func, type_spare, type_flow, type_demux};
