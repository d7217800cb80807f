// The player's codec glue for CAVLC movies: buffers, the in-place
// conversion of thumbnail pictures, and the video's prefeed and feed step.
#include "iav/dec/plyr_cavld.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/iav_pts_log.h"
#include "iav/obj/iavobj.h"

namespace {

plyr_cavld_glue_t glue;
// The feed task's context outlives every clear of the glue: the task is
// made once, at the video pipe's first init.
cavld_task_ctx_t *helper;

uint8_t *ptr(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }
uint32_t addr(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

template <typename T>
bool take(T *&p, uint32_t size)
{
  if (p)
    return true;
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, size, &blk) != E_OK || !blk)
    return false;
  p = static_cast<T *>(blk);
  return true;
}

template <typename T>
void give(T *&p)
{
  if (p)
    (void)rel_mpl(HEAP_MPL_ID, p);
  p = nullptr;
}

// The buffers every use takes: 0, or 1 (output), 2 (linear), 3 (work).
int take_common()
{
  cavld_ctx_t *c = cavld_ctx();
  if (!take(c->out_buf, CAVLD_OUT_SIZE))
    return 1;
  if (!take(c->linear_buf, CAVLD_LINEAR_SIZE))
    return 2;
  if (!take(c->work_mem, CAVLD_WORK_SIZE))
    return 3;
  return 0;
}

void give_common()
{
  cavld_ctx_t *c = cavld_ctx();
  give(c->out_buf);
  give(c->linear_buf);
  give(c->work_mem);
}

// A new decode: the library's work memory cleared and its state reset.
void start_decode()
{
  cavld_ctx_t *c = cavld_ctx();
  memset(c->work_mem, 0, CAVLD_WORK_SIZE);
  cavld_init();
  cavld_get_version();
}

// Points the library at the picture [first, last] of the coded ring; a
// picture that wraps round the ring's end is copied into the linear buffer
// first. False (printed) when a wrapped picture does not fit it.
bool linearise(uint8_t *first, uint8_t *last)
{
  cavld_ctx_t *c = cavld_ctx();
  c->out_pos = c->out_buf;
  if (last >= first) {
    c->read_pos = c->pic_start = first;
    c->pic_last = last;
    return true;
  }
  uint32_t head = uint32_t(c->bits_limit - first) + 1, tail = uint32_t(last - c->bits_base) + 1;
  if (head + tail > CAVLD_LINEAR_SIZE) {
    printk("plyr_cavld: a wrapped picture of %u bytes does not fit the %u-byte linear buffer: decode error, "
           "skipped",
           unsigned(head + tail), unsigned(CAVLD_LINEAR_SIZE));
    glue.ring_refusals++;
    return false;
  }
  memcpy(c->linear_buf, first, head);
  memcpy(c->linear_buf + head, c->bits_base, tail);
  c->read_pos = c->pic_start = c->linear_buf;
  c->pic_last = c->linear_buf + head + tail - 1;
  return true;
}

// Runs the library on [first, last]: false when the picture is refused.
bool transcode(uint8_t *first, uint8_t *last)
{
  if (!linearise(first, last) || cavld_decode_slice() < 0) {
    glue.refused++;
    return false;
  }
  return true;
}

// The library's output to the output ring from copy_back_pos on, each
// word's bytes most significant first, wrapping at ring_limit.
void copy_out()
{
  cavld_ctx_t *c = cavld_ctx();
  c->out_size = uint32_t(c->out_pos - c->out_buf) * 4;
  uint8_t *dst = c->copy_back_pos;
  for (const uint32_t *w = c->out_buf; w < c->out_pos; ++w) {
    if (dst > c->ring_limit)
      dst = c->ring_base;
    put_be32(dst, *w);
    dst += 4;
  }
  c->copy_back_end = dst - 1;
}

// Frees the input ring up to the picture's last byte.
void consume_to(uint32_t last)
{
  uint32_t in = glue.in_obj;
  uint32_t len = uint32_t(iavobj_get_bits_len(in));
  if (len == 0)
    return;
  uint32_t base = iavobj_get_bits_base(in);
  uint32_t next = iavobj_get_bits_rp(in);
  uint32_t n = ((last - base + 1) % len + len - (next - base)) % len;
  if (n > 0)
    (void)iavobj_dsp_update_bits_rp(in, n);
}

// Converts the PTS log's current picture into the glue's object at its
// write position: true when a picture was written (the log entry is not
// consumed here).
bool convert_current(uint32_t *pts, uint32_t *last_in)
{
  const iav_pts_log_entry_t *e = iav_pts_log_cur();
  cavld_ctx_t *c = cavld_ctx();
  *last_in = e->word[3];
  *pts = e->word[4];
  if (!transcode(ptr(e->word[2]), ptr(e->word[3])))
    return false;
  uint32_t out = uint32_t(glue.obj);
  c->copy_back_pos = ptr(iavobj_get_bits_wp(out));
  copy_out();
  if (c->out_size)
    (void)iavobj_update_bits_wp(out, c->out_size);
  glue.converted++;
  return true;
}

bool is_i_slice(uint32_t slice_type) { return slice_type % 5 == 2; }

}  // namespace

plyr_cavld_glue_t *plyr_cavld_glue(void) { return &glue; }

void plyr_cavld_clear(void)
{
  cavld_ctx_t *c = cavld_ctx();
  uint8_t *work = c->work_mem, *linear = c->linear_buf;
  uint32_t *out = c->out_buf;
  uint8_t *side = glue.side_buf;
  memset(&glue, 0, sizeof glue);
  memset(c, 0, sizeof *c);
  // The buffers held stay held: only their owner gives them back.
  c->work_mem = work;
  c->linear_buf = linear;
  c->out_buf = out;
  glue.side_buf = side;
  glue.helper = helper;
  glue.obj = -1;
}

int plyr_cavld_alloc(void) { return take_common(); }

void plyr_cavld_free(void) { give_common(); }

int plyr_cavld_setup(uint32_t object)
{
  cavld_ctx_t *c = cavld_ctx();
  if (!c->work_mem || !c->out_buf || !c->linear_buf || iavobj_get_bits_len(object) <= 0)
    return -1;
  c->bits_base = c->ring_base = ptr(iavobj_get_bits_base(object));
  c->bits_limit = c->ring_limit = ptr(iavobj_get_bits_limit(object));
  start_decode();
  return 0;
}

int32_t plyr_cavld_convert(uint32_t address, uint32_t size)
{
  cavld_ctx_t *c = cavld_ctx();
  if (size == 0 || !c->bits_base)
    return -1;
  uint32_t base = addr(c->bits_base), len = addr(c->bits_limit) - base + 1;
  if (address < base || address - base >= len || size > len)
    return -1;
  uint32_t last = base + (address - base + size - 1) % len;
  if (!transcode(ptr(address), ptr(last)))
    return -1;
  c->copy_back_pos = ptr(address);
  copy_out();
  return int32_t(c->out_size);
}

void plyr_cavld_end(void) { cavld_close(); }

int plyr_cavld_video_init(void)
{
  printk("========== cavlc decode init ===========");
  plyr_cavld_clear();
  if (!helper) {
    cavld_task_ctx_t *h = nullptr;
    if (!take(h, sizeof *h)) {
      printk("plyr_cavld: no memory for the feed task's context");
      return -1;
    }
    if (cavld_task_init(h, HEAP_MPL_ID) < 0) {
      give(h);
      return -1;
    }
    helper = h;
  }
  glue.helper = helper;
  return 0;
}

int32_t plyr_cavld_video_object(uint32_t size)
{
  if (glue.obj_created)
    return glue.obj;
  size &= ~31u;
  uint32_t id = size ? iavobj_create(size, 0) : 0;
  if (!id) {
    printk("plyr_cavld: cannot create the %u-byte output object", unsigned(size));
    return -1;
  }
  glue.obj_created = 1;
  glue.obj_size = size;
  glue.obj = int32_t(id);
  cavld_ctx_t *c = cavld_ctx();
  c->ring_base = ptr(iavobj_get_bits_base(id));
  c->ring_limit = ptr(iavobj_get_bits_limit(id));
  return glue.obj;
}

int plyr_cavld_video_alloc(void)
{
  int res = take_common();
  if (res)
    return res;
  return take(glue.side_buf, PLYR_CAVLD_SIDE_SIZE) ? 0 : 4;
}

int plyr_cavld_video_setup(uint32_t object)
{
  cavld_ctx_t *c = cavld_ctx();
  if (!c->work_mem || !c->out_buf || !c->linear_buf || !glue.side_buf || !glue.obj_created ||
      iavobj_get_bits_len(object) <= 0)
    return -1;
  glue.in_obj = object;
  memset(glue.side_buf, 0, PLYR_CAVLD_SIDE_SIZE);
  iav_pts_log_reset();
  c->bits_base = ptr(iavobj_get_bits_base(object));
  c->bits_limit = ptr(iavobj_get_bits_limit(object));
  start_decode();
  return 0;
}

void plyr_cavld_video_free(void)
{
  if (glue.obj_created) {
    if (iav_slot_obj(IAV_SLOT_VDEC2) == uint32_t(glue.obj))
      (void)iav_set_stream_obj(IAV_SLOT_VDEC2, 0);
    (void)iavobj_delete(uint32_t(glue.obj));
    glue.obj_created = 0;
    glue.obj = -1;
    cavld_ctx()->ring_base = cavld_ctx()->ring_limit = nullptr;
  }
  give_common();
  give(glue.side_buf);
  glue.in_obj = 0;
}

int plyr_cavld_task_start(void) { return glue.helper ? glue.helper->start(glue.helper) : -1; }

int plyr_cavld_task_stop(void) { return glue.helper ? glue.helper->stop(glue.helper) : -1; }

int plyr_cavld_prefeed(plyr_cavld_range_t *range)
{
  uint32_t count = 0, i_pics = 0, last_in = 0;
  bool any = false;
  uint32_t out = uint32_t(glue.obj);
  while (count < PLYR_CAVLD_PREFEED_MAX && count < range->count && i_pics < PLYR_CAVLD_PREFEED_I &&
         iav_pts_log_mark() > 0 && iavobj_query_bits_space(out) >= int32_t(CAVLD_OUT_SIZE)) {
    uint32_t pts = 0;
    bool ok = convert_current(&pts, &last_in);
    any = true;
    iav_pts_log_put();
    if (!ok)
      continue;
    count++;
    if (is_i_slice(cavld_ctx()->slice_type))
      i_pics++;
  }
  if (any)
    consume_to(last_in);
  range->out_start = iavobj_get_bits_base(out);
  range->out_end = iavobj_get_bits_wp(out);
  if (range->out_end == range->out_start && count)
    range->out_end = iavobj_get_bits_limit(out) + 1;
  range->count = count;
  return 0;
}

void plyr_cavld_set_skip(uint32_t speed)
{
  static constexpr struct {
    uint32_t speed, period;
  } PERIODS[] = {{2, 8}, {4, 4}, {8, 2}};
  glue.skip_mode = 0;
  glue.skip_counter = 0;
  glue.skip_period = 0;
  for (const auto &p : PERIODS)
    if (p.speed == speed) {
      glue.skip_mode = 1;
      glue.skip_counter = -1;
      glue.skip_period = p.period;
    }
}

void plyr_cavld_video_end(void) { cavld_close(); }

void plyr_dsp_h264_feed(void)
{
  if (glue.skip_mode) {
    glue.skip_counter++;
    if (glue.skip_counter != 0 && uint32_t(glue.skip_counter) < glue.skip_period)
      return;
    glue.skip_counter = 0;
  }
  glue.steps++;
  if (!glue.obj_created || iav_pts_log_mark() == 0)
    return;
  if (iavobj_query_bits_space(uint32_t(glue.obj)) < int32_t(PLYR_CAVLD_FEED_ROOM))
    return;
  uint32_t pts = 0, last_in = 0;
  if (convert_current(&pts, &last_in)) {
    const cavld_ctx_t *c = cavld_ctx();
    (void)dsp_cmd_h264_bits_fifo_update(addr(c->copy_back_pos), addr(c->copy_back_end) + 1, pts);
  }
  consume_to(last_in);
  iav_pts_log_put();
}
