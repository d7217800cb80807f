// The DNG muxer: a raw still as a little-endian TIFF with a 160 x 120 JPEG
// preview in IFD0, a one-entry Exif IFD and a SubIFD describing the 16-bit
// Bayer samples, which follow the preview. Every tag is fixed but for the
// dimensions, the sizes, the date and the maker texts.
#include <string.h>

#include <initializer_list>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// Size of each of the two header buffers, IFD area first and value area second. Both go to the
// file in full whatever they hold, so the preview starts at 2 * 1024 = 2048, which is DATA_AT.
constexpr uint32_t BUF = 1024;
// The offsets follow from the entry counts, an IFD taking 2 + 12 * entries + 4 bytes: IFD0 with 34
// entries ends at 8 + 414 = 422, the Exif IFD with one at 422 + 18 = 440, the SubIFD with 25 at
// 440 + 306 = 746, inside BUF. Adding or dropping a tag means changing the count in build() and
// the offsets after it.
constexpr uint32_t IFD0_AT = 8, EXIF_AT = 422, SUB_AT = 440, DATA_AT = 2048;

struct dngmux_inst_t {
  // id is the slot's index in d.instances; a nonzero in_use marks the slot taken.
  uint16_t id, in_use;
  uint32_t strip_bytes_pos;  // file offset of the SubIFD's StripByteCounts value
  uint8_t *hdr, *val;
  // The pointers as the pool gave them, which close hands back.
  void *hdr_raw, *val_raw;
  // Next byte to write, start, and one past the end; the same holds for the value area.
  uint8_t *ifd_cur, *ifd_base, *ifd_limit;
  uint8_t *val_cur, *val_base, *val_limit;
};

struct {
  uint8_t inited, max_instances;
  int16_t mutex;
  dngmux_inst_t *instances;
} d = {0, 2, 0, nullptr};

// fail is sticky: a put that falls short sets it and the building goes on, so build() checks once
// at the end.
struct writer_t {
  dngmux_inst_t *in;
  bool fail;
};

void le16(writer_t &w, uint32_t v)
{
  if (memput_le16(&w.in->ifd_cur, w.in->ifd_base, w.in->ifd_limit, v) != 2)
    w.fail = true;
}
void le32(writer_t &w, uint32_t v)
{
  if (memput_le32(&w.in->ifd_cur, w.in->ifd_base, w.in->ifd_limit, v) != 4)
    w.fail = true;
}

// Out-of-line data: its file offset.
uint32_t value_put(writer_t &w, const void *p, uint32_t n)
{
  // Taken before the copy moves the cursor. BUF is added because the value area follows the header
  // buffer in the file: the first value lands at 1024.
  uint32_t off = uint32_t(w.in->val_cur - w.in->val_base) + BUF;
  if (memput_buffer(&w.in->val_cur, w.in->val_base, w.in->val_limit, p, n) != int32_t(n))
    w.fail = true;
  return off;
}

// The first 8 bytes of a 12-byte entry. The caller must add exactly 4 more, a value or an offset,
// or the entries after it shift.
void head(writer_t &w, uint16_t tag, uint16_t type, uint32_t count)
{
  le16(w, tag);
  le16(w, type);
  le32(w, count);
}

void put_long(writer_t &w, uint16_t tag, uint32_t v)
{
  head(w, tag, EXIF_LONG, 1);
  le32(w, v);
}

// One or two SHORTs inline, left-justified; more go to the value area.
void put_shorts(writer_t &w, uint16_t tag, std::initializer_list<uint16_t> v)
{
  head(w, tag, EXIF_SHORT, uint32_t(v.size()));
  if (v.size() <= 2) {
    for (uint16_t s : v)
      le16(w, s);
    // A lone SHORT fills half of the value field; the zero completes the 4 bytes.
    if (v.size() == 1)
      le16(w, 0);
    return;
  }
  // Room for 8 SHORTs; a longer list would overrun it.
  uint8_t b[16] = {};
  uint32_t n = 0;
  for (uint16_t s : v)
    put_le16(b + 2 * n++, s);
  le32(w, value_put(w, b, 2 * n));
}

void put_bytes(writer_t &w, uint16_t tag, std::initializer_list<uint8_t> v)
{
  // Takes at most 4 values, the size of b. The count is the real one, but 4 bytes are always
  // written: {0, 1, 2} gives count 3 and a zero pad byte.
  head(w, tag, EXIF_BYTE, uint32_t(v.size()));
  uint8_t b[4] = {};
  uint32_t n = 0;
  for (uint8_t x : v)
    b[n++] = x;
  if (memput_buffer(&w.in->ifd_cur, w.in->ifd_base, w.in->ifd_limit, b, 4) != 4)
    w.fail = true;
}

// Writes n bytes, n at most 24: the text cut or padded with fill to n - 1, then a NUL. A 9-letter
// text with n = 24 gets 14 fill characters and the NUL at index 23.
void put_text(writer_t &w, uint16_t tag, const char *s, uint32_t n, char fill)
{
  char b[24] = {};
  uint32_t len = uint32_t(strlen(s));
  for (uint32_t i = 0; i + 1 < n; i++)
    b[i] = i < len ? s[i] : fill;
  head(w, tag, EXIF_ASCII, n);
  le32(w, value_put(w, b, n));
}

// Rationals as {numerator, denominator} pairs.
void put_rationals(writer_t &w, uint16_t tag, uint16_t type, std::initializer_list<int32_t> v)
{
  // Room for 9 rationals, a 3 x 3 matrix. The list must hold whole pairs, as the count written is
  // n / 2.
  uint8_t b[18 * 4] = {};
  uint32_t n = 0;
  for (int32_t x : v)
    put_le32(b + 4 * n++, uint32_t(x));
  head(w, tag, type, n / 2);
  le32(w, value_put(w, b, 4 * n));
}

// Coefficients are in ten-thousandths: 3887 becomes 3887/10000, or 0.3887.
void put_matrix(writer_t &w, uint16_t tag, const int32_t m[9])
{
  put_rationals(w, tag, EXIF_SRATIONAL,
                {m[0], 10000, m[1], 10000, m[2], 10000, m[3], 10000, m[4], 10000, m[5], 10000, m[6], 10000,
                 m[7], 10000, m[8], 10000});
}

void put_identity(writer_t &w, uint16_t tag)
{
  put_rationals(w, tag, EXIF_SRATIONAL,
                {10000, 10000, 0, 1, 0, 1, 0, 1, 10000, 10000, 0, 1, 0, 1, 0, 1, 10000, 10000});
}

// Fills both buffers for one file. preview is the padded size of the JPEG, not its true length,
// since the samples' offset is derived from it.
void build(dngmux_inst_t *in, ctx_format_t *c, uint32_t preview)
{
  writer_t w{in, false};
  static const char model[] = "Vexarinth CAM";
  static const int32_t cm1[9] = {3887, 3249, -1448, -5560, 12381, 3613, -1325, 1992, 8841};
  static const int32_t cm2[9] = {4374, 3631, -1743, -7520, 15212, 2472, -2892, 3632, 8161};
  // TIFF header.
  le16(w, 0x4949);  // "II"
  le16(w, 42);
  le32(w, IFD0_AT);
  // IFD0: the preview.
  le16(w, 34);
  put_long(w, 0x00fe, 1);  // NewSubfileType: reduced resolution
  put_long(w, 0x0100, 160);
  put_long(w, 0x0101, 120);
  put_shorts(w, 0x0102, {8, 8, 8});
  put_shorts(w, 0x0103, {7});  // JPEG
  put_shorts(w, 0x0106, {6});  // YCbCr
  put_text(w, 0x010f, "Vexarinth", 24, ' ');
  put_text(w, 0x0110, model, 24, ' ');
  put_long(w, 0x0111, DATA_AT);
  put_shorts(w, 0x0112, {1});
  put_shorts(w, 0x0115, {3});
  put_shorts(w, 0x0116, {120});
  // Counts the padding too, so it can exceed the JPEG by up to 31 bytes.
  put_long(w, 0x0117, preview);
  put_shorts(w, 0x011c, {1});
  head(w, 0x0132, EXIF_ASCII, 20);
  le32(w, value_put(w, c->date, 20));
  put_long(w, 0x014a, SUB_AT);
  put_long(w, 0x8769, EXIF_AT);
  put_bytes(w, 0xc612, {1, 1, 0, 0});
  put_bytes(w, 0xc613, {1, 0, 0, 0});
  put_text(w, 0xc614, model, 24, ' ');
  put_matrix(w, 0xc621, cm1);
  put_matrix(w, 0xc622, cm2);
  put_identity(w, 0xc623);
  put_identity(w, 0xc624);
  put_rationals(w, 0xc627, EXIF_RATIONAL, {1, 1, 1, 1, 1, 1});
  // The neutral colour as red, green, blue, with green at 1: 0.641604, 1, 0.778116.
  put_rationals(w, 0xc628, EXIF_RATIONAL, {641604, 1000000, 1000000, 1000000, 778116, 1000000});
  put_rationals(w, 0xc62a, EXIF_SRATIONAL, {0, 1});
  put_rationals(w, 0xc62b, EXIF_RATIONAL, {100, 100});
  put_rationals(w, 0xc62c, EXIF_RATIONAL, {100, 100});
  put_rationals(w, 0xc62e, EXIF_RATIONAL, {100, 100});
  // Lens range 24 to 70 mm; 0/0 stands for an unknown f-number.
  put_rationals(w, 0xc630, EXIF_RATIONAL, {24, 1, 70, 1, 0, 0, 0, 0});
  put_rationals(w, 0xc633, EXIF_RATIONAL, {1, 1});
  put_shorts(w, 0xc65a, {17});
  put_shorts(w, 0xc65b, {21});
  // A zero next-IFD offset ends the chain; the SubIFD and the Exif IFD are reached through their
  // tags instead.
  le32(w, 0);
  // Exif IFD.
  le16(w, 1);
  head(w, 0x9000, EXIF_UNDEFINED, 4);
  if (memput_buffer(&in->ifd_cur, in->ifd_base, in->ifd_limit, "0220", 4) != 4)
    w.fail = true;
  le32(w, 0);
  // SubIFD: the Bayer samples.
  le16(w, 25);
  put_long(w, 0x00fe, 0);
  put_long(w, 0x0100, c->width);
  put_long(w, 0x0101, c->height);
  put_shorts(w, 0x0102, {16});
  put_shorts(w, 0x0103, {1});
  put_shorts(w, 0x0106, {0x8023});  // CFA
  put_shorts(w, 0x0115, {1});
  put_shorts(w, 0x011c, {1});
  // The samples start right after the padded preview: 5024 bytes of it put them at 2048 + 5024 =
  // 7072.
  put_long(w, 0x0111, DATA_AT + preview);
  // As many rows per strip as the picture has, so one offset and one byte count describe it.
  put_long(w, 0x0116, c->height);
  in->strip_bytes_pos = uint32_t(in->ifd_cur - in->hdr) + 8;
  // The samples written are width x height 16-bit values.
  put_long(w, 0x0117, c->width * c->height * 2);
  put_shorts(w, 0x828d, {2, 2});
  put_bytes(w, 0x828e, {1, 0, 2, 1});  // G R / B G
  put_bytes(w, 0xc616, {0, 1, 2});
  put_shorts(w, 0xc617, {1});
  put_shorts(w, 0xc619, {1, 1});
  put_rationals(w, 0xc61a, EXIF_RATIONAL, {0, 256});
  put_shorts(w, 0xc61d, {3500});
  put_rationals(w, 0xc61e, EXIF_RATIONAL, {1, 1, 1, 1});
  put_shorts(w, 0xc61f, {0, 0});
  // SHORTs here, so the crop size matches the LONG dimensions above only up to 65535.
  put_shorts(w, 0xc620, {uint16_t(c->width), uint16_t(c->height)});
  put_long(w, 0xc62d, 0);
  put_rationals(w, 0xc632, EXIF_RATIONAL, {75, 100});
  put_rationals(w, 0xc65c, EXIF_RATIONAL, {1, 1});
  // The active area as top, left, bottom, right, hence height before width; it covers the full
  // picture.
  head(w, 0xc68d, EXIF_LONG, 4);
  {
    uint8_t b[16];
    put_le32(b, 0);
    put_le32(b + 4, 0);
    put_le32(b + 8, c->height);
    put_le32(b + 12, c->width);
    le32(w, value_put(w, b, 16));
  }
  le32(w, 0);
  if (w.fail)
    printk("fmt_dngmux_process(): header does not fit its buffers");
}

// Null for a null handle, and after close, which clears the instance; close and process then
// return -1.
dngmux_inst_t *inst_of(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  return fh ? static_cast<dngmux_inst_t *>(fh->instance) : nullptr;
}

// A short write counts as a failure and marks the context as well as the return value.
int sink_write(ctx_format_t *c, const void *p, uint32_t n)
{
  if (c->stream_ops->write(c->stream, int32_t(n), p) != int32_t(n)) {
    printk("fmt_dngmux_process(): p_sink->write() fail.");
    c->error = 1;
    return -1;
  }
  return 0;
}

// The size is in the upper 24 bits; the low bits hold the frame type, which process tests.
uint32_t size_of(const bits_info_t *b) { return b->size_type >> 8; }

}  // namespace

int fmt_dngmux_init(void)
{
  void *block = nullptr;
  if (fmt_impl_start(d.inited != 0, "Dngmux", "FMT_DNG: allocate context fail",
                     uint32_t(d.max_instances) * sizeof(dngmux_inst_t), &d.mutex, &block) != 0)
    return -1;
  d.instances = static_cast<dngmux_inst_t *>(block);
  // Set after the table is in place, because open refuses until then.
  d.inited = 1;
  return 0;
}

// Accepts no parameter: -1 in every case, after waiting for the mutex if a handle is given.
int fmt_dngmux_set(void *h, uint32_t, uint32_t)
{
  if (h) {
    mtx_guard lock(d.mutex);
  }
  return -1;
}

int fmt_dngmux_get(void *h, uint32_t, uint32_t *)
{
  if (h) {
    mtx_guard lock(d.mutex);
  }
  return -1;
}

// Claims a slot under the lock, then allocates outside it; in_use already keeps other opens off
// the slot. The handle gets its instance once both buffers exist.
int fmt_dngmux_open(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  if (!d.inited || fh == nullptr || fh->context == nullptr)
    return -1;
  dngmux_inst_t *in = nullptr;
  {
    mtx_guard lock(d.mutex);
    // First free slot; with max_instances at 2, a third open at once is refused.
    for (int i = 0; i < d.max_instances && !in; i++)
      if (!d.instances[i].in_use)
        in = &d.instances[i];
    if (in == nullptr) {
      printk("VEXA dngmux has too many instances");
      return -1;
    }
    memset(in, 0, sizeof *in);
    in->id = uint16_t(in - d.instances);
    in->in_use = 1;
  }
  void *a = nullptr, *b = nullptr;
  // The second block is requested only if the first was obtained, so a failure leaves at most the
  // first to return.
  if (mw_mpl_get(MW_POOL_HEAP, &a, nullptr, BUF) != 0 || mw_mpl_get(MW_POOL_HEAP, &b, nullptr, BUF) != 0) {
    if (a)
      (void)mw_mpl_rel(MW_POOL_HEAP, a);
    printk("fmt_dngmux_open allocate mem fail");
    mtx_guard lock(d.mutex);
    memset(in, 0, sizeof *in);
    return -1;
  }
  in->hdr = static_cast<uint8_t *>(in->hdr_raw = a);
  in->val = static_cast<uint8_t *>(in->val_raw = b);
  fh->instance = in;
  ctx_format_t *c = fh->context;
  memset(c->date, 0, sizeof c->date);
  // 19 characters and the NUL make the 20 bytes that the date tag in build() declares.
  if (fmt_exif_datetime(c->date) != 0)
    memcpy(c->date, "0000:00:00 00:00:00", 20);
  return 0;
}

// A failed release is printed but does not stop the close: the second buffer is still released and
// the slot freed.
int fmt_dngmux_close(void *h)
{
  dngmux_inst_t *in = inst_of(h);
  if (in == nullptr)
    return -1;
  mtx_guard lock(d.mutex);
  int r = mw_mpl_rel(MW_POOL_HEAP, in->hdr_raw);
  if (r != 0)
    printk("fmt_dngmux_close() release head mem fail %x", unsigned(r));
  r = mw_mpl_rel(MW_POOL_HEAP, in->val_raw);
  if (r != 0)
    printk("fmt_dngmux_close() release info mem fail %x", unsigned(r));
  memset(in, 0, sizeof *in);
  static_cast<fmt_handle_t *>(h)->instance = nullptr;
  return 0;
}

// Returns 0 when written, 1 at the end of stream, -1 otherwise. The main and RAW6 modes copy one
// queued frame to the stream; the thumbnail mode writes a whole DNG from the preview frame and the
// raw picture.
int fmt_dngmux_process(void *h, uint32_t mode, uint32_t, uint32_t)
{
  dngmux_inst_t *in = inst_of(h);
  if (in == nullptr)
    return -1;
  ctx_format_t *c = static_cast<fmt_handle_t *>(h)->context;
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  bits_info_t *a = iavobj_peek_next_frame(c->video_bits, 1);
  if (a == nullptr || size_of(a) == 0)
    return -1;
  // The end marker is left in the queue, so a repeated call sees it again.
  if (size_of(a) == IAVOBJ_EOS_SIZE)
    return 1;
  if (mode == EXIFMUX_MODE_MAIN || mode == EXIFMUX_MODE_RAW6) {
    int rc = fmt_write_stream(c->stream_ops, c->stream, size_of(a), a->addr, base, limit);
    if (rc != 0) {
      printk("fmt_dngmux_process(): fmt_write_stream() fail.");
      c->error = 1;
    }
    (void)iavobj_remove_next_frame(c->video_bits);
    return rc != 0 ? -1 : 0;
  }
  if (mode != EXIFMUX_MODE_THUMB)
    return -1;
  uint32_t raw = iav_get_raw_pic_addr();
  // The thumbnail mode needs two queued frames. Leaving here or for want of a raw picture removes
  // neither.
  bits_info_t *b = iavobj_peek_next_frame(c->video_bits, 2);
  if (b == nullptr || size_of(b) == 0 || size_of(b) == IAVOBJ_EOS_SIZE) {
    printk("fmt_dngmux_process(): no preview frame");
    return -1;
  }
  // Type 6 marks the preview, which may be queued first or second; if the first is not of that
  // type, the second is taken.
  bits_info_t *prev = (a->size_type & 7u) == 6 ? a : b;
  bits_info_t *main = prev == a ? b : a;
  if (prev != a)
    c->file_length = size_of(main) + size_of(prev) + size_of(main) / 4 + 1024;
  if (raw == 0) {
    printk("fmt_dngmux_process(): no raw picture");
    return -1;
  }
  // Rounded up to a multiple of 32: 5000 gives (5000 + 31) & ~31 = 5024, so 24 pad bytes follow
  // the JPEG.
  uint32_t psize = size_of(prev), rounded = (psize + 31u) & ~31u;
  // Both buffers are written whole, so clearing them keeps an earlier picture's bytes out of the
  // unused tails.
  memset(in->hdr, 0, BUF);
  memset(in->val, 0, BUF);
  in->ifd_cur = in->ifd_base = in->hdr;
  in->ifd_limit = in->hdr + BUF;
  in->val_cur = in->val_base = in->val;
  in->val_limit = in->val + BUF;
  build(in, c, rounded);
  // A failed write stops the file: the mux flow removes it.
  int rc = 0;
  // The write order must match the offsets set in build(): header, values, preview, padding,
  // samples.
  if (sink_write(c, in->hdr, BUF) != 0 || sink_write(c, in->val, BUF) != 0) {
    rc = -1;
  } else if (fmt_write_stream(c->stream_ops, c->stream, psize, prev->addr, base, limit) != 0 ||
             fmt_wpad(c->stream_ops, c->stream, rounded - psize) != int32_t(rounded - psize)) {
    printk("fmt_dngmux_process(): p_sink->write() fail.");
    c->error = 1;
    rc = -1;
  } else {
    rc = sink_write(c, reinterpret_cast<const void *>(uintptr_t(raw)), c->width * c->height * 2);
  }
  (void)iavobj_remove_next_frame(c->video_bits);
  (void)iavobj_remove_next_frame(c->video_bits);
  // Both frames have left the queue by now, after a failed write too.
  return rc;
}

// A name without an extension fails the check just as one with another extension does.
int fmt_dngmux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *ext = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    return ext && fmt_ext_equal(ext, "DNG") ? 0 : -1;
  }
  case MW_FMT_GET_CAPABILITY: return 1;
  case MW_FMT_RESERVE_ESTIMATE: return 1024;
  default: printk("DNGMUX fmt_dngmux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

// A const at namespace scope would be local to its file; the extern "C" gives the table external
// linkage.
extern "C" const fmt_ops_t fmt_dngmux_ops = {fmt_dngmux_init, fmt_dngmux_set,   fmt_dngmux_get,
                                             fmt_dngmux_open, fmt_dngmux_close, fmt_dngmux_process,
                                             fmt_dngmux_func};
