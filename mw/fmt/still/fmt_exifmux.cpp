// The EXIF muxer: one JPEG/EXIF file per picture from the JPEG streams the
// DSP leaves in a bit-stream object (main picture type 5, thumbnail or
// screennail type 6). The directories come from the tag tables; the header
// and the value area are built in two HEAP buffers, then the thumbnail and
// the main stream follow, their tables merged into one DQT and one DHT.
#include <string.h>

#include <initializer_list>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/img/img_exif.h"
#include "mw/mw_util.h"
#include "peripheral/gps_exif.h"
#include "platform/kernel/itron.h"

namespace {

// Assembles a file as a header buffer, a value buffer, an optional thumbnail or reserved area, and
// the main picture. A process call picks frames from the bit-stream object, sizes the directories
// from the enabled tags, builds both buffers with offsets that assume they follow each other in
// the file, writes everything and only then consumes the frames. In 3-JPEG mode the first call
// leaves a gap for the thumbnail and a second call fills it. Tag tables, sizes and mode flags are
// shared by the instances, while buffers and cursors belong to one instance.
constexpr uint32_t ENC_HEAD = 609;  // the encoder's stream up to SOS
// The APP1 length field has 16 bits, so the length must stay below this value.
constexpr uint32_t APP1_MAX = 65536;

struct exifmux_global_t {
  uint8_t inited, max_instances, big_endian;
  uint8_t yuv_dump, raw_dump;
  // second_pass is set when a 3-JPEG picture has been written and its thumbnail is still to come.
  uint8_t three_jpeg, second_pass;
  // Bytes reserved in the file for the thumbnail of a 3-JPEG picture.
  uint16_t thumb_area;
  int16_t mutex;
  // Enabled entries per directory, recounted for each picture. n_gps is an upper bound, since
  // position groups without a valid fix are left out.
  uint16_t n_ifd0, n_ifd1, n_exif, n_gps;
  // The parts count directory bytes; the ool sums count value bytes stored outside the 12-byte
  // entries. IFD1 is kept apart so that layout can leave it out.
  uint32_t ifd_part, ool, ifd1_part, ifd1_ool;
  // header_area is the header buffer without the IPTC segment, which lies ahead of APP1 and so
  // does not count in TIFF offsets.
  uint32_t header_area, value_area;
  uint8_t iso_rounding, flash_mask;
  struct exifmux_inst_t *instances;
  uint32_t iptc_size;
  // iptc_count follows the enabled datasets; iptc_pad is 1 when a zero byte evens out the segment.
  uint8_t iptc_count, iptc_pad;
  uint32_t dump_counter;
};

struct exifmux_inst_t {
  // bufs is 1 only while both HEAP buffers are held, and close relies on it.
  uint8_t id, in_use, bufs;
  uint8_t *hdr, *val;
  void *hdr_raw, *val_raw;
  // Write cursor, start and end of the header buffer; the next three fields do the same for the
  // value buffer.
  uint8_t *ifd_cur, *ifd_base, *ifd_limit;
  uint8_t *val_cur, *val_base, *val_limit;
  exif_info_t info;
};

// The values are positional and must follow the order of the fields: two instances at most, and
// 1024 bytes for each area until layout sets them.
exifmux_global_t g = {0, 2, 0,       0, 0, 0, 0, EXIFMUX_3JPEG_AREA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1024, 1024,
                      0, 0, nullptr, 0, 0, 0, 0};

// The frames of one picture: position and size in the ring.
struct frame_t {
  bits_info_t *d;
  uintptr_t pos;
  uint32_t size;
};

// Bytes per element; 0 marks an unknown type, which callers must handle.
uint32_t type_size(uint32_t type)
{
  switch (type) {
  case EXIF_BYTE:
  case EXIF_ASCII:
  case EXIF_UNDEFINED: return 1;
  case EXIF_SHORT: return 2;
  case EXIF_LONG:
  case EXIF_SLONG: return 4;
  case EXIF_RATIONAL:
  case EXIF_SRATIONAL: return 8;
  default: return 0;
  }
}

exif_tag_t *find(exif_tag_t *t, int n, uint32_t tag)
{
  for (int i = 0; i < n; i++)
    if (t[i].tag == tag)
      return &t[i];
  return nullptr;
}

// The result of find is used unchecked, so the IFD0 table must keep its GPS pointer entry. That
// entry switches the whole GPS directory.
bool gps_on() { return find(exif_ifd0_tags, EXIF_IFD0_TAGS, EXIF_TAG_GPS_POINTER)->enabled != EXIF_OFF; }

// Clearing data after the release prevents a second release when the tag is set or switched off
// again.
void free_data(exif_tag_t *t)
{
  if (t->data)
    (void)mw_mpl_rel(MW_POOL_HEAP, t->data);
  t->data = nullptr;
}

// Copies a supplied value into the entry: a HEAP buffer when it does not fit
// in four bytes (always for the rationals).
int configure_tag(exif_tag_t *t, const exif_tag_value_t *v)
{
  if (v->count == 0) {
    printk("fmt_exifmux_configure_tag() tag count = 0, tag 0x%x", unsigned(v->tag));
    return -1;
  }
  // The element size comes from the table's type, not from the caller, and the product is 64-bit
  // so that a huge count cannot wrap. Three SHORTs make 6 bytes and need a buffer; two make 4 and
  // stay in value.
  uint64_t size = uint64_t(v->count) * type_size(t->type);
  bool rational = t->type == EXIF_RATIONAL || t->type == EXIF_SRATIONAL;
  if (size > 4 || rational) {
    if (v->data == nullptr || size > 0xffffu) {
      printk("fmt_exifmux_configure_tag() tag 0x%x: no data for %u bytes", unsigned(v->tag), unsigned(size));
      return -1;
    }
    void *block = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, uint32_t(size)) != 0) {
      printk("fmt_exifmux_get_mpl() cannot get mpl");
      printk("fmt_exifmux_configure_tag() cannot get mpl, run out of memory?");
      return -1;
    }
    memcpy(block, v->data, size_t(size));
    // The old pointer is overwritten, so callers run free_data first.
    t->data = static_cast<uint8_t *>(block);
  }
  // Count and value change only on success, so a refused value leaves them as they were.
  t->count = v->count;
  t->value = v->value;
  return 0;
}

int switch_on(exif_tag_t *t, const exif_tag_value_t *v, const char *who)
{
  free_data(t);
  // The muxer computes these tags itself: the request only enables the tag, and the supplied value
  // is ignored.
  if (t->flags & EXIF_F_AUTO) {
    t->enabled = EXIF_ON_AUTO;
    return 0;
  }
  if (configure_tag(t, v) != 0) {
    printk("%s cannot fmt_exifmux_configure_tag()", who);
    if (t->enabled == EXIF_ON_USER)
      t->enabled = EXIF_ON_AUTO;  // the supplied value is gone
    return -1;
  }
  t->enabled = EXIF_ON_USER;
  return 0;
}

int switch_off(exif_tag_t *t, const char *table)
{
  // A mandatory tag stays as it is, and the caller still gets 0.
  if (t->flags & EXIF_F_MANDATORY) {
    printk("Exifmux: Tag 0x%x is mandatory for %s, cannot be disabled.", unsigned(t->tag), table);
    return 0;
  }
  free_data(t);
  t->enabled = EXIF_OFF;
  return 0;
}

int set_gps(const exif_tag_value_t *v)
{
  if (!gps_on()) {
    printk("fmt_exidmux_set(): Tag 34853 should be enabled first");
    return -1;
  }
  if (v->tag >= EXIF_GPS_TAGS) {
    printk("fmt_exidmux_set(): Unknown tag 0x%x", unsigned(v->tag));
    return -1;
  }
  // The GPS table is indexed by the tag number itself, so entry i must describe tag i.
  exif_tag_t *t = &exif_gps_tags[v->tag];
  if ((t->flags & EXIF_F_FIXED) && t->count != v->count) {
    printk("fmt_exidmux_set(): The count of tag 0x%x must be %u instead of %u", unsigned(v->tag),
           unsigned(t->count), unsigned(v->count));
    return -1;
  }
  free_data(t);
  if (configure_tag(t, v) != 0) {
    printk("fmt_exidmux_set(): cannot fmt_exifmux_configure_tag()");
    // Unlike switch_on, a failure disables the tag instead of falling back to an automatic value.
    t->enabled = EXIF_OFF;
    return -1;
  }
  t->enabled = EXIF_ON_USER;
  return 0;
}

int set_iptc(const exif_tag_value_t *v)
{
  exif_tag_t *t = find(exif_iptc_tags, EXIF_IPTC_TAGS, v->tag);
  // An unknown dataset is ignored and reported as success.
  if (t == nullptr)
    return 0;
  if ((t->flags & EXIF_F_FIXED) && t->count != v->count) {
    printk("fmt_exifmux_set(): The count of tag 0x%x must be %u instead of %u", unsigned(v->tag),
           unsigned(t->count), unsigned(v->count));
    return -1;
  }
  free_data(t);
  uint8_t was = t->enabled;
  // A dataset keeps its data in the buffer whenever it has five bytes or more.
  exif_tag_value_t w = *v;
  if (configure_tag(t, &w) != 0) {
    printk("fmt_exidmux_set() cannot fmt_exifmux_configure_tag()");
    if (was)
      g.iptc_count--;
    t->enabled = EXIF_OFF;
    return -1;
  }
  // Counted only on the change from off to on, so replacing a dataset's value does not count it
  // twice. The failure path above counts it down in the same way.
  if (!was)
    g.iptc_count++;
  t->enabled = EXIF_ON_USER;
  return 0;
}

// ---- Sizes ----------------------------------------------------------------

void count_table(const exif_tag_t *t, int n, uint16_t *count, uint32_t *ool)
{
  *count = 0;
  *ool = 0;
  for (int i = 0; i < n; i++) {
    if (t[i].enabled == EXIF_OFF)
      continue;
    (*count)++;
    uint32_t ts = type_size(t[i].type);
    if (ts == 0) {
      printk("fmt_exifmux_calc_needed_size() detected error type %d", int(t[i].type));
      ts = 1;
    }
    uint32_t size = t[i].count * ts;
    // The test must match configure_tag and put_entry: more than four bytes, or a rational, goes
    // to the value area. Automatic values are budgeted by the table's count, so a writer must not
    // put more than the table announces.
    if (size > 4 || t[i].type == EXIF_RATIONAL || t[i].type == EXIF_SRATIONAL)
      *ool += size;
    // The Interoperability IFD goes to the value area at its pointer.
    if (t[i].tag == EXIF_TAG_INTEROP_POINTER && t == exif_exif_tags)
      *ool += 30;
  }
}

// Entries of the GPS IFD as written: a position group only when valid.
uint16_t gps_written()
{
  uint8_t valid[3] = {};
  gps_exif_get_valid(&valid[0], &valid[1], &valid[2]);
  uint16_t n = 0;
  for (int i = 0; i < EXIF_GPS_TAGS; i++) {
    const exif_tag_t &t = exif_gps_tags[i];
    if (t.enabled == EXIF_OFF)
      continue;
    // Tags 1 to 6 form pairs: 1 and 2 use valid[0] (latitude), 3 and 4 valid[1] (longitude), 5 and
    // 6 valid[2] (altitude). write_gps must skip by the same rule, or the directory's count would
    // not match its entries.
    if (t.enabled == EXIF_ON_AUTO && i >= 1 && i <= 6 && !valid[(i - 1) / 2])
      continue;
    n++;
  }
  return n;
}

void calc_needed_size()
{
  g.iptc_size = 0;
  g.iptc_pad = 0;
  if (g.iptc_count) {
    // The fixed 30 bytes are marker 2, length 2, signature 18, resource id 2, empty name 2 and
    // resource length 4. Each dataset adds a 5-byte head: one of 10 bytes gives 45, padded to 46.
    uint32_t size = 30;
    for (const exif_tag_t &t : exif_iptc_tags)
      if (t.enabled)
        size += t.count + 5;
    if (size & 1) {
      size++;
      g.iptc_pad = 1;
    }
    // The marker is not part of the segment length, hence the 2. Past the limit iptc_size stays 0,
    // which leaves the segment out.
    if (size - 2 >= 65536)
      printk("exifmux: IPTC_SIZE 0x%x exceeds the limit of APP13, IPTC box will not be put!",
             unsigned(size - 2));
    else
      g.iptc_size = size;
  }
  uint32_t o0 = 0, oe = 0, og = 0;
  count_table(exif_ifd0_tags, EXIF_IFD0_TAGS, &g.n_ifd0, &o0);
  count_table(exif_exif_tags, EXIF_EXIF_TAGS, &g.n_exif, &oe);
  g.n_gps = 0;
  if (gps_on())
    count_table(exif_gps_tags, EXIF_GPS_TAGS, &g.n_gps, &og);
  g.ool = o0 + oe + og;
  // The 32 bytes are SOI 2, APP1 marker and length 4, the Exif identifier 6, the TIFF header 8,
  // and 6 for each of two directories (entry count and next pointer). GPS adds its own 6.
  g.ifd_part = 12u * (g.n_ifd0 + g.n_exif) + 32 + (gps_on() ? 12u * g.n_gps + 6 : 0);
  count_table(exif_ifd1_tags, EXIF_IFD1_TAGS, &g.n_ifd1, &g.ifd1_ool);
  g.ifd1_part = 12u * g.n_ifd1 + 4;
}

// Header buffer, header area and value area for a picture with or without IFD1.
uint32_t layout(bool ifd1)
{
  // Rounds up to the next multiple of 1024, always leaving at least one spare byte: 946 gives
  // 1024, and 1024 gives 2048. With 46 bytes of IPTC, a 1024-byte buffer leaves a header_area of
  // 978.
  uint32_t hdr_buf = ((g.ifd_part + (ifd1 ? g.ifd1_part : 0) + g.iptc_size) / 1024 + 1) * 1024;
  g.header_area = hdr_buf - g.iptc_size;
  g.value_area = uint16_t(((g.ool + (ifd1 ? g.ifd1_ool : 0)) / 1024 + 1) * 1024);
  return hdr_buf;
}

// ---- Header writers ---------------------------------------------------------

struct writer_t {
  exifmux_inst_t *in;
  ctx_format_t *c;
  // Stays set once a write falls short, so the writers need no checks of their own; build_header
  // tests it once at the end.
  bool fail;
  uint32_t main_size;
  // Set by build_header, which may drop a thumbnail that the caller asked for.
  uint32_t thumb_size;  // 0: no IFD1
  uint32_t file_start;
  // process_picture derives from it the file position that the second pass patches.
  uint8_t *length_entry;  // IFD1's JPEGInterchangeFormatLength entry
};

void be16(writer_t &w, uint32_t v)
{
  if (memput_be16(&w.in->ifd_cur, w.in->ifd_base, w.in->ifd_limit, v) != 2)
    w.fail = true;
}
void be32(writer_t &w, uint32_t v)
{
  if (memput_be32(&w.in->ifd_cur, w.in->ifd_base, w.in->ifd_limit, v) != 4)
    w.fail = true;
}
void bytes(writer_t &w, const void *p, uint32_t n)
{
  if (memput_buffer(&w.in->ifd_cur, w.in->ifd_base, w.in->ifd_limit, p, n) != int32_t(n))
    w.fail = true;
}

// Puts n bytes (zeros for a null source) into the value area: their TIFF offset.
uint32_t value_put(writer_t &w, const void *p, uint32_t n)
{
  exifmux_inst_t *in = w.in;
  // The value buffer follows the header buffer in the file, and TIFF offsets count from the TIFF
  // header, 12 bytes into header_area (SOI 2, marker 2, length 2, identifier 6). With a
  // header_area of 1024 the first value is at offset 1012.
  uint32_t off = uint32_t(in->val_cur - in->val_base) + g.header_area - 12;
  int32_t r = p ? memput_buffer(&in->val_cur, in->val_base, in->val_limit, p, n)
                : memput_padding(&in->val_cur, in->val_base, in->val_limit, n);
  if (r != int32_t(n))
    w.fail = true;
  return off;
}

// One entry by the generic rule of its type.
void put_entry(writer_t &w, uint32_t tag, uint32_t type, uint32_t count, uint32_t value, const uint8_t *data)
{
  uint32_t ts = type_size(type);
  if (ts == 0) {
    printk("unknown tag type: %d, tag code 0x%x", int(type), unsigned(tag));
    return;
  }
  // An entry is 12 bytes: tag 2, type 2, count 4, and 4 for the value or its offset.
  be16(w, tag);
  be16(w, type);
  be32(w, count);
  uint32_t size = count * ts;
  switch (type) {
  case EXIF_ASCII:
  case EXIF_UNDEFINED:
    // Up to four characters travel in the entry itself, with the first one in the top byte of
    // value.
    if (count < 5)
      be32(w, value);
    else
      be32(w, value_put(w, data, size));
    break;
  case EXIF_SHORT:
    if (count == 1) {
      // A single SHORT is left-aligned in the four bytes: 6 becomes 00 06 00 00.
      be16(w, value);
      be16(w, 0);
    } else if (count == 2) {
      // Both SHORTs are packed in value, the first in its upper half.
      be32(w, value);
    } else {
      be32(w, value_put(w, data, size));
    }
    break;
  case EXIF_LONG:
  case EXIF_SLONG: be32(w, count == 1 ? value : value_put(w, data, size)); break;
  case EXIF_RATIONAL:
  case EXIF_SRATIONAL: be32(w, value_put(w, data, size)); break;
  default: be32(w, value); break;  // BYTE
  }
}

void put_generic(writer_t &w, const exif_tag_t &t) { put_entry(w, t.tag, t.type, t.count, t.value, t.data); }

void put_bytes_entry(writer_t &w, const exif_tag_t &t, const void *p, uint32_t n)
{
  // The inline value is passed as 0, so for text and undefined data n must be at least 5;
  // otherwise p would not be used.
  put_entry(w, t.tag, t.type, n, 0, static_cast<const uint8_t *>(p));
}

// Signed rationals use this too: the casts at the calls keep the bit pattern.
void put_rational(writer_t &w, const exif_tag_t &t, uint32_t num, uint32_t den)
{
  uint8_t b[8];
  put_be32(b, num);
  put_be32(b + 4, den);
  put_entry(w, t.tag, t.type, 1, 0, b);
}

void put_rational3(writer_t &w, const exif_tag_t &t, uint32_t a, uint32_t b, uint32_t c)
{
  uint8_t v[24];
  const uint32_t x[3] = {a, b, c};
  for (int i = 0; i < 3; i++) {
    put_be32(v + 8 * i, x[i]);
    // Each part gets the denominator 1, so the three rationals carry whole numbers.
    put_be32(v + 8 * i + 4, 1);
  }
  put_entry(w, t.tag, t.type, 3, 0, v);
}

void put_short(writer_t &w, const exif_tag_t &t, uint32_t v)
{
  put_entry(w, t.tag, t.type, 1, v & 0xffffu, nullptr);
}

// Text padded with a filler to n - 1 characters and a zero byte.
void put_text(writer_t &w, const exif_tag_t &t, const char *s, uint32_t n, char fill)
{
  // n must not exceed 64, because n bytes are read from this buffer. Longer text is cut to n - 1
  // characters, so the last byte remains zero.
  char buf[64] = {};
  uint32_t len = uint32_t(strlen(s));
  for (uint32_t i = 0; i + 1 < n && i < sizeof buf; i++)
    buf[i] = i < len ? s[i] : fill;
  put_bytes_entry(w, t, buf, n);
}

uint32_t ifd1_offset(uint16_t gps_count)
{
  // Measured from the TIFF header: 8 for that header plus 6 for each of the first two directories.
  // With 10 and 30 entries and no GPS this gives 20 + 480 = 500. gps_count must be the number
  // really written, not g.n_gps.
  return 20u + 12u * (g.n_ifd0 + g.n_exif) + (gps_on() ? 12u * gps_count + 6 : 0);
}

void write_ifd0(writer_t &w, uint16_t gps_count)
{
  ctx_format_t *c = w.c;
  be16(w, g.n_ifd0);
  // Entries are written in table order, and TIFF wants them ascending by tag, so the tables must
  // be kept sorted. A user value wins; otherwise the switch computes the value, or the table's own
  // one is used.
  for (const exif_tag_t &t : exif_ifd0_tags) {
    if (t.enabled == EXIF_OFF)
      continue;
    if (t.enabled == EXIF_ON_USER) {
      put_generic(w, t);
      continue;
    }
    switch (t.tag) {
    case 0x0100: put_entry(w, t.tag, t.type, 1, c->width, nullptr); break;
    case 0x0101: put_entry(w, t.tag, t.type, 1, c->height, nullptr); break;
    case 0x010e: {
      char name[14] = {};
      const uint16_t *s = c->file_name;
      uint32_t skip = 0;
      // Drops up to three leading characters, stopping at the end of a short name, and keeps at
      // most 13 more: C:\A.JPG becomes A.JPG. The zeroed array supplies the terminator.
      while (skip < 3 && s[skip])
        skip++;
      for (uint32_t i = 0; i < 13 && s[skip + i]; i++)
        name[i] = char(s[skip + i]);
      put_bytes_entry(w, t, name, 14);
      break;
    }
    case 0x010f: put_text(w, t, "Vexarinth", 24, ' '); break;
    case 0x0110: put_text(w, t, "Vexarinth CAM", 24, ' '); break;
    case 0x0131: put_text(w, t, "VER.1.0.0", 12, '\0'); break;
    case 0x011a:
    case 0x011b: put_rational(w, t, 72, 1); break;
    case 0x0132: put_bytes_entry(w, t, c->date, 20); break;
    // The Exif directory follows IFD0: 8 bytes of TIFF header plus 6 plus 12 per entry. Ten
    // entries put it at offset 134.
    case EXIF_TAG_EXIF_POINTER: put_entry(w, t.tag, t.type, 1, 14u + 12u * g.n_ifd0, nullptr); break;
    case EXIF_TAG_GPS_POINTER:
      put_entry(w, t.tag, t.type, 1, 20u + 12u * (g.n_ifd0 + g.n_exif), nullptr);
      break;
    case EXIF_TAG_PRINT_IM: {
      // A 16-byte head, ending in the number of entries, is followed by three entries of 6 bytes;
      // the bytes from 34 to 39 stay zero.
      uint8_t b[40] = {'P', 'r', 'i', 'n', 't', 'I', 'M', 0, '0', '3', '0', '0', 0, 0, 0, 3};
      const uint16_t tags[3] = {1, 10, 11};
      uint32_t here = uint32_t(w.in->val_cur - w.in->val_base);
      const uint32_t vals[3] = {0x00220022u, 0, here + 40};
      for (int i = 0; i < 3; i++) {
        put_be16(b + 16 + 6 * i, tags[i]);
        put_be32(b + 18 + 6 * i, vals[i]);
      }
      put_bytes_entry(w, t, b, 40);
      break;
    }
    default: put_generic(w, t); break;
    }
  }
  // The link to the next directory; 0 ends the chain when there is no thumbnail.
  be32(w, w.thumb_size ? ifd1_offset(gps_count) : 0);
}

void write_exif(writer_t &w, const exif_info_t &r)
{
  ctx_format_t *c = w.c;
  be16(w, g.n_exif);
  for (const exif_tag_t &t : exif_exif_tags) {
    if (t.enabled == EXIF_OFF)
      continue;
    if (t.enabled == EXIF_ON_USER) {
      put_generic(w, t);
      continue;
    }
    switch (t.tag) {
    case 0x829a: put_rational(w, t, r.exposure_time[0], r.exposure_time[1]); break;
    case 0x829d: put_rational(w, t, r.fnumber[0], r.fnumber[1]); break;
    case 0x920a: put_rational(w, t, r.focal_length[0], r.focal_length[1]); break;
    case 0x9206: put_rational(w, t, r.subject_distance[0], r.subject_distance[1]); break;
    case 0x9201: put_rational(w, t, uint32_t(r.shutter_speed[0]), uint32_t(r.shutter_speed[1])); break;
    case 0x9202: put_rational(w, t, r.aperture[0], r.aperture[1]); break;
    case 0x9204: put_rational(w, t, uint32_t(r.exposure_bias[0]), uint32_t(r.exposure_bias[1])); break;
    case 0x9205: put_rational(w, t, r.max_aperture[0], r.max_aperture[1]); break;
    case 0xa215: put_rational(w, t, r.exposure_index[0], r.exposure_index[1]); break;
    case 0xa404: put_rational(w, t, r.digital_zoom[0], r.digital_zoom[1]); break;
    case 0x8822: put_short(w, t, r.exposure_program); break;
    case 0x9207: put_short(w, t, r.metering_mode); break;
    case 0x9208: put_short(w, t, r.light_source); break;
    // With the mask on, only the three lowest bits are kept: 0x19 becomes 1.
    case 0x9209: put_short(w, t, g.flash_mask ? r.flash & 7u : r.flash); break;
    case 0xa001: put_short(w, t, r.color_space); break;
    case 0xa217: put_short(w, t, r.sensing_method); break;
    case 0xa401: put_short(w, t, r.custom_rendered); break;
    case 0xa402: put_short(w, t, r.exposure_mode); break;
    case 0xa403: put_short(w, t, r.white_balance); break;
    case 0xa405: put_short(w, t, r.focal_35mm); break;
    case 0xa406: put_short(w, t, r.scene_capture); break;
    case 0xa409: put_short(w, t, r.saturation); break;
    case 0xa40c: put_short(w, t, r.subject_distance_range); break;
    case 0xa407: put_short(w, t, r.gain_control); break;
    case 0x8827:
      put_short(w, t, fmt_exifmux_iso_value(r.iso, img_get_still_iso_setting(), g.iso_rounding));
      break;
    // A single undefined byte sits in the top byte of the value field: 3 becomes 0x03000000.
    case 0xa300: put_entry(w, t.tag, t.type, 1, uint32_t(r.file_source & 0xff) << 24, nullptr); break;
    case 0xa301: put_entry(w, t.tag, t.type, 1, uint32_t(r.scene_type & 0xff) << 24, nullptr); break;
    case 0xa000: put_entry(w, t.tag, t.type, 4, get_be32(r.flashpix_version), nullptr); break;
    case 0x9000: put_entry(w, t.tag, t.type, 4, 0x30323230u, nullptr); break;  // "0220"
    case 0x9101: put_entry(w, t.tag, t.type, 4, 0x01020300u, nullptr); break;
    case 0x9003:
    case 0x9004: put_bytes_entry(w, t, c->date, 20); break;
    // Bits per pixel as a fraction: bytes * 8 / (width * height), with the 8 moved into the
    // denominator. 6,000,000 bytes at 4000 x 3000 give 6000000 / 1500000, which is 4.
    case 0x9102: put_rational(w, t, w.main_size, c->height * (c->width / 8)); break;
    case 0xa002: put_entry(w, t.tag, t.type, 1, c->width, nullptr); break;
    case 0xa003: put_entry(w, t.tag, t.type, 1, c->height, nullptr); break;
    case EXIF_TAG_INTEROP_POINTER: {
      // A complete small directory: count 2, two entries of 12 and a next pointer of 4 make the 30
      // bytes that count_table reserved. Both values fit inside their entries, so it needs no
      // offsets.
      uint8_t b[30];
      put_be16(b, 2);
      put_be16(b + 2, 1);  // InteroperabilityIndex
      put_be16(b + 4, EXIF_ASCII);
      put_be32(b + 6, 4);
      memcpy(b + 10, "R98", 4);
      put_be16(b + 14, 2);  // InteroperabilityVersion
      put_be16(b + 16, EXIF_UNDEFINED);
      put_be32(b + 18, 4);
      memcpy(b + 22, "0100", 4);
      put_be32(b + 26, 0);
      put_entry(w, t.tag, t.type, 1, value_put(w, b, 30), nullptr);
      break;
    }
    default: put_generic(w, t); break;
    }
  }
  be32(w, 0);
}

// count must come from gps_written and is put ahead of the entries. Validity flags are read here
// again, and a position group without a valid flag is skipped unless the user supplied the tag.
void write_gps(writer_t &w, uint16_t count)
{
  uint8_t valid[3] = {}, ref[3] = {};
  uint32_t lat[3] = {}, lon[3] = {}, alt = 0;
  gps_exif_get_valid(&valid[0], &valid[1], &valid[2]);
  gps_exif_get_latitude(&ref[0], &lat[0], &lat[1], &lat[2]);
  gps_exif_get_longitude(&ref[1], &lon[0], &lon[1], &lon[2]);
  gps_exif_get_altitude(&ref[2], &alt);
  be16(w, count);
  for (int i = 0; i < EXIF_GPS_TAGS; i++) {
    const exif_tag_t &t = exif_gps_tags[i];
    if (t.enabled == EXIF_OFF)
      continue;
    if (t.enabled == EXIF_ON_USER) {
      put_generic(w, t);
      continue;
    }
    if (i >= 1 && i <= 6 && !valid[(i - 1) / 2])
      continue;
    switch (i) {
    case 0: put_entry(w, t.tag, t.type, 4, 0x02020000u, nullptr); break;
    // The letter goes in the top byte, and the zero byte after it ends the two-character string.
    case 1: put_entry(w, t.tag, t.type, 2, uint32_t(ref[0] ? 'S' : 'N') << 24, nullptr); break;
    case 2: put_rational3(w, t, lat[0], lat[1], lat[2]); break;
    case 3: put_entry(w, t.tag, t.type, 2, uint32_t(ref[1] ? 'W' : 'E') << 24, nullptr); break;
    case 4: put_rational3(w, t, lon[0], lon[1], lon[2]); break;
    case 5: put_entry(w, t.tag, t.type, 1, uint32_t(ref[2] ? 1 : 0) << 24, nullptr); break;
    case 6: put_rational(w, t, alt, 1); break;
    default: put_generic(w, t); break;
    }
  }
  be32(w, 0);
  gps_exif_clear_valid();  // a position serves one picture
}

void write_ifd1(writer_t &w)
{
  ctx_format_t *c = w.c;
  be16(w, g.n_ifd1);
  for (const exif_tag_t &t : exif_ifd1_tags) {
    if (t.enabled == EXIF_OFF)
      continue;
    if (t.enabled == EXIF_ON_USER) {
      put_generic(w, t);
      continue;
    }
    switch (t.tag) {
    case 0x0100: put_entry(w, t.tag, t.type, 1, c->thumb_w, nullptr); break;
    case 0x0101: put_entry(w, t.tag, t.type, 1, c->thumb_h, nullptr); break;
    case 0x011a:
    case 0x011b: put_rational(w, t, 72, 1); break;
    case 0x0132: put_bytes_entry(w, t, c->date, 20); break;
    case EXIF_TAG_JPEG_FORMAT:
      // The thumbnail starts right behind the value area. Areas of 1024 each give the TIFF offset
      // 2036.
      put_entry(w, t.tag, t.type, 1, g.header_area + g.value_area - 12, nullptr);
      break;
    case EXIF_TAG_JPEG_LENGTH:
      // Taken before the entry is written, while the cursor still points at its first byte.
      w.length_entry = w.in->ifd_cur;
      put_entry(w, t.tag, t.type, 1, w.thumb_size, nullptr);
      break;
    case EXIF_TAG_GPS_POINTER: put_entry(w, t.tag, t.type, 1, 0, nullptr); break;
    default: put_generic(w, t); break;
    }
  }
  be32(w, 0);
}

void write_iptc(writer_t &w)
{
  // The resource length leaves out the pad byte: a segment of 46 with one pad byte holds 15 bytes
  // of datasets.
  uint32_t res = g.iptc_size - 30 - g.iptc_pad;
  be16(w, 0xffed);
  be16(w, g.iptc_size - 2);
  bytes(w,
        "Photoshop 3.0\0"
        "8BIM",
        18);
  be16(w, 0x0404);  // IPTC resource
  be16(w, 0);       // empty name
  be32(w, res);
  for (const exif_tag_t &t : exif_iptc_tags) {
    if (!t.enabled)
      continue;
    uint8_t head[5] = {0x1c, uint8_t(t.tag >> 8), uint8_t(t.tag), uint8_t(t.count >> 8), uint8_t(t.count)};
    bytes(w, head, 5);
    if (t.count < 5) {
      for (uint32_t i = 0; i < t.count; i++) {
        // Short datasets are packed with the first byte lowest in value, the reverse of the
        // directory entries.
        uint8_t b = uint8_t(t.value >> (8 * i));
        bytes(w, &b, 1);
      }
    } else if (t.data) {
      bytes(w, t.data, t.count);
    } else {
      // A dataset of five bytes or more without a buffer cannot be written, and the length already
      // put would be wrong, so the header is rejected.
      w.fail = true;
    }
  }
  if (g.iptc_pad) {
    uint8_t z = 0;
    bytes(w, &z, 1);
  }
}

// Builds SOI to the end of the value area into the instance's buffers.
int build_header(exifmux_inst_t *in, ctx_format_t *c, writer_t &w, uint32_t thumb_size, const exif_info_t &r)
{
  uint32_t hdr_buf = layout(thumb_size != 0);
  // The sum is the APP1 length. Areas of 2048 each with a thumbnail of 61443 give 65535 and fit;
  // one more byte drops the thumbnail and IFD1, while the picture itself is still written.
  if (thumb_size != 0 && g.header_area + g.value_area + thumb_size - 4 >= APP1_MAX) {
    printk(
        "exifmux: Detect tb size 0x%x + header size 0x%x - 4 > APP1 max size 0xFFFF, discard ifd1 and thumbnail.",
        unsigned(thumb_size), unsigned(g.header_area + g.value_area));
    thumb_size = 0;
    // The areas are laid out again because IFD1 no longer needs room, and later offsets depend on
    // them.
    hdr_buf = layout(false);
  }
  // Releases the previous picture's buffers, which the instance keeps until its next picture or
  // close.
  for (void *raw : {in->hdr_raw, in->val_raw})
    if (raw)
      (void)mw_mpl_rel(MW_POOL_HEAP, raw);
  in->hdr_raw = in->val_raw = nullptr;
  in->bufs = 0;
  void *a = nullptr, *b = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &a, nullptr, hdr_buf) != 0 ||
      mw_mpl_get(MW_POOL_HEAP, &b, nullptr, g.value_area) != 0) {
    // If only the first allocation succeeded it is given back here, since bufs is still 0 and
    // close would not release it.
    if (a)
      (void)mw_mpl_rel(MW_POOL_HEAP, a);
    printk("fmt_exifmux_alloc_mem allocate fail");
    return -1;
  }
  in->bufs = 1;
  in->hdr = static_cast<uint8_t *>(in->hdr_raw = a);
  in->val = static_cast<uint8_t *>(in->val_raw = b);
  // Both buffers go to the file in full, so their unused ends must be zeros and not old heap
  // contents.
  memset(in->hdr, 0, hdr_buf);
  memset(in->val, 0, g.value_area);
  in->ifd_cur = in->ifd_base = in->hdr;
  in->ifd_limit = in->hdr + hdr_buf;
  in->val_cur = in->val_base = in->val;
  in->val_limit = in->val + g.value_area;

  // Must be set before write_ifd0, which uses it to choose the link to IFD1.
  w.thumb_size = thumb_size;
  // Counted ahead of IFD0, because the offset of IFD1 depends on the size of the GPS directory
  // before it.
  uint16_t gps_count = gps_on() ? gps_written() : 0;
  be16(w, 0xffd8);
  if (g.iptc_size)
    write_iptc(w);
  be16(w, 0xffe1);
  // Covers the length field itself up to the end of the thumbnail, but not SOI, the IPTC segment
  // or the APP1 marker.
  be16(w, g.header_area + g.value_area + thumb_size - 4);
  bytes(w, "Exif\0\0", 6);
  // MM declares big-endian order, in which the writers here put their numbers; 8 below is the
  // offset of IFD0.
  bytes(w, "MM", 2);
  be16(w, 42);
  be32(w, 8);
  write_ifd0(w, gps_count);
  write_exif(w, r);
  if (gps_on())
    write_gps(w, gps_count);
  if (thumb_size)
    write_ifd1(w);
  if (w.fail) {
    printk("fmt_exifmux_process(): header does not fit its buffers");
    return -1;
  }
  (void)c;
  return 0;
}

// ---- Streams ----------------------------------------------------------------

int sink_write(ctx_format_t *c, const void *p, uint32_t n)
{
  // A short write counts as a failure.
  if (c->stream_ops->write(c->stream, int32_t(n), p) != int32_t(n)) {
    printk("fmt_exifmux_process(): p_sink->write() fail.");
    return -1;
  }
  return 0;
}

// The encoder's stream with its two DQT and four DHT segments merged.
int write_stream(ctx_format_t *c, const frame_t &f)
{
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  uintptr_t pos = f.pos;
  // {bytes to write (0: none), skip, copy}
  static const uint8_t dqt[4] = {0xff, 0xdb, 0x00, 0x84}, dht[2] = {0x01, 0xa2};
  struct step {
    const uint8_t *put;
    uint32_t put_n, skip, copy;
  };
  // The skips and copies before the last step add up to 609, so f.size must be at least ENC_HEAD
  // or the last copy would wrap. New lengths: 0x84 = 2 + 2 * 65 for DQT, and 0x1a2 = 2 + 2 * (29 +
  // 179) for DHT, whose marker comes with the 86 copied bytes. The output has 573 bytes in place
  // of 609, 36 fewer. The encoder's SOI is not copied, so it must be written beforehand.
  const step steps[] = {{dqt, 4, 24, 65},
                        {nullptr, 0, 4, 86},
                        {dht, 2, 2, 29},
                        {nullptr, 0, 4, 179},
                        {nullptr, 0, 4, 29},
                        {nullptr, 0, 4, 179},
                        {nullptr, 0, 0, f.size - ENC_HEAD}};
  for (const step &s : steps) {
    if (s.put && sink_write(c, s.put, s.put_n) != 0)
      goto fail;
    // The picture may wrap around the end of the ring, so the position moves only through this
    // helper, never by plain addition.
    pos = fmt_ring_ptr_advance(s.skip, pos, base, limit);
    if (pos == FMT_RING_FAIL)
      goto fail;
    if (s.copy) {
      if (fmt_write_stream(c->stream_ops, c->stream, s.copy, pos, base, limit) != 0)
        goto fail;
      pos = fmt_ring_ptr_advance(s.copy, pos, base, limit);
      if (pos == FMT_RING_FAIL)
        goto fail;
    }
  }
  return 0;
fail:
  printk("fmt_exifmux_write_stream(): fmt_write_stream() fail.");
  c->error = 1;
  return -1;
}

// The screennail as APP2 segments of at most EXIFMUX_APP2_SLICE data bytes,
// so that a full segment's length (slice + 2) stays within 16 bits; a
// stream of a whole number of slices ends with an empty segment.
int write_screennail(ctx_format_t *c, const frame_t &f)
{
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  uintptr_t pos = f.pos;
  uint32_t left = f.size;
  for (;;) {
    uint32_t n = left < EXIFMUX_APP2_SLICE ? left : EXIFMUX_APP2_SLICE;
    // The length counts its own two bytes: 1000 data bytes give 0x03ea, and an empty segment gives
    // 2.
    uint8_t head[4] = {0xff, 0xe2, uint8_t((n + 2) >> 8), uint8_t(n + 2)};
    if (sink_write(c, head, 4) != 0)
      return -1;
    if (n && (fmt_write_stream(c->stream_ops, c->stream, n, pos, base, limit) != 0 ||
              (pos = fmt_ring_ptr_advance(n, pos, base, limit)) == FMT_RING_FAIL))
      return -1;
    left -= n;
    if (n < EXIFMUX_APP2_SLICE)
      return 0;
  }
}

exifmux_inst_t *inst_of(void *h)
{
  // A null handle and a handle without an instance both give null.
  auto fh = static_cast<fmt_handle_t *>(h);
  return fh ? static_cast<exifmux_inst_t *>(fh->instance) : nullptr;
}

// The word holds the type in its low three bits and the size from bit 8 up: 0x00123405 is type 5
// with size 0x1234.
uint32_t frame_type(const bits_info_t *d) { return d->size_type & 0x07u; }
uint32_t frame_size(const bits_info_t *d) { return d->size_type >> 8; }

// The main picture and the type-6 frame of this call; 0, 1 at the end of
// the stream, -1 or -2 (none found).
int pick_frames(ctx_format_t *c, uint32_t count, frame_t *main, frame_t *six)
{
  uint32_t obj = c->video_bits;
  *main = frame_t{};
  *six = frame_t{};
  // Search mode looks through at most count + 1 frames and takes the first unused one of each
  // kind; they need not be neighbours. Otherwise only the two oldest frames are considered.
  if (fmt_still_ctx(c)->frame_select == 2) {
    for (uint32_t n = 1; n <= count + 1 && (!main->d || !six->d); n++) {
      bits_info_t *d = iavobj_peek_next_frame(obj, n);
      if (d == nullptr || frame_size(d) == 0)
        break;
      // Skips frames that fail the end check and those that consume has marked for an earlier
      // picture.
      if (fmt_check_frame_end(d) != 2 || d->info1 == FMT_FRAME_TAKEN)
        continue;
      if (frame_type(d) == 5 && !main->d)
        main->d = d;
      else if (frame_type(d) == 6 && !six->d)
        six->d = d;
    }
    if (!main->d && !six->d)
      return -2;
  } else {
    bits_info_t *a = iavobj_peek_next_frame(obj, 1);
    if (a == nullptr || frame_size(a) == 0)
      return -1;
    if (frame_size(a) == IAVOBJ_EOS_SIZE)
      return 1;
    bits_info_t *b = iavobj_peek_next_frame(obj, 2);
    // An empty second frame or an end mark is ignored here, so the first frame is still written;
    // the end is reported once it is the oldest.
    if (b && (frame_size(b) == 0 || frame_size(b) == IAVOBJ_EOS_SIZE))
      b = nullptr;
    (frame_type(a) == 6 ? six : main)->d = a;
    // The second frame is the picture's only when it is of the other kind:
    // a second main picture is the next picture's.
    frame_t *slot = b ? (frame_type(b) == 6 ? six : main) : nullptr;
    // With types 5 and 5 the slot is already filled, and the second frame stays for the next call.
    if (slot && !slot->d)
      slot->d = b;
  }
  for (frame_t *f : {main, six})
    if (f->d) {
      f->pos = uintptr_t(f->d->addr);
      f->size = frame_size(f->d);
    }
  return 0;
}

// The picture's frames leave the object: marked when they were searched
// for, else the oldest ones (one or two, those the picture took).
void consume(ctx_format_t *c, const frame_t &a, const frame_t &b)
{
  // An empty frame_t counts as nothing, so the number removed equals the number of frames picked.
  int oldest = (a.d ? 1 : 0) + (b.d ? 1 : 0);
  if (fmt_still_ctx(c)->frame_select == 2) {
    cpu_lock_guard lock;
    // Frames found by searching may have others ahead of them, so they are marked rather than
    // removed; pick_frames skips the mark.
    for (const frame_t *f : {&a, &b})
      if (f->d)
        f->d->info1 = FMT_FRAME_TAKEN;
    return;
  }
  for (int i = 0; i < oldest; i++)
    (void)iavobj_remove_next_frame(c->video_bits);
}

uint32_t now_ms()
{
  uint32_t ms = 0;
  (void)mw_time_ms(&ms);
  return ms;
}

// The debug dumps need the DSP's encode picture addresses, which the DSP
// interface does not report yet.
void dumps()
{
  if (g.yuv_dump)
    printk("Exifmux: Cannot save yuv data except ENCODE_mode");
  if (g.raw_dump)
    printk("Exifmux: Cannot save bayer data except ENCODE_mode");
}

// The 3-JPEG second pass: the thumbnail into the area the first pass left.
int second_pass(ctx_format_t *c)
{
  bits_info_t *d = iavobj_peek_next_frame(c->video_bits, 1);
  if (d == nullptr || frame_type(d) != 6 || frame_size(d) == 0 || frame_size(d) == IAVOBJ_EOS_SIZE) {
    printk("fmt_exifmux_process(): no thumbnail for the second pass");
    return -1;
  }
  frame_t f{d, uintptr_t(d->addr), frame_size(d)};
  // Cleared only once a thumbnail frame is present, so a call that comes too early can be
  // repeated. From here on the next call starts a new picture, even if a write below fails.
  g.second_pass = 0;
  // Remembered so that the stream can return to the end of the file after the patches.
  int64_t end = c->stream_ops->getpos(c->stream);
  // write_stream puts out 36 bytes fewer than the frame, and SOI adds 2: a frame of 10034 bytes
  // makes a thumbnail of 10000. A frame too short for write_stream counts as 0.
  uint32_t tsize = f.size >= ENC_HEAD ? f.size - 34 : 0;
  if (tsize == 0 || tsize > g.thumb_area) {
    // Written over the screennail it would break the file: no thumbnail.
    printk("fmt_exifmux_process(): thumbnail 0x%x does not fit the area 0x%x, not written", unsigned(tsize),
           unsigned(g.thumb_area));
    tsize = 0;
  }
  uint8_t len[4];
  // Big-endian, to match the MM header. It replaces the size of the whole reserved area, which the
  // first pass entered; 0 stands for no thumbnail.
  put_be32(len, tsize);
  if (c->stream_ops->seek(c->stream, fmt_still_ctx(c)->length_pos, 0) < 0 || sink_write(c, len, 4) != 0) {
    printk("fmt_exifmux_process(): p_sink->seek() fail.");
    c->error = 1;
    return -1;
  }
  if (tsize) {
    static const uint8_t soi[2] = {0xff, 0xd8};
    if (c->stream_ops->seek(c->stream, c->thumb_pos, 0) < 0) {
      printk("fmt_exifmux_process(): p_sink->seek() fail.");
      c->error = 1;
      return -1;
    }
    if (sink_write(c, soi, 2) != 0 || write_stream(c, f) != 0) {
      c->error = 1;
      return -1;
    }
  }
  if (c->stream_ops->seek(c->stream, end, 0) < 0) {
    printk("fmt_exifmux_process(): p_sink->seek() fail.");
    c->error = 1;
    return -1;
  }
  consume(c, f, frame_t{});
  return 0;
}

int process_picture(exifmux_inst_t *in, ctx_format_t *c, uint32_t mode, uint32_t count)
{
  // In 3-JPEG mode calls alternate: this one completes the picture that the previous call wrote.
  if (mode == EXIFMUX_MODE_THUMB && g.three_jpeg && g.second_pass)
    return second_pass(c);
  frame_t main{}, six{};
  int rc = pick_frames(c, count, &main, &six);
  if (rc != 0)
    return rc;
  if (mode == EXIFMUX_MODE_RAW6) {
    // Mode RAW6 writes the type-6 frame unchanged, with no header, so without such a frame there
    // is nothing to do.
    if (!six.d)
      return -2;
    if (fmt_write_stream(c->stream_ops, c->stream, six.size, six.pos, uintptr_t(c->video_ring_base),
                         uintptr_t(c->video_ring_limit)) != 0) {
      printk("fmt_exifmux_process(): fmt_write_stream() fail.");
      c->error = 1;
      return -1;
    }
    consume(c, main, six);
    return 0;
  }
  // Checked before anything is written, because write_stream subtracts ENC_HEAD from the size.
  if (!main.d || main.size < ENC_HEAD) {
    printk("fmt_exifmux_process(): no main picture of the encoder's form");
    return -1;
  }
  bool thumb = mode == EXIFMUX_MODE_THUMB && six.d;
  // Here the type-6 frame is a screennail for the APP2 segments. It is copied whole, so the
  // ENC_HEAD minimum below does not apply to it.
  bool three = thumb && g.three_jpeg;
  if (thumb && !three && six.size < ENC_HEAD) {
    printk("fmt_exifmux_process(): thumbnail 0x%x too short, not written", unsigned(six.size));
    // The picture goes on without a thumbnail; the short frame is still consumed at the end.
    thumb = false;
  }
  if (mode == EXIFMUX_MODE_THUMB)
    printk("==> Picture Size: thm %x full %x", unsigned(six.size), unsigned(main.size));
  else
    printk("==> Picture Size: full %x", unsigned(main.size));
  uint32_t t0 = now_ms();

  exif_info_t r{};
  // A record supplied with the context wins over the captured one. If neither is available the
  // values are written as zeros.
  if (fmt_still_ctx(c)->info_supplied)
    r = fmt_still_ctx(c)->info;
  else if (img_get_capture_exif_info(fmt_still_ctx(c)->capture_index, &r) != 0)
    memset(&r, 0, sizeof r);
  in->info = r;

  // Must come before build_header, whose layout uses these sums. Running it per picture lets tag
  // changes take effect.
  calc_needed_size();
  if (three) {
    // The real thumbnail arrives only in the second pass, so IFD1 gets a fixed size now.
    c->thumb_w = 160;
    c->thumb_h = 120;
  }
  writer_t w{in, c, false, main.size, 0, 0, nullptr};
  int64_t start = c->stream_ops->getpos(c->stream);
  w.file_start = start < 0 ? 0 : uint32_t(start);
  // In 3-JPEG mode the whole reserved area is announced as the length until the second pass
  // corrects it. Otherwise it is the exact size: the frame less 36, plus 2 for SOI.
  uint32_t tsize = three ? g.thumb_area : thumb ? six.size - 34 : 0;
  if (build_header(in, c, w, tsize, r) != 0)
    return -1;
  // Read back because build_header may have dropped the thumbnail, in which case nothing of it may
  // be written below.
  tsize = w.thumb_size;
  if (w.length_entry)
    fmt_still_ctx(c)->length_pos = w.file_start + uint32_t(w.length_entry - in->hdr) + 8;
  uint32_t t1 = now_ms();
  static const uint8_t soi[2] = {0xff, 0xd8};
  // Both buffers are written up to their limits, not just to their cursors, because the recorded
  // offsets count the padding too.
  if (sink_write(c, in->hdr, uint32_t(in->ifd_limit - in->hdr)) != 0 ||
      sink_write(c, in->val, g.value_area) != 0)
    goto fail;
  if (tsize) {
    int64_t p = c->stream_ops->getpos(c->stream);
    c->thumb_pos = p < 0 ? 0 : uint32_t(p);
    c->thumb_size = tsize;
    if (three) {
      // The padding keeps the place that IFD1 points to; the screennail follows it.
      if (fmt_wpad(c->stream_ops, c->stream, g.thumb_area) != int32_t(g.thumb_area) ||
          write_screennail(c, six) != 0)
        goto fail;
    } else if (sink_write(c, soi, 2) != 0 || write_stream(c, six) != 0) {
      goto fail;
    }
  }
  // The header buffer already began with SOI, so none is written here.
  if (write_stream(c, main) != 0)
    goto fail;
  if (three) {
    // Set only after the whole file has been written, so a failed first pass is not followed by a
    // patch.
    g.second_pass = 1;
    printk("====exifmuxer takes %d ms to mux 3 jpeg", int(now_ms() - t0));
  } else {
    printk("====exifmuxer takes %d ms to mux photo", int(t1 - t0));
    printk("====exifmuxer takes %d ms to write", int(now_ms() - t1));
  }
  dumps();
  // The frames' bytes are read from the ring until here, so they are not let go earlier. On a
  // failure they stay in the object.
  consume(c, main, six);
  return 0;
fail:
  printk("fmt_exifmux_process(): fmt_exifmux_write_stream() fail.");
  c->error = 1;
  return -1;
}

}  // namespace

uint32_t fmt_exifmux_iso_value(uint32_t record_iso, uint32_t iso_setting, int rounding)
{
  uint32_t v = record_iso;
  // Settings 2 to 5 replace the recorded value with 100, 200, 400 or 800.
  if (iso_setting >= 2 && iso_setting <= 5)
    v = 100u << (iso_setting - 2);
  if (rounding) {
    uint32_t u = 50;
    for (int i = 0; i < 10; i++, u *= 2)
      if (v >= u && v <= 2 * u) {
        // Takes the nearer end of the interval from u to 2u, and the upper one on a tie: 250
        // becomes 200, 300 and 320 become 400. Values below 50 or above 51200 match no interval
        // and stay unchanged.
        v = (v - u < 2 * u - v) ? u : 2 * u;
        break;
      }
  }
  return v;
}

int fmt_exifmux_init(void)
{
  void *block = nullptr;
  if (fmt_impl_start(g.inited != 0, "Exifmux", "FMT_EXIF: allocate context fail",
                     uint32_t(g.max_instances) * sizeof(exifmux_inst_t), &g.mutex, &block) != 0)
    return -1;
  g.instances = static_cast<exifmux_inst_t *>(block);
  g.big_endian = 1;
  // Set last, so set and open refuse to work until the instances and the mutex exist.
  g.inited = 1;
  return 0;
}

int fmt_exifmux_set(void *h, uint32_t param, uint32_t value)
{
  // Settings belong to the muxer as a whole and need a null handle; a call with a handle is
  // accepted and does nothing.
  if (h != nullptr)
    return 0;
  if (!g.inited)
    return -1;
  mtx_guard lock(g.mutex);
  auto *v = reinterpret_cast<const exif_tag_value_t *>(uintptr_t(value));
  // For these commands value is the address of a tag record; for the others it is a plain number
  // and may be 0.
  bool needs_value = param == EXIFMUX_SET_IFD1_TAG || param == EXIFMUX_SET_IFD0_TAG ||
                     param == EXIFMUX_CLEAR_IFD1_TAG || param == EXIFMUX_CLEAR_IFD0_TAG ||
                     param == EXIFMUX_SET_GPS_TAG || param == EXIFMUX_SET_IPTC_TAG;
  if (needs_value && v == nullptr)
    return -1;
  switch (param) {
  case EXIFMUX_SET_IFD1_TAG: {
    exif_tag_t *t = find(exif_ifd1_tags, EXIF_IFD1_TAGS, v->tag);
    return t ? switch_on(t, v, "fmt_exidmux_set()") : 0;
  }
  case EXIFMUX_SET_IFD0_TAG: {
    exif_tag_t *t = find(exif_ifd0_tags, EXIF_IFD0_TAGS, v->tag);
    // One command serves both tables, and IFD0 is searched first. A tag found in neither is
    // ignored with 0.
    if (!t)
      t = find(exif_exif_tags, EXIF_EXIF_TAGS, v->tag);
    return t ? switch_on(t, v, "fmt_exidmux_set()") : 0;
  }
  case EXIFMUX_CLEAR_IFD1_TAG: {
    exif_tag_t *t = find(exif_ifd1_tags, EXIF_IFD1_TAGS, v->tag);
    return t ? switch_off(t, "ifd1") : 0;
  }
  case EXIFMUX_CLEAR_IFD0_TAG: {
    if (exif_tag_t *t = find(exif_ifd0_tags, EXIF_IFD0_TAGS, v->tag))
      return switch_off(t, "ifd0");
    exif_tag_t *t = find(exif_exif_tags, EXIF_EXIF_TAGS, v->tag);
    return t ? switch_off(t, "exif ifd") : 0;
  }
  case EXIFMUX_SET_3JPEG:
    // Drops a pending second pass as well. The next open replaces this mode with the one in its
    // context.
    g.three_jpeg = uint8_t(value);
    g.second_pass = 0;
    return 0;
  case EXIFMUX_SET_YUV_DUMP: g.yuv_dump = uint8_t(value); return 0;
  case EXIFMUX_SET_RAW_DUMP: g.raw_dump = uint8_t(value); return 0;
  case EXIFMUX_SET_ISO_ROUNDING: g.iso_rounding = uint8_t(value); return 0;
  case EXIFMUX_SET_FLASH_MASK: g.flash_mask = uint8_t(value); return 0;
  case EXIFMUX_SET_GPS_TAG: return set_gps(v);
  case EXIFMUX_SET_IPTC_TAG: return set_iptc(v);
  default: return -1;
  }
}

int fmt_exifmux_get(void *, uint32_t, uint32_t *)
{
  mtx_guard lock(g.mutex);
  return -1;
}

int fmt_exifmux_open(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  if (!g.inited || fh == nullptr || fh->context == nullptr)
    return -1;
  ctx_format_t *c = fh->context;
  {
    mtx_guard lock(g.mutex);
    exifmux_inst_t *in = nullptr;
    for (int i = 0; i < g.max_instances && !in; i++)
      if (!g.instances[i].in_use)
        in = &g.instances[i];
    if (in == nullptr) {
      printk("VEXA exifmux has too many instances");
      return -1;
    }
    // Leaves bufs at 0 and the buffer pointers null, which build_header and close rely on.
    memset(in, 0, sizeof *in);
    in->id = uint8_t(in - g.instances);
    in->in_use = 1;
    fh->instance = in;
    g.three_jpeg = fmt_still_ctx(c)->three_jpeg != 0;
    g.second_pass = 0;
  }
  printk(g.three_jpeg ? "3 JPEG mode turned on" : "3 JPEG mode turned off");
  memset(c->date, 0, sizeof c->date);
  // The time is taken once per open, so pictures written through one open carry the same date. The
  // fallback is 19 characters and the zero, the 20 bytes the date entries write.
  if (fmt_exif_datetime(c->date) != 0)
    memcpy(c->date, "0000:00:00 00:00:00", 20);
  return 0;
}

int fmt_exifmux_close(void *h)
{
  exifmux_inst_t *in = inst_of(h);
  if (in == nullptr)
    return -1;
  mtx_guard lock(g.mutex);
  int rc = 0;
  // A failed release does not stop the close: the second buffer is still released, the slot
  // becomes free, and the last error is returned.
  if (in->bufs) {
    int r = mw_mpl_rel(MW_POOL_HEAP, in->hdr_raw);
    if (r != 0) {
      printk("fmt_exifmux_close() release head mem fail %x", unsigned(r));
      rc = r;
    }
    r = mw_mpl_rel(MW_POOL_HEAP, in->val_raw);
    if (r != 0) {
      printk("fmt_exifmux_close() release info mem fail %x", unsigned(r));
      rc = r;
    }
  }
  memset(in, 0, sizeof *in);
  // After this, process or a second close on the same handle returns -1.
  static_cast<fmt_handle_t *>(h)->instance = nullptr;
  return rc;
}

int fmt_exifmux_process(void *h, uint32_t mode, uint32_t count, uint32_t)
{
  exifmux_inst_t *in = nullptr;
  {
    // The lock covers only the look at the handle; the picture itself is written without it, so
    // set is not held up by file output.
    mtx_guard lock(g.mutex);
    in = inst_of(h);
  }
  if (in == nullptr)
    return -1;
  ctx_format_t *c = static_cast<fmt_handle_t *>(h)->context;
  if (mode != EXIFMUX_MODE_THUMB && mode != EXIFMUX_MODE_MAIN && mode != EXIFMUX_MODE_RAW6)
    return -1;
  return process_picture(in, c, mode, count);
}

int fmt_exifmux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *ext = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    return ext && fmt_ext_equal(ext, "JPG") ? 0 : -1;
  }
  case MW_FMT_GET_CAPABILITY:
  case MW_FMT_RESERVE_ESTIMATE: return 1;
  default: printk("EXIFMUX fmt_exifmux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

// The entries are positional: init, set, get, open, close, process, func.
extern "C" const fmt_ops_t fmt_exifmux_ops = {fmt_exifmux_init, fmt_exifmux_set,   fmt_exifmux_get,
                                              fmt_exifmux_open, fmt_exifmux_close, fmt_exifmux_process,
                                              fmt_exifmux_func};
