// The ISO base-media muxer core: descriptor and parameters, open, and the
// process step that moves frames from the bit-stream objects into the file.
#include "mw/fmt/iso/fmt_isomux.h"

#include <stdio.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"
#include "platform/kernel/itron.h"

// Sets up ISO movie recordings: it keeps format-wide defaults in one descriptor, hands out
// instances from a fixed pool, and opens a file with its index laid out for the expected duration.
// fmt_isomux_init must come first, as it creates the mutex and the pool that setting and opening
// rely on. Defaults set without a handle reach a file when it is opened; a few can also be changed
// on an open file through its handle. Open turns the stream's rates and the card's free space into
// a frame limit and index regions, and undoes its steps through open_fail.
isomux_desc_t isomux_desc = {
    0, ISOMUX_MAX_INST, 0, 0, 0, 0, nullptr, {1, 1}, 0, 0, 0, 1, 0, 256, 0, 0, 3, 1, 0, 0, 90000, 0, {}};

// Index, flags, parent, container, base size; enabled by default as listed.
#define ISO_TAG_ROWS(mov)                                                                             \
  {                                                                                                   \
    {1, 3, 0xff, 0, 92, 0}, {1, 2, 0xff, 0, 36, 0}, {mov, 2, 0xff, 0, 68, 0}, {1, 3, 0xff, 1, 8, 0},  \
        {1, 3, 3, 0, 32, 0}, {1, 1, 3, 0, 46, 0}, {1, 3, 3, 1, 8, 0}, {1, 3, 6, 0, 20, 0},            \
        {mov, 0, 6, 0, 46, 0}, {1, 3, 6, 0, 36, 0}, {1, 3, 6, 1, 8, 0}, {1, 3, 10, 1, 102, 0},        \
        {mov, 2, 11, 0, 16, 0}, {mov, 2, 11, 0, 40, 0}, {1, 3, 11, 0, 19, 0}, {mov, 2, 11, 0, 20, 0}, \
        {1, 3, 10, 0, 16, 0}, {1, 3, 10, 0, 16, 0}, {1, 3, 10, 0, 28, 0}, {1, 3, 10, 0, 20, 0},       \
        {1, 3, 10, 0, 16, 0}, {1, 3, 10, 0, 16, 0},                                                   \
    {                                                                                                 \
      1, 2, 10, 0, 12, 0                                                                              \
    }                                                                                                 \
  }
// Both tables come from the same rows, so they agree in order, flags and parents; only rows 2, 8,
// 12, 13 and 15 start enabled here and disabled in the mp4 table. A parent is the row index of an
// earlier container, so inserting a row shifts those numbers too.
isomux_tag_t isomux_mov_tags[ISOMUX_TAGS] = ISO_TAG_ROWS(1);
isomux_tag_t isomux_mp4_tags[ISOMUX_TAGS] = ISO_TAG_ROWS(0);

namespace {

const char *const KIND_NAME[5] = {"", "msmp4mux", "movmux", "mp4mux", "3gpmux"};
// Indexed by kind, with entry 0 as a filler. The bits do not follow the kind numbers: kind 2 has
// bit 4 and kind 3 has bit 2, so a shift by the kind cannot replace the table.
const uint32_t KIND_BIT[5] = {0, 1, 4, 2, 8};

// Null both for a null handle and for a handle without an open file; fmt_isomux_set tells the two
// apart by testing the handle itself.
ctx_fmt_isomux_t *inst_of(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  return fh ? static_cast<ctx_fmt_isomux_t *>(fh->instance) : nullptr;
}

// Rounds down to a multiple of 2048. Callers add 0x800 first, so a region still holds its full
// length: 5000 + 2048 = 7048 becomes 6144, not 4096.
uint32_t rd2k(uint64_t x) { return uint32_t(x) & ~2047u; }

// Box index of a {track, index} request, or -1.
int tag_index(uint32_t value)
{
  // The value is the address of two words; the first must be 'v' and the second a row of the tag
  // tables.
  auto req = reinterpret_cast<const uint32_t *>(uintptr_t(value));
  if (req == nullptr || req[0] != 'v' || req[1] >= ISOMUX_TAGS)
    return -1;
  return int(req[1]);
}

int switch_tag(uint32_t value, bool on)
{
  int i = tag_index(value);
  if (i < 0)
    return -1;
  // Flag bit 0 marks a mandatory box. A request for one returns -1 even when it asks to enable it:
  // flags 3 are refused, flags 2 can be switched.
  if (isomux_mov_tags[i].flags & 1) {
    printk(on ? "isomux: Tag %u is mandatory for mov header, enabled already."
              : "isomux: Tag %u is mandatory for mov header, cannot be disabled.",
           unsigned(i));
    return -1;
  }
  isomux_mov_tags[i].enabled = on;
  if (isomux_mp4_tags[i].flags & 1) {
    printk(on ? "isomux: Tag %u is mandatory for mp4 header, enabled already."
              : "isomux: Tag %u is mandatory for mp4 header, cannot be disabled.",
           unsigned(i));
    return -1;
  }
  isomux_mp4_tags[i].enabled = on;
  return 0;
}

// The three boxes are switched as a group, so a table never gets just one of them from this call.
void switch_aperture(isomux_tag_t *t, bool on)
{
  t[ISO_TAG_TAPT].enabled = t[ISO_TAG_PASP].enabled = t[ISO_TAG_CLAP].enabled = on;
}

int add_udta(uint32_t value)
{
  auto req = reinterpret_cast<const uint32_t *>(uintptr_t(value));
  if (req == nullptr)
    return -1;
  // The request is three words: type, size and the address of the data.
  uint32_t type = req[0], size = req[1];
  auto data = reinterpret_cast<const uint8_t *>(uintptr_t(req[2]));
  for (isomux_udta_item_t &it : isomux_desc.udta) {
    if (it.in_use) {
      if (it.type == type)
        return 0;
      continue;
    }
    // The reserve holds the user-data box's header, the items and a free
    // box that fills the rest: the items must fill it exactly or leave room
    // for the free box's own header.
    uint32_t total = isomux_desc.udta_total + size + 8;
    uint32_t reserve = isomux_desc.udta_reserve;
    // The first test also keeps a huge size from wrapping the total. With an empty list and a
    // reserve of 256, size 240 fits exactly (248 + 8), size 232 leaves just the free box's header
    // (240 + 16), and size 236 is refused because the 4 bytes left cannot hold that header.
    if (size > reserve || total + 8 > reserve || (total + 8 != reserve && total + 16 > reserve)) {
      printk("fmt_isomux_set(): Total udta size cannot exceed %d bytes", int(reserve));
      return -1;
    }
    // Stays null for an item without data or with size 0, which remove_udta checks before
    // releasing. Otherwise the item owns a heap copy, so the caller's buffer need not outlive the
    // call.
    uint8_t *copy = nullptr;
    if (data && size) {
      void *block = nullptr;
      if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, size) != 0) {
        printk("fmt_isomux_get_mpl() cannot get mpl");
        printk("fmt_isomux_set(): cannot get mpl, run out of memory?");
        return -1;
      }
      copy = static_cast<uint8_t *>(block);
      memcpy(copy, data, size);
    }
    // The slot and the total change only after the allocation has succeeded, so a failed request
    // leaves the list as it was.
    it = {1, type, size, copy};
    isomux_desc.udta_total = total;
    return 0;
  }
  return 0;
}

int remove_udta(uint32_t type)
{
  for (isomux_udta_item_t &it : isomux_desc.udta) {
    if (it.in_use && it.type == type) {
      if (it.data)
        (void)mw_mpl_rel(MW_POOL_HEAP, it.data);
      // Takes back what add_udta counted, the data plus 8 bytes of item header; clearing the slot
      // then frees it for another item.
      isomux_desc.udta_total -= it.size + 8;
      it = {};
      return 0;
    }
  }
  return -1;
}

}  // namespace

// Only MOV has its own table; the other kinds share the mp4 one, so a switch for one of them shows
// in the others.
isomux_tag_t *isomux_tags_of(int kind) { return kind == ISOMUX_MOV ? isomux_mov_tags : isomux_mp4_tags; }

// Length of a video frame in 90 kHz ticks: a time scale of 30000 with a frame tick of 1001 gives
// 3003. A zero time scale gives 0 instead of a division by zero.
double isomux_vdelta(const ctx_format_t *c)
{
  return c->time_scale ? 90000.0 * c->frame_tick / c->time_scale : 0.0;
}

// Length of an audio frame in 90 kHz ticks: 1024 samples at 48000 Hz give 1920. Without audio or a
// rate it is 1.0, so it is not zero.
double isomux_adelta(const ctx_format_t *c)
{
  return c->audio_type && c->audio_rate ? 90000.0 * c->audio_spf / c->audio_rate : 1.0;
}

// Returns 0 when no slot is active or the size query fails, so callers must handle 0. Slots map to
// drive letters: slot 0 is 'A'.
uint32_t isomux_cluster_size(void)
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot < 0)
    return 0;
  int32_t c = VXP_system_cmd(MW_SYS_GET_CLUSTER_SIZE, 'A' + slot, 0);
  return c > 0 ? uint32_t(c) : 0;
}

int fmt_isomux_init(int kind)
{
  if (kind < 1 || kind > 4) {
    printk("ISOMUX: Unknown type, return -1.");
    return -1;
  }
  // Later calls only register a further kind; the mutex and the pool are shared. Registering the
  // same kind twice is an error.
  if (isomux_desc.inited) {
    if (isomux_desc.kinds & KIND_BIT[kind]) {
      printk("VEXA %s was inited before", KIND_NAME[kind]);
      return -1;
    }
    isomux_desc.kinds |= KIND_BIT[kind];
    return 0;
  }
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("VEXA Isomux can't create mutex");
    return -1;
  }
  void *block = nullptr;
  uint32_t size = uint32_t(isomux_desc.max_instances) * ISOMUX_INST_SIZE;
  if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, size) != 0) {
    printk("FMT_ISO: allocate context fail");
    (void)del_mtx(m);
    return -1;
  }
  // A zeroed record is a free one, since isomux_take_instance looks at in_use.
  memset(block, 0, size);
  isomux_desc.mutex = int16_t(m);
  isomux_desc.instances = static_cast<ctx_fmt_isomux_t *>(block);
  isomux_desc.kinds |= KIND_BIT[kind];
  memset(isomux_desc.udta, 0, sizeof isomux_desc.udta);
  isomux_desc.udta_total = 0;
  // Set last: set and open test this flag before they touch the mutex or the pool, so both must
  // already exist.
  isomux_desc.inited = 1;
  return 0;
}

// With a handle, only the cut, aperture and tail settings are accepted; the rest are format-wide
// and need a null handle. A handle without an instance is refused instead of falling back to the
// defaults.
int fmt_isomux_set(void *h, uint32_t id, uint32_t value)
{
  if (!isomux_desc.inited)
    return -1;
  mtx_guard g(isomux_desc.mutex);
  ctx_fmt_isomux_t *in = inst_of(h);
  if (h && in == nullptr)
    return -1;
  switch (id) {
  // The conditional picks the field to write, the instance's or the default. A new default does
  // not touch instances already taken, which hold their own copy.
  case MW_FMT_SET_CUT_TO_GOP: (in ? in->cut_to_gop : isomux_desc.cut_to_gop) = uint8_t(value); return 0;
  case MW_FMT_SET_ISO_APERTURE_BOXES:
    if (in) {
      // The handle only selects the table by kind; the table is not part of the instance, so the
      // switch also reaches other files that use it.
      switch_aperture(isomux_tags_of(in->kind), value != 0);
    } else {
      switch_aperture(isomux_mov_tags, value != 0);
      switch_aperture(isomux_mp4_tags, value != 0);
    }
    return 0;
  case MW_FMT_SET_TAIL_CUT: (in ? in->tail_cut : isomux_desc.tail_cut) = uint16_t(value); return 0;
  default: break;
  }
  if (in)
    return -1;
  switch (id) {
  case MW_FMT_SET_ISO_UDTA_INFO_PARAM: return add_udta(value);
  case MW_FMT_SET_ISO_UDTA_REMOVE: return remove_udta(value);
  case MW_FMT_SET_ISO_MAKER_BOX:
    // Two bytes packed in one value: 0x00020001 sets maker_ver to 2 and maker_extra to 1.
    isomux_desc.maker_ver = uint8_t(value >> 16);
    isomux_desc.maker_extra = uint8_t(value);
    return 0;
  // Only the low 16 bits count. With items totalling 100, a reserve of 108 fits exactly and 116 or
  // more leaves room for a free box, while 109 to 115 are refused.
  case MW_FMT_SET_ISO_UDTA_RESERVE:
    // The reserve holds the items and, when they leave room, a free box.
    if (uint32_t(uint16_t(value)) != isomux_desc.udta_total + 8 &&
        uint32_t(uint16_t(value)) < isomux_desc.udta_total + 16)
      return -1;
    isomux_desc.udta_reserve = uint16_t(value);
    return 0;
  case MW_FMT_SET_PANORAMA:
    isomux_desc.pano_flag = uint8_t(value >> 16);
    isomux_desc.pano_value = uint8_t(value);
    return 0;
  case MW_FMT_SET_THUMB_RESERVE: isomux_desc.thumb_reserve = value; return 0;
  case MW_FMT_SET_ISO_SAMPLE_PADDING: isomux_desc.pad_flags = uint8_t(value); return 0;
  case MW_FMT_SET_ISO_TAG_DISABLE: return switch_tag(value, false);
  case MW_FMT_SET_ISO_EXTRA_TRACK_STYLE: isomux_desc.extra_style = uint8_t(value); return 0;
  case MW_FMT_SET_ISO_MOVIE_TIME_SCALE:
    if (value == 0)
      return -1;
    isomux_desc.movie_time_scale = value;
    return 0;
  case MW_FMT_SET_ISO_TAG_ENABLE: return switch_tag(value, true);
  default: return -1;
  }
}

int fmt_isomux_get(void *, uint32_t, uint32_t *) { return -1; }

// Takes a free instance and copies the format-wide parameters into it.
ctx_fmt_isomux_t *isomux_take_instance(int kind)
{
  // The search and the marking happen under one lock, so two opens cannot take the same record.
  mtx_guard g(isomux_desc.mutex);
  for (int i = 0; i < isomux_desc.max_instances; i++) {
    ctx_fmt_isomux_t *in = &isomux_desc.instances[i];
    if (in->in_use)
      continue;
    memset(in, 0, sizeof *in);
    in->slot = uint16_t(i);
    in->in_use = 1;
    in->kind = uint8_t(kind);
    in->cut_to_gop = isomux_desc.cut_to_gop;
    in->unused_byte = isomux_desc.unused[0];
    in->pad_flags = isomux_desc.pad_flags;
    in->maker_ver = isomux_desc.maker_ver;
    in->maker_extra = isomux_desc.maker_extra;
    // maker_ver decides first: when it is set the size is 128, whatever maker_extra holds.
    in->maker_size = in->maker_ver ? 128 : in->maker_extra ? 40 : 36;
    in->udta_reserve = isomux_desc.udta_reserve;
    in->tail_cut = isomux_desc.tail_cut;
    in->extra_style = isomux_desc.extra_style;
    return in;
  }
  printk("VEXA isomux has too many instances");
  return nullptr;
}

void isomux_give_back(ctx_fmt_isomux_t *in)
{
  mtx_guard g(isomux_desc.mutex);
  // Clearing the record also clears in_use, which is what frees it. Anything the instance owns
  // must be released before this, as the ownership flag is lost here.
  memset(in, 0, sizeof *in);
}

namespace {

void release_index_buf(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  // A buffer that the context brought along stays with its owner; only one allocated by
  // isomux_open_index_and_clock is released, and its pointer is cleared so that the next open
  // allocates anew.
  if (in->own_index_buf && c->index_buf) {
    (void)mw_mpl_rel(MW_POOL_HEAP, c->index_buf);
    c->index_buf = nullptr;
  }
  in->own_index_buf = 0;
}

}  // namespace

int isomux_open_index_and_clock(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  if (c->index_buf == nullptr) {
    void *block = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, ISOMUX_INDEX_BUF_SIZE) != 0) {
      printk("FMT_ISO: allocate context fail");
      return -1;
    }
    c->index_buf = block;
    in->own_index_buf = 1;
  }
  // Also clears a buffer supplied by the context, which must therefore hold at least
  // ISOMUX_INDEX_BUF_SIZE bytes.
  memset(c->index_buf, 0, ISOMUX_INDEX_BUF_SIZE);
  rtc_time_t now{};
  (void)__rtc_get_time(&now);
  snprintf(c->date, sizeof c->date, "%.4d-%.2d-%.2d", int(now.year), int(now.month + 1), int(now.day));
  // ISO media times count seconds from 1904; the constant is the 24107 days from then to 1970, in
  // seconds.
  in->ctime = in->mtime = uint32_t(rtc_tm_to_seconds(&now) + 2082844800u);
  return 0;
}

// The failure path of open after the instance was taken.
static int open_fail(ctx_fmt_isomux_t *in, ctx_format_t *c, bool index_open, int rc)
{
  // The order matters: release_index_buf reads own_index_buf, which isomux_give_back wipes. The
  // stream file is not closed here, so a caller that has opened it closes it first.
  if (index_open)
    fmt_mux_close_index(c);
  release_index_buf(in, c);
  isomux_give_back(in);
  return rc;
}

int fmt_isomux_open(fmt_handle_t *h, int kind)
{
  if (h == nullptr || h->context == nullptr || !isomux_desc.inited)
    return -1;
  ctx_format_t *c = h->context;
  ctx_fmt_isomux_t *in = isomux_take_instance(kind);
  if (in == nullptr)
    return -1;
  (void)fmt_mux_reset_context(c);
  if (c->movie_time_scale == 0)
    c->movie_time_scale = isomux_desc.movie_time_scale;
  c->thumb_reserve = isomux_desc.thumb_reserve;
  if (c->rate_factor == 0.0)
    c->rate_factor = 1.0;
  if (c->audio_type == 0)
    c->audio_spf = 1;
  // With gop_m at 1 the start offset computed below comes out as 0.
  if (c->gop_m == 0)
    c->gop_m = 1;
  uint32_t t0 = 0, t1 = 0;
  SYSTIM st{};
  (void)get_tim(&st);
  t0 = st.ltime;
  double vdelta = isomux_vdelta(c), adelta = isomux_adelta(c);
  c->video_frame_dur = vdelta;
  c->audio_frame_dur = adelta;
  if (isomux_open_index_and_clock(in, c) != 0)
    return open_fail(in, c, false, -1);

  if (c->time_scale == 0 || c->frame_tick == 0) {
    printk("ISOMUX: max_vcfno=%d", 0);
    return open_fail(in, c, false, -1);
  }
  uint32_t w = c->scan_type > 1 ? 2 : 1;
  // The frame tick scaled by the rate factor; at least 1, because it divides below.
  auto T = uint32_t(double(c->frame_tick) / c->rate_factor);
  if (T == 0)
    T = 1;
  // Rounded to whole frames a second: (30000 + 500) / 1001 gives 30.
  uint32_t fps = (c->time_scale + c->frame_tick / 2) / T;
  uint32_t afps = c->audio_type ? (c->audio_rate + c->audio_spf / 2) / c->audio_spf : 0;
  uint32_t gop = uint32_t(c->gop_n) * c->idr_interval;
  // Sync entries to allow for each second: 30 frames a second with a key frame every 15 give 30 /
  // 15 + 1 = 3. A zero or longer interval counts as 1, which also avoids dividing by zero.
  uint32_t S = (c->idr_interval == 0 || gop == 0 || gop > fps) ? 1 : fps / gop + 1;
  // Must precede the loop, which fills an array of exactly this many entries.
  if (c->extra_count > FMT_EXTRA_TRACK_MAX) {
    printk("fmt_isomux_process(): INDEX_BUFFER is not big enough!!!");
    return open_fail(in, c, false, -1);
  }
  uint32_t ne = c->extra_count;
  uint32_t e[FMT_EXTRA_TRACK_MAX] = {};
  uint32_t esum = 0;
  for (uint32_t i = 0; i < ne; i++) {
    uint32_t d = c->extra[i].sample_duration ? c->extra[i].sample_duration : 90000;
    // Samples a second, rounded up: a duration of 3003 gives 30. A missing duration was taken as
    // 90000, one sample a second.
    e[i] = (d + 89999) / d;
    esum += e[i];
  }

  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  int32_t free_kb = slot < 0 ? 0 : VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0);
  if (slot < 0 || free_kb <= 0) {
    printk("No card?");
    return open_fail(in, c, false, -1);
  }
  uint32_t D = fmt_mux_duration_estimate(c, uint32_t(free_kb), "fmt_isomux_open");
  // Index bytes for one second: 4 for each size, offset and sync entry, and 8 * w for each frame's
  // ctts space. It must match the region lengths laid out below.
  uint32_t B = 4 * (fps * (2 * w + 2) + 2 * afps + S + 2 * esum);
  uint32_t R = D * B + 4096 * ne + 0x3800;
  auto max_frames = uint32_t(double(D) * c->time_scale / T);
  if (max_frames < 1) {
    printk("ISOMUX: max_vcfno=%d", int(max_frames));
    return open_fail(in, c, false, -1);
  }
  c->max_video_frames = max_frames;

  if (c->index_ops == nullptr || c->index_handle == nullptr) {
    printk("ISOMUX: Index buffer too small: %d", 0);
    return open_fail(in, c, false, -1);
  }
  int32_t G = c->index_ops->open(c->index_handle, c->index_name, int32_t(R));
  // The bound is the fixed part of R, 0x3800 plus 4096 for each extra track. A grant at or below
  // it would make the unsigned subtraction for D2 wrap. The index counts as open from here on, so
  // failures close it.
  if (G <= int32_t((7 + 2 * ne) * 2048)) {
    printk("ISOMUX: Index buffer too small: %d", int(G));
    return open_fail(in, c, true, -1);
  }
  // The inverse of R: how many whole seconds the granted size can hold, which may be fewer than
  // were asked for.
  uint32_t D2 = (uint32_t(G) - 4096 * ne - 0x3800) / B;
  if (D2 < 5) {
    printk("ISOMUX: Duration too small: %d", int(D2));
    return open_fail(in, c, true, -1);
  }
  static const uint16_t MODE_W[] = {'w', 0};
  if (c->stream_ops == nullptr || c->stream_ops->open(c->stream, c->file_name, MODE_W) < 0) {
    char name[129];
    printk("fmt_isomux_open() cannot open file %s", mw_wcs_to_str(name, c->file_name));
    return open_fail(in, c, true, -1);
  }
  printk("fmt_isomux_open(): sizeof p_movie %d, sizeof ctx_fmt_isomux_t %d", int(sizeof(ctx_format_t)),
         int(sizeof(ctx_fmt_isomux_t)));

  uint32_t A = 4 * D2 * afps + 0x800;
  uint32_t V = 4 * D2 * fps + 0x800;
  in->region[ISO_R_AUDIO_SIZE] = ISOMUX_IDX_REGIONS;
  // Regions lie back to back, each starting where the one before has its full length. 600 seconds
  // at 47 audio frames need 112800 bytes; adding 0x800 and rounding down gives 114688.
  in->region[ISO_R_AUDIO_OFF] = rd2k(uint64_t(ISOMUX_IDX_REGIONS) + A);
  in->region[ISO_R_VIDEO_SIZE] = rd2k(uint64_t(in->region[ISO_R_AUDIO_OFF]) + A);
  in->region[ISO_R_VIDEO_OFF] = rd2k(uint64_t(in->region[ISO_R_VIDEO_SIZE]) + V);
  in->region[ISO_R_SYNC] = rd2k(uint64_t(in->region[ISO_R_VIDEO_OFF]) + V);
  in->region[ISO_R_CTTS] = rd2k(uint64_t(in->region[ISO_R_SYNC]) + 4ull * D2 * S + 0x800);
  uint32_t end = rd2k(uint64_t(in->region[ISO_R_CTTS]) + 8ull * D2 * fps * w + 0x800);
  for (uint32_t i = 0; i < ne; i++) {
    in->extra_region[0][i] = end;
    in->extra_region[1][i] = rd2k(uint64_t(end) + 4ull * D2 * e[i] + 0x800);
    end = rd2k(uint64_t(in->extra_region[1][i]) + 4ull * D2 * e[i] + 0x800);
  }
  // The layout ended short of the size asked for, so the frame limit is recomputed from D2 with 5
  // seconds held back: 605 seconds at 30000/1001 allow 17982 frames. A D2 of exactly 5 leaves none
  // and fails.
  if (end < R) {
    R = end;
    max_frames = D2 > 5 ? uint32_t(double(D2 - 5) * c->time_scale / T) : 0;
    if (max_frames < 1) {
      printk("ISOMUX: max_vcfno=%d", int(max_frames));
      (void)c->stream_ops->close(c->stream);
      return open_fail(in, c, true, -1);
    }
    c->max_video_frames = max_frames;
  }
  // Shifting by 13 turns bits into kilobytes, so this is five times the bit rate's kilobytes plus
  // the index size in kilobytes.
  c->reserve = 5 * (c->video_bitrate[1] >> 13) + R / 1024;
  if (c->duration_limit) {
    // The duration limit can only lower the frame count; 0 means no limit.
    auto cap = uint32_t(double(c->duration_limit) * c->time_scale / T);
    if (cap < c->max_video_frames)
      c->max_video_frames = cap;
  }
  // Writing starts at the beginning of each region, so this copy must follow the final layout.
  memcpy(in->wpos, in->region, sizeof in->wpos);
  memcpy(in->extra_wpos, in->extra_region, sizeof in->extra_wpos);
  c->msmp4_mark = 0;
  (void)get_tim(&st);
  t1 = st.ltime;
  printk(
      "ISO muxer[%d] takes %d ms to open the index file (size=%d duration=%d) %d %d storage_freespace= %d vdelta %f",
      int(c->muxer_number), int(t1 - t0), int(G), int(D2), int(fps), int(afps), int(free_kb), vdelta);

  // The copy buffer belongs to the recording: its first file takes it.
  if (fmt_mux_take_copy_buf(c) != 0) {
    (void)c->stream_ops->close(c->stream);
    return open_fail(in, c, true, -1);
  }
  if (!c->no_lead && !c->start_offset_off)
    c->start_offset = -int64_t(double(c->gop_m - 1) * vdelta);
  else if (c->no_lead && !c->start_offset_off)
    c->start_offset = 0;

  if (kind != ISOMUX_MSMP4) {
    // A header failure hands its own code to the caller, unlike the other failures here, which
    // return -1.
    int rc = isomux_put_header(kind, c->stream_ops, c->stream, 0);
    if (rc < 0) {
      printk("fmt_isomux_open(): Detect write error.");
      c->error = 1;
      (void)c->stream_ops->close(c->stream);
      return open_fail(in, c, true, rc);
    }
  }
  int64_t pos = c->stream_ops->getpos(c->stream);
  // The position behind the header is passed on; a failed or zero position counts as 0.
  isomux_start_file(in, pos > 0 ? uint32_t(pos) : 0);
  // The handle holds the instance only once the file is open.
  h->instance = in;
  printk("fmt_isomux_open done");
  return 0;
}
