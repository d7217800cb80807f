// The EXIF demuxer: finds the three pictures of a JPEG/EXIF file (the
// thumbnail of IFD1, the screennail in APP2 segments, the full view), reads
// the orientation, the date, the exposure record, the GPS entries and the
// maker-note position, and feeds one picture to the decoder's ring behind
// an SOI. Every offset read from the file is checked against the file
// before it is used.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// Turns a JPEG/EXIF file into a photo record and puts one of its pictures into the decoder's ring.
// Open claims an instance and close gives it back; process parses the record on its first call,
// then passes the wanted picture to feed. The parse walks the APPn segments up to the first other
// marker, reads APP1 through the IFD readers and runs check_stream on the candidate pictures,
// whose transcode mark feed obeys later. A picture's offset points behind its SOI while its size
// counts the SOI, because feed writes those two bytes itself. The instance slots are shared under
// one mutex.
constexpr uint32_t MAX_WIDTH = 4608, MAX_PIXELS = 12000000;
constexpr uint32_t MAX_ENTRIES = 512;  // an IFD with more is taken as damaged

// One slot of the instance block. A slot is free while in_use is 0, which is why release simply
// zeroes the whole struct.
struct exifdemux_inst_t {
  uint32_t id;
  uint16_t in_use, pad;
};

// The demuxer's shared state. max_instances both sizes the block in init and bounds the search in
// open, so two files can be open at once; the mutex guards the slots.
struct {
  uint32_t inited, max_instances;
  exifdemux_inst_t *instances;
  int16_t mutex;
} g = {0, 2, nullptr, 0};

// Where the four standard Huffman tables lie inside exif_std_dht, stored back to back: 0 + 29 =
// 29, 29 + 179 = 208, 208 + 29 = 237, and 237 + 179 = 416, the length of the whole block. A table
// is its class/id byte, 16 code counts and the symbols, so 29 = 1 + 16 + 12 and 179 = 1 + 16 +
// 162.
const uint32_t STD_DHT_AT[4] = {0, 29, 208, 237}, STD_DHT_LEN[4] = {29, 179, 29, 179};

const char *const KIND_NAME[3] = {"Full", "TMB", "Screen"};

// Has to stay a power of two, as rd_cached finds the page start by masking.
constexpr uint32_t PAGE_SIZE = 256;
// Not a multiple of PAGE_SIZE, so it can't equal a real page start and forces a load.
constexpr uint32_t NO_PAGE = 0xffffffffu;

// The view of the file that the parse helpers share. The byte order and the TIFF base take effect
// once parse_app1 has set them. With page left null, as in read_slices, reads go straight to the
// stream.
struct reader {
  fmt_photo_rec_t *r;
  uint32_t size;
  bool be;  // TIFF byte order
  uint32_t tiff;
  uint8_t *page = nullptr;  // the parse's read cache: one 256-byte page of the file
  uint32_t page_pos = NO_PAGE;
};

// The parse's many small reads go through one cached page of the file.
bool rd_cached(reader &s, uint32_t pos, uint8_t *out, uint32_t n)
{
  // Serves a read page by page. Four bytes at 0x1fe take two from page 0x100 (at = 0xfe, k = 2)
  // and two from page 0x200. The caller has checked the range, so pos lies inside the file here
  // and the last, shorter page still holds all the bytes copied.
  while (n) {
    uint32_t start = pos & ~(PAGE_SIZE - 1);
    if (start != s.page_pos) {
      uint32_t len = s.size - start < PAGE_SIZE ? s.size - start : PAGE_SIZE;
      // Forgotten before the load, because a failed read may leave the buffer half overwritten
      // while the old position still looks valid.
      s.page_pos = NO_PAGE;
      if (s.r->stream_ops->seek(s.r->stream, start, 0) < 0 ||
          s.r->stream_ops->read(s.r->stream, int32_t(len), s.page) != int32_t(len))
        return false;
      s.page_pos = start;
    }
    uint32_t at = pos - start, k = PAGE_SIZE - at < n ? PAGE_SIZE - at : n;
    memcpy(out, s.page + at, k);
    out += k;
    pos += k;
    n -= k;
  }
  return true;
}

bool rd(reader &s, uint32_t pos, void *buf, uint32_t n)
{
  // Written as a subtraction so that a large pos or n can't wrap the sum; this is the one bounds
  // check that the parse helpers lean on.
  if (pos > s.size || n > s.size - pos)
    return false;
  if (s.page)
    return rd_cached(s, pos, static_cast<uint8_t *>(buf), n);
  if (s.r->stream_ops->seek(s.r->stream, pos, 0) < 0)
    return false;
  return s.r->stream_ops->read(s.r->stream, int32_t(n), buf) == int32_t(n);
}

// The read cache of a parse, from the heap, given back with the parse.
struct page_block {
  // A failed allocation leaves p null, which parse tests before it reads anything; the destructor
  // then gives back nothing.
  page_block()
  {
    if (mw_mpl_get(MW_POOL_HEAP, &p, nullptr, PAGE_SIZE) != 0)
      p = nullptr;
  }
  ~page_block()
  {
    if (p)
      (void)mw_mpl_rel(MW_POOL_HEAP, p);
  }
  // A copy would release the same block twice.
  page_block(const page_block &) = delete;
  page_block &operator=(const page_block &) = delete;
  void *p = nullptr;
};

// Big-endian whatever the TIFF order is, since JPEG markers and their lengths are big-endian.
bool rb16(reader &s, uint32_t pos, uint32_t *v)
{
  uint8_t b[2];
  if (!rd(s, pos, b, 2))
    return false;
  *v = get_be16(b);
  return true;
}

// TIFF fields in the order announced by the APP1 header; not for JPEG marker fields.
uint32_t t16(const reader &s, const uint8_t *p) { return s.be ? get_be16(p) : get_le16(p); }
uint32_t t32(const reader &s, const uint8_t *p) { return s.be ? get_be32(p) : get_le32(p); }

// A decoded directory entry. For data longer than four bytes value is an offset from the TIFF
// header, whereas value_pos is an absolute file position.
struct entry_t {
  uint32_t tag, type, count, value;
  uint32_t value_pos;  // file offset of the value field
};

// The entry reader: BYTE as its four bytes most significant first, SHORT the
// first value when the count is 1 and (first << 16) + second otherwise.
entry_t entry_of(const reader &s, const uint8_t *e, uint32_t pos)
{
  entry_t x{t16(s, e), t16(s, e + 2), t32(s, e + 4), 0, pos + 8};
  // Read as big-endian in either file order, so the bytes 2, 3, 0, 0 give 0x02030000 both ways.
  // Two SHORTs 2 and 1 give 0x00020001, which is why users of a SHORT with another count take the
  // upper half.
  if (x.type == EXIF_BYTE)
    x.value = get_be32(e + 8);
  else if (x.type == EXIF_SHORT)
    x.value = x.count == 1 ? t16(s, e + 8) : t16(s, e + 8) << 16 | t16(s, e + 10);
  else
    x.value = t32(s, e + 8);
  return x;
}

// The entries of the IFD at TIFF offset off: their count, or -1.
int read_ifd(reader &s, uint32_t off, entry_t *out, uint32_t max, uint32_t *next)
{
  uint8_t b[2];
  uint32_t at = s.tiff + off;
  // Offset 0 means that there is no such directory.
  if (off == 0 || !rd(s, at, b, 2))
    return -1;
  uint32_t n = t16(s, b);
  if (n > MAX_ENTRIES)
    return -1;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t e[12];
    if (!rd(s, at + 2 + 12 * i, e, 12))
      return -1;
    // Entries beyond max are still read, so a truncated directory is refused, but they are
    // dropped. The link to the next directory is located with n, not with kept, and so stays right
    // for a long directory.
    if (kept < max)
      out[kept++] = entry_of(s, e, at + 2 + 12 * i);
  }
  // A link that runs past the end of the file counts as 0, meaning no further directory, and the
  // entries already read stay usable.
  uint8_t nb[4];
  *next = rd(s, at + 2 + 12 * n, nb, 4) ? t32(s, nb) : 0;
  return int(kept);
}

// Tells whether a DHT segment carries the standard tables: all four in one segment, 0x1a2 = 418 =
// 2 length bytes + 416, or exactly one of them, found by its class/id byte and length. Another
// grouping, such as two tables in one segment, counts as non-standard even if its tables are the
// standard ones.
bool std_table(reader &s, uint32_t pos, uint32_t len)
{
  uint8_t b[416];
  if (len - 2 > sizeof b || !rd(s, pos + 4, b, len - 2))
    return false;
  if (len == 0x1a2)
    return memcmp(b, exif_std_dht, 416) == 0;
  for (int t = 0; t < 4; t++)
    if (b[0] == exif_std_dht[STD_DHT_AT[t]] && len - 2 == STD_DHT_LEN[t])
      return memcmp(b, exif_std_dht + STD_DHT_AT[t], STD_DHT_LEN[t]) == 0;
  return false;
}

// Checks the JPEG stream of a picture from its first marker after SOI
// (start) to end, filling the picture: 0, or negative.
int check_stream(reader &s, exif_picture_t *p, uint32_t start, uint32_t end)
{
  // The descriptor is cleared first because the table counts index its arrays. Width and height
  // are left alone until a SOF0 replaces them.
  exif_decode_desc_t &d = p->desc;
  memset(&d, 0, sizeof d);
  p->transcode = 0;
  bool sof = false;
  uint32_t pos = start;
  for (;;) {
    uint8_t m[4];
    // To the next marker.
    for (;;) {
      if (pos + 4 > end || !rd(s, pos, m, 4)) {
        printk("Exifdemux: EOS, no FFDA?! %s", "");
        return -1;
      }
      if (m[0] == 0xff && m[1] != 0xff && m[1] != 0x00)
        break;
      // One byte at a time, which steps over fill bytes (0xff 0xff), stuffed 0xff 0x00 pairs and
      // stray data between segments.
      pos++;
    }
    uint32_t mk = m[1], len = get_be16(m + 2);
    // RSTn, SOI and TEM stand alone without a length field, so the two bytes behind them must not
    // be taken as one.
    if ((mk >= 0xd0 && mk <= 0xd8) || mk == 0x01) {
      pos += 2;
      continue;
    }
    // The length counts its own two bytes; a smaller one would make len - 2 wrap in std_table.
    if (len < 2) {
      printk("Exifdemux: marker 0x%x of length %u", unsigned(mk), unsigned(len));
      return -1;
    }
    // Marker positions are kept relative to start, the byte behind the SOI, so they do not depend
    // on where the picture sits in the file.
    uint32_t rel = pos - start;
    switch (mk) {
    case 0xc0: {
      uint8_t f[10];
      // 17 = 2 length bytes + 6 fixed bytes + 3 components of 3 bytes. In f, byte 0 is the
      // precision, 1 to 4 the height and width, 5 the component count and 7 the luma sampling.
      if (len < 17 || !rd(s, pos + 4, f, 10))
        return -1;
      if (f[0] != 8) {
        printk("Exifdemux: Precision != 8. Not support  %x, pos %x", unsigned(f[0]), unsigned(pos));
        return -3;
      }
      // For the full view these replace the dimensions taken earlier from the Exif tags 0xa002 and
      // 0xa003.
      p->height = get_be16(f + 1);
      p->width = get_be16(f + 3);
      if (f[5] != 3) {
        printk("Exifdemux: Need 3 components. Not support %x , pos %x", unsigned(f[5]), unsigned(pos));
        return -3;
      }
      uint8_t samp[3] = {f[7], 0, 0};
      uint8_t more[6];
      if (rd(s, pos + 4 + 10, more, 6)) {
        samp[1] = more[1];
        samp[2] = more[4];
      }
      // Luma has to be sampled 2x2 or 2x1 (4:2:0 or 4:2:2 with unsubsampled chroma factors of
      // 1x1); 0x21 splits into y_h = 2 and y_v = 1.
      if (samp[0] != 0x22 && samp[0] != 0x21) {
        printk("Exifdemux: Subsample error, Not support  Y (%d, %d); Cb (%d, %d); Cr (%d, %d).", samp[0] >> 4,
               samp[0] & 15, samp[1] >> 4, samp[1] & 15, samp[2] >> 4, samp[2] & 15);
        return -3;
      }
      d.y_h = uint8_t(samp[0] >> 4);
      d.y_v = uint8_t(samp[0] & 15);
      d.sof_off = rel;
      d.sof_len = len;
      sof = true;
      break;
    }
    case 0xc1:
    case 0xc2:
    case 0xc3:
      printk("Exifdemux: We do not support SOF%d now, pos %x", int(mk - 0xc0), unsigned(pos));
      return -3;
    case 0xc4:
      // The limit keeps dht_count inside the descriptor's slots. It counts segments, not tables,
      // so one segment holding all four uses a single slot.
      if (d.dht_count >= 4) {
        printk("Exifdemux: Too many DHTs, max number is 4");
        return -3;
      }
      d.dht_off[d.dht_count] = rel;
      d.dht_len[d.dht_count++] = len;
      if (!std_table(s, pos, len)) {
        printk("Exifdemux: !DHT found@ 0x%x %x %x", unsigned(pos), unsigned(len), unsigned(d.dht_count));
        // A single non-standard table marks the whole picture. That is no refusal: feed runs such
        // a picture through jpeg_sw_transcode.
        p->transcode = -1;
      }
      break;
    case 0xdb:
      if (d.dqt_count >= 3) {
        printk("Exifdemux: Too many DQTs, max number is 3");
        return -3;
      }
      d.dqt_off[d.dqt_count] = rel;
      d.dqt_len[d.dqt_count++] = len;
      break;
    case 0xdd: {
      uint32_t ri = 0;
      if (!rb16(s, pos + 4, &ri))
        return -1;
      d.dri_off = rel;
      d.dri_len = len;
      d.restart_interval = ri;
      break;
    }
    // The scan header ends the check. Entropy-coded data follows it, so the quantisation tables,
    // Huffman tables and frame header must all have been seen by now.
    case 0xda:
      d.sos_off = rel;
      d.sos_len = len;
      if (!d.dqt_count || !d.dht_count || !sof) {
        printk("insufficient maker. DQT %d DHT %d SOF %d SOS %d", d.dqt_count, d.dht_count, int(sof), 1);
        return -3;
      }
      return 0;
    default:
      // The remaining SOF types are refused; 0xc8 (JPG) and 0xcc (DAC) share the range but are not
      // frame headers and are skipped like other segments.
      if (mk >= 0xc5 && mk <= 0xcf && mk != 0xc8 && mk != 0xcc) {
        printk("Exifdemux: %x%x Found", 0xff, unsigned(mk));
        return -3;
      }
      break;
    }
    // Two marker bytes plus a length that includes itself: a segment at 100 with length 67 is
    // followed by the next marker at 169.
    pos += 2 + len;
  }
}

// The exposure record's tags: rationals from their data, the rest from the value.
struct info_tag {
  uint16_t tag;
  uint8_t kind;  // 'R' two u32 at the offset, 'S' a u16, 'B' the first byte, 'V' four bytes, 'G' a u8
  uint8_t off;   // field offset in exif_info_t
};
// The offset is narrowed to 8 bits, so a field used here must start within the first 256 bytes of
// exif_info_t.
#define INFO(tag, kind, field)                       \
  {                                                  \
    tag, kind, uint8_t(offsetof(exif_info_t, field)) \
  }
const info_tag INFO_TAGS[] = {
    INFO(0x829a, 'R', exposure_time),
    INFO(0x829d, 'R', fnumber),
    INFO(0x8822, 'S', exposure_program),
    INFO(0x920a, 'R', focal_length),
    INFO(0x9206, 'R', subject_distance),
    INFO(0xa401, 'S', custom_rendered),
    INFO(0xa402, 'S', exposure_mode),
    INFO(0xa403, 'S', white_balance),
    INFO(0xa405, 'S', focal_35mm),
    INFO(0xa406, 'S', scene_capture),
    INFO(0xa409, 'S', saturation),
    INFO(0xa40c, 'S', subject_distance_range),
    INFO(0x9201, 'R', shutter_speed),
    INFO(0x9202, 'R', aperture),
    INFO(0x9204, 'R', exposure_bias),
    INFO(0x9205, 'R', max_aperture),
    INFO(0xa404, 'R', digital_zoom),
    INFO(0x9207, 'S', metering_mode),
    INFO(0x9208, 'S', light_source),
    INFO(0xa000, 'V', flashpix_version),
    INFO(0xa001, 'S', color_space),
    INFO(0xa217, 'S', sensing_method),
    INFO(0xa215, 'R', exposure_index),
    INFO(0xa300, 'B', file_source),
    INFO(0xa301, 'B', scene_type),
    INFO(0x9209, 'S', flash),
    INFO(0x8827, 'S', iso),
    INFO(0xa407, 'G', gain_control),
};
#undef INFO

// Copies one Exif entry into the record if INFO_TAGS lists its tag; other tags fall through
// without effect. Fields are reached by byte offset, so a row's kind has to match the width of its
// field.
void read_info(reader &s, const entry_t &e)
{
  fmt_photo_rec_t *r = s.r;
  auto *base = reinterpret_cast<uint8_t *>(&r->info);
  for (const info_tag &t : INFO_TAGS) {
    if (t.tag != e.tag)
      continue;
    switch (t.kind) {
    case 'R': {
      uint8_t b[8];
      // With a count of 0, or data outside the file, the field keeps the zeros that parse put
      // there.
      if (e.count >= 1 && rd(s, s.tiff + e.value, b, 8)) {
        uint32_t v[2] = {t32(s, b), t32(s, b + 4)};
        memcpy(base + t.off, v, 8);
      }
      break;
    }
    case 'S': {
      // Undoes the packing of entry_of, where the first of several SHORTs sits in the upper half.
      uint16_t v = uint16_t(e.count == 1 ? e.value : e.value >> 16);
      memcpy(base + t.off, &v, 2);
      break;
    }
    // An UNDEFINED value with the bytes 3, 0, 0, 0 arrives as 0x03000000 from a big-endian file
    // and as 0x00000003 from a little-endian one; both give 3.
    case 'B': {
      // The value field as the entry reader gave it: the byte comes first.
      uint16_t v = uint16_t(e.type == EXIF_BYTE || s.be ? e.value >> 24 : e.value & 0xff);
      memcpy(base + t.off, &v, 2);
      break;
    }
    case 'V': {
      // Writes the value back in the order it was read in, which restores the four bytes as they
      // stand in the file.
      uint8_t b[4];
      if (s.be)
        put_be32(b, e.value);
      else
        put_le32(b, e.value);
      memcpy(base + t.off, b, 4);
      break;
    }
    default: base[t.off] = uint8_t(e.count == 1 ? e.value : e.value >> 16); break;
    }
  }
}

// APP1 at data (length n): the TIFF structure.
int parse_app1(reader &s, uint32_t data, uint32_t n)
{
  fmt_photo_rec_t *r = s.r;
  uint8_t h[14];
  // 14 = the 6-byte "Exif" identifier with its padding + the 8-byte TIFF header. A wrong
  // identifier is merely logged; the magic number 42 decides.
  if (n < 14 || !rd(s, data, h, 14))
    return -1;
  if (memcmp(h, "Exif", 4) != 0)
    printk("Exifdemux: Expecting EXIF! %x", unsigned(get_be32(h)));
  if (h[5] != 0)
    printk("Exifdemux: Pad should be 00");
  // TIFF offsets count from the byte-order mark, which lies behind the six identifier bytes.
  s.tiff = data + 6;
  s.be = h[6] == 'M' && h[7] == 'M';
  r->big_endian = s.be;
  if (t16(s, h + 8) != 42) {
    printk("Exifdemux: tiff_get_header fail");
    return -1;
  }
  // One buffer serves all the directories in turn, so what is needed from IFD0 is copied to locals
  // before the next read_ifd overwrites it.
  entry_t e[64];
  uint32_t next = 0, exif = 0, gps = 0, date = 0;
  int n0 = read_ifd(s, t32(s, h + 10), e, 64, &next);
  if (n0 < 0) {
    printk("Exifdemux: IFD0 unreadable");
    return -1;
  }
  for (int i = 0; i < n0; i++) {
    switch (e[i].tag) {
    case 0x0112:
      r->orientation = uint8_t(e[i].value);
      // Keeps the file position of the value field beside the value itself.
      r->orientation_pos = e[i].value_pos;
      break;
    case 0x0132: date = e[i].count >= 20 ? e[i].value : 0; break;
    case EXIF_TAG_EXIF_POINTER: exif = e[i].value; break;
    case EXIF_TAG_GPS_POINTER: gps = e[i].value; break;
    default: break;
    }
  }
  // A date needs its 20 bytes, 19 characters and a terminator; the terminator is forced in case
  // the file has none.
  if (date && rd(s, s.tiff + date, r->date, 20))
    r->date[19] = 0;
  uint32_t unused = 0;
  if (exif) {
    // An unreadable directory gives -1, so the loop does not run and the record stays without
    // exposure data while the parse goes on.
    int ne = read_ifd(s, exif, e, 64, &unused);
    for (int i = 0; i < ne; i++) {
      r->info_present = 1;
      read_info(s, e[i]);
      switch (e[i].tag) {
      case 0xa002: r->pic[EXIF_PIC_FULL].width = e[i].value; break;
      case 0xa003: r->pic[EXIF_PIC_FULL].height = e[i].value; break;
      case 0x927c:
        r->maker_pos = s.tiff + e[i].value;
        r->maker_size = e[i].count;
        break;
      case 0xa40b:
        // Up to four bytes lie in the entry itself, so the position is that of the value field;
        // longer data is found through the offset.
        r->device_pos = e[i].count > 4 ? s.tiff + e[i].value : e[i].value_pos;
        r->device_size = e[i].count;
        break;
      default: break;
      }
    }
  }
  if (gps) {
    int ng = read_ifd(s, gps, e, 64, &unused);
    // Sets the error mark but does not stop the parse; the pictures can still be found.
    if (ng < 0) {
      printk("fmt_exifdemux_get_gps_ifd(): p_source->read() fail.");
      r->error = 1;
    }
    for (int i = 0; i < ng; i++)
      if (e[i].tag < EXIF_GPS_TAGS) {
        r->gps_present = 1;
        r->gps[e[i].tag] = exif_gps_entry_t{1, uint16_t(e[i].type), e[i].count, e[i].value};
      }
  }
  // A missing thumbnail is no failure: parse fills that slot with the full view.
  if (next == 0) {
    printk("Exifdemux: No IFD1");
    return 0;
  }
  int n1 = read_ifd(s, next, e, 64, &unused);
  uint32_t toff = 0, tlen = 0;
  for (int i = 0; i < n1; i++) {
    if (e[i].tag == EXIF_TAG_JPEG_FORMAT)
      toff = e[i].value;
    else if (e[i].tag == EXIF_TAG_JPEG_LENGTH)
      tlen = e[i].value;
  }
  exif_picture_t &t = r->pic[EXIF_PIC_THUMB];
  uint32_t at = s.tiff + toff;
  uint32_t soi = 0;
  // The range must lie inside the file, tested by subtraction against wrap-around, and begin with
  // an SOI.
  if (toff && tlen >= 4 && at < s.size && tlen <= s.size - at && rb16(s, at, &soi) && soi == 0xffd8) {
    int rc = check_stream(s, &t, at + 2, at + tlen);
    if (rc != 0) {
      printk("Exifdemux: TMB Unsupported %d", rc);
      // check_stream may have filled part of the picture. Clearing it makes size 0, which is how
      // parse recognises a missing thumbnail.
      memset(&t, 0, sizeof t);
    } else {
      // With the SOI at 1000 and a length of 5000 the offset is 1002 and the size 5000; feed then
      // reads size - 2 = 4998 bytes.
      t.offset = at + 2;
      t.size = tlen;
    }
  }
  return 0;
}

int parse(fmt_photo_rec_t *r)
{
  // Everything that a file may leave out is reset first, so an absent tag reads as zero and not as
  // a value from an earlier parse.
  memset(r->pic, 0, sizeof r->pic);
  r->big_endian = r->orientation = r->info_present = r->gps_present = 0;
  r->orientation_pos = r->maker_pos = r->maker_size = r->device_pos = r->device_size = 0;
  r->app13_pos = r->app13_size = 0;
  r->screennail = 0;
  memset(r->date, 0, sizeof r->date);
  memset(&r->info, 0, sizeof r->info);
  memset(r->gps, 0, sizeof r->gps);
  page_block cache;
  if (cache.p == nullptr) {
    printk("fmt_exifdemux_parse: cannot get mpl");
    return -1;
  }
  int64_t len = r->stream_ops->getlength ? r->stream_ops->getlength(r->stream) : -1;
  // The upper limit keeps positions and lengths representable in the signed 32-bit arguments of
  // the stream calls.
  if (len < 4 || len > 0x7fffffff)
    return -1;
  reader s{r, uint32_t(len), true, 0};
  s.page = static_cast<uint8_t *>(cache.p);
  r->head.file_size = s.size;
  uint32_t soi = 0;
  if (!rb16(s, 0, &soi) || soi != 0xffd8) {
    printk("Cannot found SOI");
    return -1;
  }
  bool app1 = false, full = false;
  uint32_t pos = 2;
  while (!full) {
    uint8_t m[4];
    if (!rd(s, pos, m, 4)) {
      printk("Exifdemux: no picture before the end of the file");
      return -1;
    }
    uint32_t mk = m[1], len16 = get_be16(m + 2);
    if (m[0] != 0xff) {
      printk("Exifdemux: marker expected at 0x%x", unsigned(pos));
      return -1;
    }
    // The first marker outside APP0 to APP15 begins the full view. The stream fed later starts
    // here, so the APPn segments in front of it don't reach the decoder.
    if (mk < 0xe0 || mk > 0xef) {
      int rc = check_stream(s, &r->pic[EXIF_PIC_FULL], pos, s.size);
      if (rc != 0) {
        printk("Exifdemux: Full Unsupported %d", rc);
        return -1;
      }
      r->pic[EXIF_PIC_FULL].offset = pos;
      // Two more than the bytes left, for the SOI that feed writes: a picture starting at 4000 in
      // a file of 100000 bytes has size 96002.
      r->pic[EXIF_PIC_FULL].size = s.size - pos + 2;
      r->main_y_sampling = uint8_t(r->pic[EXIF_PIC_FULL].desc.y_h << 4 | r->pic[EXIF_PIC_FULL].desc.y_v);
      full = true;
      break;
    }
    if (len16 == 0 || len16 >= s.size || len16 < 2) {
      printk("Exifdemux: %s tag 0x%x len %d > fsize %d or == 0", "file", unsigned(0xff00 | mk), int(len16),
             int(s.size));
      return -1;
    }
    // The first APP1 alone is parsed; later ones are stepped over.
    if (mk == 0xe1 && !app1) {
      app1 = true;
      if (parse_app1(s, pos + 4, len16 - 2) != 0) {
        printk("parse app1 fail");
        return -1;
      }
    } else if (mk == 0xe2) {
      exif_picture_t &sn = r->pic[EXIF_PIC_SCREEN];
      uint32_t soi2 = 0;
      // APP2 also carries other data, so a segment starts the screennail if its payload opens with
      // an SOI and passes check_stream; otherwise the slot is cleared and the next APP2 is tried.
      // Later segments are continuations that add their payload. A first segment of length 4002
      // gives size 4000, SOI included.
      if (!r->screennail) {
        if (len16 > 6 && rb16(s, pos + 4, &soi2) && soi2 == 0xffd8 &&
            check_stream(s, &sn, pos + 6, pos + 2 + len16) == 0) {
          r->screennail = 1;
          sn.offset = pos + 6;
          sn.size = len16 - 2;
        } else {
          memset(&sn, 0, sizeof sn);
        }
      } else {
        sn.size += len16 - 2;
      }
    } else if (mk == 0xed) {
      r->app13_size = len16 - 2;
      r->app13_pos = pos + 4;
    }
    pos += 2 + len16;
  }
  exif_picture_t &f = r->pic[EXIF_PIC_FULL];
  // Runs after the full view is complete, so the copies carry its descriptor and transcode mark
  // too.
  if (r->pic[EXIF_PIC_THUMB].size == 0)
    r->pic[EXIF_PIC_THUMB] = f;
  if (!r->screennail)
    r->pic[EXIF_PIC_SCREEN] = f;
  if (f.width > MAX_WIDTH) {
    printk("Exifdemux: Block the JPEG %s which width > 4608", "file");
    return -1;
  }
  // Multiplied in 64 bits, as two 32-bit factors could wrap. The limit itself passes: 4000 x 3000
  // = 12000000 is accepted, 4608 x 3456 = 15925248 is not.
  if (uint64_t(f.width) * f.height > MAX_PIXELS) {
    printk("Exifdemux: Block the JPEG %s which total pixel > 12M", "file");
    return -1;
  }
  return 0;
}

fmt_photo_rec_t *rec_of(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  return fh ? reinterpret_cast<fmt_photo_rec_t *>(fh->context) : nullptr;
}

// Reads the screennail's slices one after the other to dst.
int read_slices(fmt_photo_rec_t *r, const exif_picture_t &p, uint8_t *dst, uint32_t room)
{
  reader s{r, r->head.file_size, true, 0};
  // Back from the first byte behind the SOI to the segment's marker: 2 marker bytes + 2 length
  // bytes + 2 SOI bytes.
  uint32_t pos = p.offset - 6, done = 0;
  bool first = true;
  for (;;) {
    uint8_t m[4];
    // The slices have to follow one another directly; the first marker that is not APP2 ends the
    // picture, and the bytes gathered so far are the result.
    if (!rd(s, pos, m, 4) || m[0] != 0xff || m[1] != 0xe2)
      return int(done);
    uint32_t len = get_be16(m + 2);
    if (len < 2)
      return -1;
    // Leaves out the first slice's SOI, which feed has written already. The inner choice stops the
    // subtraction from wrapping: a payload of 1 byte gives n = 0.
    uint32_t skip = first ? 2 : 0, n = len - 2 - (len - 2 >= skip ? skip : len - 2);
    if (n > room - done || !rd(s, pos + 4 + skip, dst + done, n))
      return -1;
    done += n;
    first = false;
    pos += 2 + len;
  }
}

// Builds the picture at the ring's write pointer and moves that pointer as the last step, so after
// a failed read or transcode the partial data has not been committed.
int feed(fmt_photo_rec_t *r, uint32_t what)
{
  int which = what == EXIFDEMUX_FEED_FULL    ? EXIF_PIC_FULL
              : what == EXIFDEMUX_FEED_THUMB ? EXIF_PIC_THUMB
                                             : EXIF_PIC_SCREEN;
  bool slices = which == EXIF_PIC_SCREEN && r->screennail;
  if (which == EXIF_PIC_SCREEN && !r->screennail) {
    printk("No screennail, show fullview");
    // Switching to the full view also makes the room check and the messages use its figures.
    which = EXIF_PIC_FULL;
  }
  const exif_picture_t &p = r->pic[which];
  if (fmt_demux_align_bits_fifo(r->bits, 32) != 0)
    return -1;
  uintptr_t wp = iavobj_get_bits_wp(r->bits), limit = uintptr_t(r->ring_limit);
  // The room is the straight stretch up to ring_limit, because the picture is written in one piece
  // without wrapping.
  uint32_t room = wp < limit ? uint32_t(limit - wp) : 0;
  uint32_t need = which == EXIF_PIC_FULL ? r->head.file_size : p.size;
  const char *name = which == EXIF_PIC_FULL ? "FULL_VIEW" : "THUMBNAIL";
  // room < need is tested first so that room - need can't wrap. The transcode case asks for the
  // extra work size on top of the picture.
  bool over = p.transcode ? room < need || room - need < EXIFDEMUX_TRANSCODE_WORK : room < need;
  if (over || p.size < 2) {
    if (p.transcode)
      printk("Exifdemux: %s size %d + 768K > IAV Buffer size %d, IAV Buffer overflow!", name, int(need),
             int(room));
    else
      printk("Exifdemux: %s size %d > IAV Buffer size %d, IAV Buffer overflow!", name, int(need), int(room));
    // The parsed mark stays set, so later process calls on this record fail at once without a new
    // parse.
    r->head.valid = 0;
    r->error = 1;
    return -1;
  }
  auto *dst = reinterpret_cast<uint8_t *>(wp);
  dst[0] = 0xff;
  dst[1] = 0xd8;
  uint32_t size = p.size;
  if (slices) {
    int n = read_slices(r, p, dst + 2, room - 2);
    if (n < 0) {
      printk("fmt_exifdemux_process(): p_source->read() fail.");
      r->error = 1;
      return -1;
    }
    // The count really gathered replaces the recorded size, which may include APP2 segments that
    // don't follow directly; 2 is added for the SOI.
    size = uint32_t(n) + 2;
  } else {
    if (r->stream_ops->seek(r->stream, p.offset, 0) < 0) {
      printk("fmt_exifdemux_process(): p_source->seek() fail.");
      r->error = 1;
      return -1;
    }
    if (r->stream_ops->read(r->stream, int32_t(size - 2), dst + 2) != int32_t(size - 2)) {
      printk("fmt_exifdemux_process(): p_source->read() fail.");
      r->error = 1;
      return -1;
    }
  }
  // Rewrites the picture in place at dst with a temporary work buffer, which is freed whether or
  // not the transcode succeeds; the new length replaces the old one.
  if (p.transcode) {
    void *work = nullptr, *raw = nullptr;
    int n = -1;
    if (iav_buf_alloc(&work, &raw, EXIFDEMUX_TRANSCODE_WORK) == 0) {
      n = jpeg_sw_transcode(dst, static_cast<uint8_t *>(work), EXIFDEMUX_TRANSCODE_WORK, room, &p);
      (void)iav_buf_free(raw);
    }
    if (n < 0) {
      printk("fmt_exifdemux_process() transcode fail");
      return -1;
    }
    size = uint32_t(n);
  }
  if (iavobj_update_bits_wp(r->bits, size) != 0)
    return -1;
  return fmt_demux_align_bits_fifo(r->bits, 32);
}

}  // namespace

int fmt_exifdemux_parse(fmt_photo_rec_t *r) { return r ? parse(r) : -1; }

// The block and the inited mark are stored after fmt_impl_start has succeeded; open refuses while
// inited is 0.
int fmt_exifdemux_init(void)
{
  void *block = nullptr;
  if (fmt_impl_start(g.inited != 0, "exifdemux fmt", "FMT: allocate exifdemux fmt contex fail",
                     g.max_instances * uint32_t(sizeof(exifdemux_inst_t)), &g.mutex, &block) != 0)
    return -1;
  g.instances = static_cast<exifdemux_inst_t *>(block);
  g.inited = 1;
  return 0;
}

// There is no parameter to set: the result is -1 whatever is passed, though with a handle the
// mutex is taken and released first.
int fmt_exifdemux_set(void *h, uint32_t, uint32_t)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

// Like the setter, it has nothing to offer and leaves the output untouched.
int fmt_exifdemux_get(void *h, uint32_t, uint32_t *)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

// Claims a free slot, then opens the stream. The slot is marked under the mutex, which is released
// before the stream call so that a slow open doesn't hold up other handles.
int fmt_exifdemux_open(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  fmt_photo_rec_t *r = rec_of(h);
  if (!g.inited || r == nullptr || r->stream_ops == nullptr)
    return -1;
  {
    mtx_guard lock(g.mutex);
    exifdemux_inst_t *in = nullptr;
    for (uint32_t i = 0; i < g.max_instances && !in; i++)
      if (!g.instances[i].in_use)
        in = &g.instances[i];
    if (in == nullptr) {
      printk("VEXA exifdemux fmt has too many instances");
      return -1;
    }
    in->id = uint32_t(in - g.instances);
    in->in_use = 1;
    fh->instance = in;
  }
  r->error = 0;
  // The mode string "r" in 16-bit characters.
  static const uint16_t mode[2] = {0x72, 0};
  if (r->stream_ops->open && r->stream_ops->open(r->stream, r->head.file_name, mode) != 0) {
    printk("fmt_exifdemux_open(): p_strio_new->open(%s) fail.", "file");
    // Gives the slot back; otherwise failed opens would use up both instances.
    mtx_guard lock(g.mutex);
    memset(fh->instance, 0, sizeof(exifdemux_inst_t));
    fh->instance = nullptr;
    return -1;
  }
  return 0;
}

int fmt_exifdemux_close(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  fmt_photo_rec_t *r = rec_of(h);
  if (r == nullptr || fh->instance == nullptr)
    return -1;
  int rc = 0;
  // A failing stream close is reported through the result, but the slot is released all the same.
  if (r->stream_ops->close && r->stream_ops->close(r->stream) != 0) {
    printk("fmt_exifdemux_close(): p_strio_new->close() fail.");
    rc = -1;
  }
  mtx_guard lock(g.mutex);
  memset(fh->instance, 0, sizeof(exifdemux_inst_t));
  fh->instance = nullptr;
  return rc;
}

int fmt_exifdemux_process(void *h, uint32_t what, uint32_t, uint32_t)
{
  fmt_photo_rec_t *r = rec_of(h);
  if (r == nullptr || static_cast<fmt_handle_t *>(h)->instance == nullptr)
    return -1;
  jpeg_huff_lut_init();
  if (!r->head.parsed) {
    // Set before the parse, so a file that failed is not parsed again on the next call.
    r->head.parsed = 1;
    r->head.valid = parse(r) == 0;
  }
  if (!r->head.valid) {
    printk("fmt_exifdemux_process(): the file is not a JPEG picture we can feed");
    return -1;
  }
  // A value outside the feed range is a request to parse alone: it succeeds without touching the
  // ring.
  if (what < EXIFDEMUX_FEED_FULL || what > EXIFDEMUX_FEED_SCREEN)
    return 0;
  return feed(r, what) != 0 ? -1 : 0;
}

namespace {

// The file information of a still (MW_FMT_GET_FILE_INFO of type 2): the cache's
// record of the name, parsed when it is not yet, into the record asked for.
int photo_info(const fmt_info_req_t *q)
{
  if (q == nullptr || q->path == nullptr || q->info == nullptr)
    return -1;
  auto r = static_cast<fmt_photo_rec_t *>(fmt_cache_lookup(1, q->path));
  if (r == nullptr)
    return -1;
  // The parse result is ignored here because the valid mark tells the outcome, also for a record
  // parsed earlier.
  if (!r->head.parsed)
    (void)fmt_parse_media_file(&fmt_exifdemux_ops, r, q->stream_id, q->stream_id);
  if (!r->head.valid)
    return -1;
  auto v = static_cast<fmt_photo_info_t *>(q->info);
  // The first four bytes belong to the caller and are kept; the rest is zeroed, so the exposure
  // fields read 0 when the file has no Exif directory.
  memset(reinterpret_cast<uint8_t *>(v) + 4, 0, sizeof *v - 4);
  const exif_picture_t &m = r->pic[EXIF_PIC_FULL], &t = r->pic[EXIF_PIC_THUMB];
  v->width = m.width;
  v->height = m.height;
  v->main_size = m.size;
  v->thumb_present = t.size != 0;
  v->thumb_w = t.width;
  v->thumb_h = t.height;
  v->thumb_size = t.size;
  v->screennail = r->screennail == 1;
  v->orientation = r->orientation;
  if (r->info_present) {
    const uint32_t words[6] = {r->info.exposure_time[0], r->info.exposure_time[1], r->info.fnumber[0],
                               r->info.fnumber[1],       r->info.focal_length[0],  r->info.focal_length[1]};
    memcpy(v->exif, words, sizeof words);
    v->iso = r->info.iso;
  }
  // Points into the cached record and is not a copy, so it holds no longer than that record does.
  v->date = r->date;
  v->maker_pos = r->maker_pos;
  v->maker_size = r->maker_size;
  v->device_pos = r->device_pos;
  v->device_size = r->device_size;
  return 0;
}

}  // namespace

int fmt_exifdemux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_GET_FILE_INFO: return photo_info(reinterpret_cast<const fmt_info_req_t *>(uintptr_t(arg)));
  // Gives 0 for a name that ends in one of the three extensions and -1 for others, including a
  // name for which no extension is found. The file itself is not opened.
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *ext = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    return ext && (fmt_ext_equal(ext, "THM") || fmt_ext_equal(ext, "JPG") || fmt_ext_equal(ext, "JPEG")) ? 0
                                                                                                         : -1;
  }
  case MW_FMT_GET_CAPABILITY: return 2;
  default: printk("EXIFDEMUX fmt_exifdemux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

// The entries are positional and must follow the member order of fmt_ops_t. The extern "C" also
// gives the table external linkage, which a plain const at namespace scope would not have in C++.
extern "C" const fmt_ops_t fmt_exifdemux_ops = {
    fmt_exifdemux_init,  fmt_exifdemux_set,     fmt_exifdemux_get, fmt_exifdemux_open,
    fmt_exifdemux_close, fmt_exifdemux_process, fmt_exifdemux_func};
