// Thumbnail pages: the requests of a page gathered slot by slot; once the
// last one came, each file's coded picture (a JPEG's EXIF thumbnail or main
// picture, a movie's stored thumbnail or a picture of it at a time) is read
// into the pipe's bit-stream buffer by the DeMux task, fitted into its cell
// of the display's layout and decoded there by one multi-scene request. A
// file that cannot be opened takes the open-fail image when one is set,
// and a force stop puts its image into every slot still to open. After an
// output change the page is drawn again from the kept pictures.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/dec/plyr_cavld.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_fmt.h"
#include "mw/plyr/plyr_thumb.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint8_t BACKGROUND_Y = 0x10, BACKGROUND_C = 0x80;
constexpr int PAGE_WAIT_POLLS = 5000;


void lock(plyr_thumb_rec_t *r) { (void)loc_mtx(r->hdr.mutex); }
void unlock(plyr_thumb_rec_t *r) { (void)unl_mtx(r->hdr.mutex); }

uint32_t latest_pts_step()
{
  uint32_t p = iav_get_latest_pts();
  return p == 0xffffffffu ? 0 : p >> 8;
}

void send_jpeg_setup(plyr_thumb_rec_t *r)
{
  uint8_t setup[20] = {};
  put_le32(setup + 0, r->obj);
  setup[16] = BACKGROUND_Y;
  setup[17] = BACKGROUND_C;
  setup[18] = BACKGROUND_C;
  (void)start_jpeg_decode_setup(setup);
}

void multi_setup(uint8_t save, uint8_t total, uint16_t w, uint16_t h)
{
  uint8_t s[8] = {};
  s[0] = save;
  s[1] = total;
  put_le16(s + 2, w);
  put_le16(s + 4, h);
  (void)set_multi_scene_setup(s);
}

// The output the page is drawn on: 0 when it is usable, else 1 (output 0's
// record kept when it still has a picture of its own); false when none.
bool choose_display(plyr_thumb_rec_t *r, display_dev_rec_t *d, const char *who)
{
  if (r->vout_on[0]) {
    (void)mw_disp_cmd_get_device(0, d);
    return true;
  }
  if (r->vout_on[1]) {
    (void)mw_disp_cmd_get_device(0, d);
    if (mw_display_cmd(MW_DISP_HAS_OUTPUT, 0, 0) == 0 || d->fmt_cur == 6)
      (void)mw_disp_cmd_get_device(1, d);
    return true;
  }
  printk("%s(): Vout_enable[0] %x, Vout_enable[1] %x, no Vout, no decode.", who, unsigned(r->vout_on[0]),
         unsigned(r->vout_on[1]));
  return false;
}

// Cell i of the display's layout; a layout of fewer cells than the page
// gets an even grid over the active area instead.
display_rect_t cell_of(const display_dev_rec_t &d, int32_t i, int32_t count)
{
  if (d.rect_count >= uint32_t(count) && i < DISPLAY_RECTS)
    return d.rect[i];
  int32_t cols = 1;
  while (cols * cols < count)
    cols++;
  int32_t rows = (count + cols - 1) / cols;
  uint16_t w = d.act_w ? d.act_w : 320, h = d.act_h ? d.act_h : 240;
  display_rect_t c;
  c.w = uint16_t((w / cols) & ~1);
  c.h = uint16_t((h / rows) & ~1);
  c.x = uint16_t((i % cols) * c.w);
  c.y = uint16_t((i / cols) * c.h);
  return c;
}

void count_step(plyr_thumb_rec_t *r)
{
  (void)plyr_wait_evt(PLYR_TOKEN_DEMUX);
  r->dmx.requests++;
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  (void)dly_tsk(17);
}

// Posts a DeMux request and waits for its answer.
void demux_call(plyr_thumb_rec_t *r, uint32_t code, uint32_t param)
{
  plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
  (void)plyr_dmgr_post(code, uint32_t(r->hdr.player_id), param);
  (void)plyr_wait_evt(PLYR_EVT_DEMUX_DONE);
}

uint32_t align32(uint32_t a) { return (a + 31u) & ~31u; }

// A JPEG or THM file's picture through the still record: false when it
// cannot be read.
bool image_open(plyr_thumb_rec_t *r, const uint16_t *name, uint32_t main_picture, plyr_thumb_src_t *src)
{
  auto p = static_cast<fmt_photo_rec_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_PHOTO, name));
  auto *b = p ? static_cast<uint32_t *>(mw_plyr_mpl_hdlr(8)) : nullptr;
  if (p == nullptr || b == nullptr) {
    printk("plyr_thumb_image_open(): Cannot open image");
    return false;
  }
  p->bits = r->obj;
  p->ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(r->obj)));
  p->ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(r->obj)) + 1);
  p->error = 0;
  count_step(r);
  src->addr = align32(iavobj_get_bits_wp(r->obj));
  b[0] = uint32_t(uintptr_t(p->head.file_name));
  b[1] = main_picture;
  demux_call(r, PT_DMX_STILL, uint32_t(uintptr_t(b)));
  (void)plyr_demux_sync(r->hdr.player_id);
  const exif_picture_t &pic = p->pic[main_picture ? EXIF_PIC_FULL : EXIF_PIC_THUMB];
  uint32_t end = iavobj_get_bits_wp(r->obj);
  if (p->error || end <= src->addr || pic.width == 0 || pic.height == 0) {
    printk("plyr_thumb_image_open(): Cannot open image");
    return false;
  }
  src->size = end - src->addr;
  src->h264 = 0;
  src->w = pic.width;
  src->h = pic.height;
  src->aspect = 0xff;
  return true;
}

// A movie's stored thumbnail, or its picture at the slot's time.
bool video_open(plyr_thumb_rec_t *r, const uint16_t *name, const uint16_t *list, int32_t time,
                uint32_t main_picture, bool always_frame, plyr_thumb_src_t *src)
{
  auto c = static_cast<ctx_format_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, name));
  if (c == nullptr) {
    printk("plyr_thumb_video_open(): Cannot open movie");
    return false;
  }
  if (!c->parsed)
    for (const fmt_ops_t *t : r->tables)
      if (t && t->func && mw_fmt_check_file_name(t->func, name) == 0) {
        (void)mw_fmt_parse_media_file(t, c, int32_t(r->stream_id), int32_t(r->stream_id));
        break;
      }
  // A companion file (THM) of the media-file layer comes first.
  bool stored_wanted = !always_frame && r->from_movie == 0 && main_picture == 0 && time <= 0;
  if (stored_wanted && dmf_vrtype_map[2] != DMF_ID_UNSET) {
    // The movie's name in, the companion's name out into its own buffer.
    uint16_t path[PLYR_THUMB_NAME] = {}, cor[PLYR_THUMB_NAME] = {};
    plyr_thumb_name_copy(path, name);
    int k = VXP_dmf_check_cor_file(2, 6, path, mw_cmd_arg(cor), int32_t(r->req.id + 0x400000u));
    if ((k & 0xffff) != 0xffff && cor[0] && !(cor[0] == name[0] && memcmp(cor, name, sizeof cor) == 0))
      return image_open(r, cor, 0, src);
  }
  bool stored = c->thumb_size != 0 && stored_wanted;
  auto *t = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(8));
  if (t == nullptr) {
    printk("plyr_thumb_video_open(): Cannot open movie");
    return false;
  }
  // All ones read the stored thumbnail; a movie without one and without
  // a time gives its first key picture.
  t[0] = stored || (always_frame && time < 0) ? 0xffffffffu : 0;
  t[1] = stored || (always_frame && time < 0) ? 0xffffffffu : time > 0 ? uint32_t(time) * 90u : 0;
  c->video_bits = r->obj;
  c->video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(r->obj)));
  c->video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(r->obj)) + 1);
  c->invalid = 0;
  count_step(r);
  src->addr = align32(iavobj_get_bits_wp(r->obj));
  r->dmx.word1 = r->req.word1;
  r->dmx.word2 = r->req.word2;
  demux_call(r, PT_DMX_TIME, uint32_t(uintptr_t(t)));
  // A picture at a time of a play list comes from the entry that holds it.
  demux_call(r, PT_DMX_MOVIE, uint32_t(uintptr_t(list && !stored && time > 0 ? list : name)));
  (void)plyr_demux_sync(r->hdr.player_id);
  uint32_t end = iavobj_get_bits_wp(r->obj);
  // A CAVLC picture is left written but not committed, for the codec
  // glue's entropy pass.
  bool cavlc = !c->invalid && c->valid && end <= src->addr && !stored && c->entropy_mode == 0 &&
               c->idr_header_size != 0;
  if (c->invalid || !c->valid || (end <= src->addr && !cavlc)) {
    printk("plyr_thumb_video_open(): Cannot open movie");
    return false;
  }
  if (cavlc) {
    int res = plyr_cavld_alloc();
    if (res == 0)
      res = plyr_cavld_setup(r->obj);
    if (res != 0) {
      printk("plyr_thumb_video_open(): the codec glue cannot take the CAVLC picture (%d)", res);
      plyr_cavld_free();
      return false;
    }
    r->glue_in_use = 1;
    src->cavlc = 1;
  }
  src->size = cavlc ? c->idr_header_size : end - src->addr;
  src->h264 = stored ? 0 : 1;
  src->w = stored ? c->thumb_w : c->width;
  src->h = stored ? c->thumb_h : c->height;
  if (src->w == 0 || src->h == 0) {
    src->w = c->width;
    src->h = c->height;
  }
  // A movie's picture is 4:3 or 16:9 as its demuxer found it.
  src->aspect = stored ? 0xff : c->aspect_x == 4 ? 1 : 2;
  return true;
}

// The scene of slot i fitted into its cell and sent.
void decode_slot(plyr_thumb_rec_t *r, const display_dev_rec_t &d, int32_t i, bool last)
{
  plyr_thumb_slot_t &s = r->slot[i];
  display_rect_t cell = cell_of(d, i, r->expected);
  plyr_window_t &w = s.win;
  w.mode = d.cfg.type;
  w.out_aspect = 0xff;
  w.out_w = cell.w;
  w.out_h = cell.h;
  uint32_t swap = w.mode == 0 && d.rot != 0 ? 1 : 0;
  if (s.orientation <= 4)
    (void)plyr_calc_window(&w, s.orientation << 12, swap, 0, nullptr);
  uint8_t q[128] = {};
  q[0] = uint8_t(r->expected);
  q[1] = uint8_t(i);
  q[2] = 1;
  q[3] = last ? 1 : 0;
  plyr_thumb_put_scene(q + 4, cell.x + w.res_x, cell.y + w.res_y, w.res_w, w.res_h, s.src_addr, s.src_size,
                       s.h264 ? PT_SRC_H264 : PT_SRC_JPEG, s.orientation, 0);
  q[124] = uint8_t(r->fast_mode);
  (void)start_multi_scene_decode(q);
}

void wait_page(uint32_t noted)
{
  for (int i = 0; i < PAGE_WAIT_POLLS; i++) {
    if (latest_pts_step() == noted + 1)
      return;
    (void)dly_tsk(1);
  }
  printk("PLYR_THUMB: Cannot wait thumb decode...");
}

// One slot's file read into the buffer: false when it cannot be opened.
bool read_slot(plyr_thumb_rec_t *r, int32_t i)
{
  plyr_thumb_slot_t &s = r->slot[i];
  s.has_src = 0;
  plyr_thumb_src_t src{};
  int rc = plyr_thumb_read(r, s.name, r->req.main_picture, s.time, 0, &src);
  if (rc == 0 && plyr_thumb_entropy_pass(r, &src) < 0)
    rc = -1;
  if (rc != 0)
    return rc > 0;
  s.src_addr = src.addr;
  s.src_size = src.size;
  s.h264 = src.h264;
  s.has_src = 1;
  s.win = plyr_window_t{};
  s.win.pic_aspect = src.aspect;
  s.win.ratio_w = uint16_t(src.w);
  s.win.ratio_h = uint16_t(src.h);
  return true;
}

}  // namespace

int plyr_thumb_read(plyr_thumb_rec_t *r, const uint16_t *name, uint32_t main_picture, int32_t time,
                    uint32_t always_frame, plyr_thumb_src_t *src)
{
  uint16_t first[PLYR_THUMB_NAME] = {};
  const uint16_t *list = nullptr;
  int32_t type = mw_fmt_get_media_type_by_ext(name);
  if (type == PT_MEDIA_LIST) {
    list = name;
    plyr_seg_list_first(list, first, PLYR_THUMB_NAME);
    name = first;
    type = mw_fmt_get_media_type_by_ext(name);
  }
  *src = plyr_thumb_src_t{};
  bool ok;
  switch (type) {
  case PT_MEDIA_JPEG:
  case PT_MEDIA_THM: ok = image_open(r, name, main_picture, src); break;
  case PT_MEDIA_MOV:
  case PT_MEDIA_MP4:
  case PT_MEDIA_AVI:
  case PT_MEDIA_TS:
  case PT_MEDIA_M2TS: ok = video_open(r, name, list, time, main_picture, always_frame != 0, src); break;
  default: return 1;  // no picture read: the cell stays background
  }
  return ok ? 0 : -1;
}

int plyr_thumb_entropy_pass(plyr_thumb_rec_t *r, plyr_thumb_src_t *src)
{
  if (!src->cavlc)
    return 0;
  src->cavlc = 0;
  // The converted form is written over the picture and may be longer.
  int32_t n = -1;
  if (iavobj_query_bits_space(r->obj) >= int32_t(CAVLD_OUT_SIZE + 32))
    n = plyr_cavld_convert(src->addr, src->size);
  else
    printk("plyr_thumb: no room for the CAVLC picture's converted form");
  if (n > 0) {
    uint32_t wp = iavobj_get_bits_wp(r->obj);
    uint32_t pad = src->addr >= wp ? src->addr - wp : 0;
    if (iavobj_update_bits_wp(r->obj, pad + uint32_t(n)) < 0 || fmt_demux_align_bits_fifo(r->obj, 32) < 0)
      n = -1;
  }
  plyr_cavld_end();
  if (n <= 0) {
    printk("plyr_thumb_video_open(): Cannot open movie");
    return -1;
  }
  src->size = uint32_t(n);
  return 0;
}

void plyr_thumb_glue_release(plyr_thumb_rec_t *r)
{
  if (!r->glue_in_use)
    return;
  plyr_cavld_clear();
  plyr_cavld_free();
  r->glue_in_use = 0;
}

int plyr_thumb_open(plyr_thumb_rec_t *r)
{
  if (r->received >= r->expected) {  // a new page
    r->expected = int32_t(r->req.count);
    r->received = 0;
    for (plyr_thumb_slot_t &s : r->slot)
      s.orientation = 0;
    plyr_thumb_page_setup(r, 0, 0, 0, 0);
    plyr_thumb_set_status(r, PT_OPENING);
  }
  plyr_thumb_slot_t &cur = r->slot[r->received];
  plyr_thumb_name_copy(cur.name, r->req.name);
  cur.orientation = r->req.orientation;
  cur.time = r->req.time;
  cur.has_src = 0;
  r->received++;
  if (r->received < r->expected)
    return 0;

  display_dev_rec_t d{};
  if (!choose_display(r, &d, "plyr_thumb_open")) {
    plyr_thumb_set_status(r, PT_DONE);
    plyr_thumb_app_event(PT_EVT_PAGE_DONE);
    return 0;
  }
  uint32_t noted = latest_pts_step();
  bool fail_shown = false;
  for (int32_t i = 0; i < r->expected; i++) {
    plyr_thumb_slot_t &s = r->slot[i];
    bool fail_image = false;
    lock(r);
    if (r->substitute == PT_SUB_FORCE_STOP && r->stop_image[0]) {
      plyr_thumb_name_copy(s.name, r->stop_image);
      s.orientation = 0;
    } else if (r->substitute == PT_SUB_OPEN_FAIL && r->fail_image[0]) {
      plyr_thumb_name_copy(s.name, r->fail_image);
      s.orientation = 0;
      r->substitute = PT_SUB_NONE;
      fail_shown = fail_image = true;
    }
    unlock(r);
    if (!read_slot(r, i)) {
      plyr_thumb_set_status(r, PT_OPEN_FAILED);
      lock(r);
      // An open-fail image that cannot be read itself ends the page: the
      // slot would be tried with it for ever.
      bool image = r->fail_image[0] != 0 && !fail_image;
      if (fail_image)
        printk("plyr_thumb_open: the open fail image cannot be read either");
      r->substitute = image ? PT_SUB_OPEN_FAIL : PT_SUB_NONE;
      unlock(r);
      if (!image) {
        plyr_thumb_glue_release(r);
        plyr_thumb_app_event(PT_EVT_OPEN_FAIL);
        return -1;
      }
      printk("plyr_thumb_open: detcet OPEN_FAIL");
      i--;  // the slot again, with the open-fail image
      continue;
    }
    bool last = i == r->expected - 1;
    if (s.has_src)
      decode_slot(r, d, i, last);
    else if (last) {
      // The last slot ends the page even without a picture of its own.
      uint8_t q[128] = {};
      q[0] = uint8_t(r->expected);
      q[1] = uint8_t(i);
      q[3] = 1;
      (void)start_multi_scene_decode(q);
    }
  }
  wait_page(noted);
  plyr_thumb_glue_release(r);
  plyr_thumb_set_status(r, PT_DONE);
  lock(r);
  r->substitute = PT_SUB_NONE;
  unlock(r);
  plyr_thumb_app_event(fail_shown ? PT_EVT_OPEN_FAIL : PT_EVT_PAGE_DONE);
  return 0;
}

int plyr_thumb_vout_changed(plyr_thumb_rec_t *r, uint32_t vout)
{
  printk("PBMGR multi-scene vout changed");
  uint32_t on_b[2] = {};
  for (uint32_t n = 0; n < 2; n++) {
    uint32_t a = mw_display_cmd(MW_DISP_HAS_OUTPUT, int32_t(n), 1) > 0;
    on_b[n] = mw_display_cmd(MW_DISP_GET_VOUT_STATE, int32_t(n), 1) > 0;
    r->vout_on[n] = uint16_t(a && on_b[n]);
    if (r->vout_on[n])
      (void)mw_display_cmd(MW_DISP_APPLY_SIZE, int32_t(n), 0);
  }
  if (vout < 2 && on_b[vout] && !r->vout_on[vout])
    return 0;  // switched on, not usable yet
  if (r->motion) {
    // The DSP's saved thumbnails are gone: the last round of the last job
    // is drawn again from the files.
    (void)loc_mtx(r->hdr.mutex);
    r->job_rd = r->job_wr;
    for (plyr_thumb_cache_t &c : r->cache)
      c.saved = 0;
    (void)unl_mtx(r->hdr.mutex);
    plyr_thumb_page_setup(r, 1, PLYR_THUMB_CACHE, 320, 240);
    (void)plyr_thumb_motion(r);
    return 0;
  }
  if (r->obj == 0)
    return -1;
  if (r->expected == 0 || r->received != r->expected)
    return 0;
  send_jpeg_setup(r);
  display_dev_rec_t d{};
  if (!choose_display(r, &d, "plyr_thumb_vout_changed"))
    return 0;
  (void)plyr_set_rgb2yuv(r->colour);
  uint32_t noted = latest_pts_step();
  int32_t last = -1;
  for (int32_t i = 0; i < r->expected; i++)
    if (r->slot[i].has_src)
      last = i;
  for (int32_t i = 0; i <= last; i++)
    if (r->slot[i].has_src)
      decode_slot(r, d, i, i == last);
  if (last >= 0)
    wait_page(noted);
  return 0;
}

int plyr_thumb_display(plyr_thumb_rec_t *r, display_dev_rec_t *d, const char *who)
{
  return choose_display(r, d, who) ? 1 : 0;
}

void plyr_thumb_page_setup(plyr_thumb_rec_t *r, uint8_t save, uint8_t total, uint16_t w, uint16_t h)
{
  multi_setup(save, total, w, h);
  send_jpeg_setup(r);
  (void)plyr_set_rgb2yuv(r->colour);
  (void)iavobj_flush(r->obj);
}

uint32_t plyr_thumb_pts_step(void) { return latest_pts_step(); }

void plyr_thumb_wait_pts(uint32_t noted) { wait_page(noted); }

void plyr_thumb_put_scene(uint8_t *s, int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t addr,
                          uint32_t size, uint32_t type, uint32_t rotation, uint32_t id)
{
  put_le16(s + 0, uint16_t(int16_t(x)));
  put_le16(s + 2, uint16_t(int16_t(y)));
  put_le16(s + 4, uint16_t(w));
  put_le16(s + 6, uint16_t(h));
  put_le32(s + 8, addr & 0x0fffffffu);  // the DSP's address
  put_le32(s + 12, size);
  s[16] = uint8_t(type);
  s[17] = uint8_t(rotation);
  s[18] = uint8_t(id);
  s[19] = 0;  // decode and draw
}
