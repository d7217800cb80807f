// The software JPEG Huffman transcoder: re-codes a baseline picture's
// entropy-coded data with the standard Huffman tables, symbol by symbol,
// copying every coefficient's extra bits unchanged, so that the DSP's
// decoder (which knows only the standard tables) can decode it. The output
// goes through a ring in the work buffer and is copied back over the
// picture behind the reading point.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/still/fmt_still.h"

// The standard Huffman tables (luminance DC, luminance AC, chrominance DC,
// chrominance AC), each behind its class/id byte, as one DHT segment holds them.
extern "C" const uint8_t exif_std_dht[416] = {
    0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x10, 0x00, 0x02, 0x01, 0x03,
    0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04,
    0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91,
    0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a,
    0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2,
    0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9,
    0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6,
    0xf7, 0xf8, 0xf9, 0xfa, 0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x11,
    0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00,
    0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72,
    0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95,
    0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2,
    0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

namespace {

// The ring takes the largest power of two that fits behind this offset, so a 768 KB work buffer
// gives a 512 KB ring.
constexpr uint32_t OUT_AT = 256u << 10;  // the output ring's offset in the work buffer

// Indexed by symbol, with the code right-aligned. A size of 0 marks a symbol the table has no code
// for, which block() refuses.
struct enc_table {
  uint16_t code[256];
  uint8_t size[256];
};
enc_table std_enc[4];  // luminance DC, luminance AC, chrominance DC, chrominance AC
bool std_ready;

// Indexed by code length: the codes of one length run from mincode to maxcode, and valptr is the
// place of the first one's symbol in vals. A maxcode of -1 marks a length without codes.
struct dec_table {
  int32_t maxcode[18];
  int32_t mincode[17];
  int32_t valptr[17];
  uint8_t vals[256];
  bool present;
};

// Codes of a table from its 16 counts (T.81 Annex C).
void build_enc(const uint8_t *bits, const uint8_t *vals, enc_table *t)
{
  memset(t, 0, sizeof *t);
  uint32_t code = 0, k = 0;
  for (uint32_t len = 1; len <= 16; len++) {
    for (uint32_t i = 0; i < bits[len - 1] && k < 256; i++, k++) {
      // Codes of one length count upwards, and each longer length starts at the next code doubled.
      // In the luminance DC table symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol 6
      // gets 1110.
      t->code[vals[k]] = uint16_t(code++);
      t->size[vals[k]] = uint8_t(len);
    }
    code <<= 1;
  }
}

// Fills the per-length ranges decode() searches. On false the table stays marked as not present,
// since the flag is set last.
bool build_dec(const uint8_t *bits, const uint8_t *vals, uint32_t nvals, dec_table *t)
{
  memset(t, 0, sizeof *t);
  uint32_t total = 0;
  for (int i = 0; i < 16; i++)
    total += bits[i];
  if (total > 256 || total > nvals)
    return false;
  memcpy(t->vals, vals, total);
  int32_t code = 0, k = 0;
  for (int len = 1; len <= 16; len++) {
    if (bits[len - 1]) {
      t->valptr[len] = k;
      t->mincode[len] = code;
      code += bits[len - 1];
      k += bits[len - 1];
      t->maxcode[len] = code - 1;
    } else {
      t->maxcode[len] = -1;
    }
    // Tested before the shift, so code is the number just past this length's last code. Three
    // codes of length 1 give 3 > 2 and are refused, while a completely filled length passes.
    if (code > (1 << len))
      return false;  // more codes than the length holds
    code <<= 1;
  }
  t->maxcode[17] = 0x7fffffff;
  t->present = true;
  return true;
}

// The entropy-coded input: FF 00 unstuffed; at a marker zeros are read and
// the marker stays.
struct bit_reader {
  // p is the next byte to load and runs ahead of the decoded bits by what acc holds. The n unread
  // bits sit at the top of acc.
  const uint8_t *p, *end;
  uint32_t acc = 0;
  int n = 0;
  bool at_marker = false;
  // Tops acc up to at least 25 bits, enough for the longest single read of 15 extra bits. Zeros
  // stand in once a marker or the end is met, so p stops there.
  bool fill()
  {
    while (n <= 24) {
      uint32_t b = 0;
      if (!at_marker && p < end) {
        b = *p;
        if (b == 0xff) {
          if (p + 1 < end && p[1] == 0x00) {
            p += 2;
          } else {
            at_marker = true;
            b = 0;
          }
        } else {
          p++;
        }
      } else if (!at_marker) {
        at_marker = true;  // the end of the data
      }
      acc |= b << (24 - n);
      n += 8;
    }
    return true;
  }
  uint32_t bits(int k)
  {
    // A zero-length read needs its own exit, because shifting a 32-bit value by 32 is undefined.
    if (k == 0)
      return 0;
    fill();
    uint32_t v = acc >> (32 - k);
    acc <<= k;
    n -= k;
    return v;
  }
  void align()
  {
    int drop = n % 8;
    acc <<= drop;
    n -= drop;
  }
};

// produced and copied are running totals that are never wrapped. Their difference is the ring's
// fill, and mask, the size less one, turns a total into an index, which requires a power-of-two
// size.
struct out_ring {
  uint8_t *buf;
  uint32_t mask;
  uint64_t produced = 0, copied = 0;
  uint32_t acc = 0;
  int n = 0;
  bool overflow = false;
  void byte(uint8_t b)
  {
    // The ring is full when the difference reaches its size. The byte is dropped and the flag
    // stays set, so the caller can test it once per MCU instead of after every byte.
    if (produced - copied > mask) {
      overflow = true;
      return;
    }
    buf[produced++ & mask] = b;
  }
  // Appends the low k bits of v, highest first. A finished FF byte gets a 00 behind it, which is
  // why entropy-coded data goes through here while markers and segments use byte() directly.
  void bits(uint32_t v, int k)
  {
    for (int i = k - 1; i >= 0; i--) {
      acc = acc << 1 | ((v >> i) & 1);
      if (++n == 8) {
        byte(uint8_t(acc));
        if (uint8_t(acc) == 0xff)
          byte(0);
        acc = 0;
        n = 0;
      }
    }
  }
  void pad()
  {
    // Fills the last byte with 1 bits: with n at 3, five ones are added. Nothing is written when
    // the output already ends on a byte.
    if (n)
      bits(0xffu, 8 - n);
  }
};

// Returns the symbol, or -1 when 16 bits match no code. With the standard luminance DC table the
// bits 100 match at length 3: code 4, mincode 2 and valptr 1 give vals[3], symbol 3.
int decode(bit_reader &r, const dec_table &t)
{
  int32_t code = 0;
  for (int len = 1; len <= 16; len++) {
    code = code << 1 | int32_t(r.bits(1));
    if (t.maxcode[len] >= 0 && code <= t.maxcode[len] && code >= t.mincode[len])
      return t.vals[t.valptr[len] + code - t.mincode[len]];
  }
  return -1;
}

// Re-codes one 8x8 block. Only the Huffman codes change; the DC value remains a difference and no
// coefficient is rebuilt, so no predictor is kept here.
bool block(bit_reader &r, out_ring &o, const dec_table &dc, const dec_table &ac, const enc_table &edc,
           const enc_table &eac)
{
  int s = decode(r, dc);
  if (s < 0 || s > 11 || edc.size[s] == 0)
    return false;
  o.bits(edc.code[s], edc.size[s]);
  o.bits(r.bits(s), s);
  // k is the next coefficient's index, from 1 because the DC is done. A block whose last
  // coefficient is coded has no end-of-block symbol: at k = 60, symbol 0x31 skips three and fills
  // index 63, giving k = 64.
  for (int k = 1; k < 64;) {
    int rs = decode(r, ac);
    if (rs < 0 || eac.size[rs] == 0)
      return false;
    o.bits(eac.code[rs], eac.size[rs]);
    int run = rs >> 4, size = rs & 15;
    o.bits(r.bits(size), size);
    if (size == 0) {
      // Run 15 with size 0 stands for 16 zeros and the block goes on. The only other size-0 symbol
      // in the standard AC tables is 00.
      if (run != 15)
        return true;  // end of block
      k += 16;
    } else {
      k += run + 1;
    }
    if (k > 64)
      return false;
  }
  return true;
}

void seg(out_ring &o, const uint8_t *p, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++)
    o.byte(p[i]);
}

}  // namespace

void jpeg_huff_lut_init(void)
{
  if (std_ready)
    return;
  // Starts of the four tables: a DC table takes 1 + 16 + 12 = 29 bytes and an AC table 1 + 16 +
  // 162 = 179.
  static const uint32_t at[4] = {0, 29, 208, 237};
  for (int t = 0; t < 4; t++)
    build_enc(exif_std_dht + at[t] + 1, exif_std_dht + at[t] + 17, &std_enc[t]);
  std_ready = true;
}

// Output overwrites the input while it is still being decoded, so a -1 from the MCU loop can leave
// the picture partly replaced. The decoding tables are static, so calls must not overlap.
int jpeg_sw_transcode(uint8_t *stream, uint8_t *work, uint32_t work_size, uint32_t room,
                      const exif_picture_t *pic)
{
  if (stream == nullptr || work == nullptr || pic == nullptr || work_size < OUT_AT + 4096 || room <= 1023 ||
      pic->size < 4 || pic->size > room)
    return -1;
  jpeg_huff_lut_init();
  const exif_decode_desc_t &d = pic->desc;
  const uint8_t *base = stream + 2;  // offsets count from the first marker after SOI
  uint32_t limit = pic->size - 2;
  // Comparing len with what remains avoids a sum that could wrap. The lengths in the descriptor
  // leave out the two marker bytes, hence the + 2 at the calls.
  auto inside = [&](uint32_t off, uint32_t len) { return off < limit && len <= limit - off && len >= 4; };
  if (!inside(d.sos_off, d.sos_len + 2) || !inside(d.sof_off, d.sof_len + 2))
    return -1;
  // SOS: components 1, 2 and 3 with their table ids.
  const uint8_t *sos = base + d.sos_off;
  if (d.sos_len != 12 || sos[4] != 3)
    return -1;
  uint8_t td[3], ta[3];
  for (int c = 0; c < 3; c++) {
    // The output's SOS is a fixed segment naming components 1, 2 and 3, so other ids or another
    // order cannot be carried over.
    if (sos[5 + 2 * c] != c + 1)
      return -1;
    td[c] = sos[6 + 2 * c] >> 4;
    ta[c] = sos[6 + 2 * c] & 15;
    if (td[c] > 1 || ta[c] > 1)
      return -1;
  }
  // The file's tables: DC 0, DC 1, AC 0, AC 1.
  static dec_table dec[4];
  // The tables outlive a call, so the last picture's must be cleared or they would pass the check
  // for missing ones.
  for (dec_table &t : dec)
    t.present = false;
  for (uint32_t i = 0; i < d.dht_count; i++) {
    if (!inside(d.dht_off[i], d.dht_len[i] + 2))
      return -1;
    const uint8_t *p = base + d.dht_off[i] + 4, *end = base + d.dht_off[i] + 2 + d.dht_len[i];
    // One DHT segment may hold several tables, each a class/id byte, 16 counts and the symbols.
    while (p + 17 <= end) {
      uint32_t tc = p[0] >> 4, th = p[0] & 15, total = 0;
      for (int k = 0; k < 16; k++)
        total += p[1 + k];
      if (tc > 1 || th > 1 || p + 17 + total > end)
        return -1;
      if (!build_dec(p + 1, p + 17, total, &dec[tc * 2 + th]))
        return -1;
      p += 17 + total;
    }
  }
  for (int c = 0; c < 3; c++)
    if (!dec[td[c]].present || !dec[2 + ta[c]].present)
      return -1;

  uint32_t ring = 1;
  while (ring * 2 <= work_size - OUT_AT)
    ring *= 2;
  out_ring o{work + OUT_AT, ring - 1};
  // The header: SOI, the quantisation tables, SOF0, DRI, the standard DHT, SOS.
  o.byte(0xff);
  o.byte(0xd8);
  for (uint32_t i = 0; i < d.dqt_count; i++) {
    if (!inside(d.dqt_off[i], d.dqt_len[i] + 2))
      return -1;
    seg(o, base + d.dqt_off[i], d.dqt_len[i] + 2);
  }
  if (d.dqt_count == 1 && d.dqt_len[0] >= 67 && (base[d.dqt_off[0] + 4] >> 4) == 0) {
    static const uint8_t head[5] = {0xff, 0xdb, 0x00, 0x43, 0x01};
    seg(o, head, 5);
    seg(o, base + d.dqt_off[0] + 5, 64);
  }
  seg(o, base + d.sof_off, d.sof_len + 2);
  if (d.dri_len) {
    if (!inside(d.dri_off, d.dri_len + 2))
      return -1;
    seg(o, base + d.dri_off, d.dri_len + 2);
  }
  // The length 0x01a2 is 418: the 416 table bytes and the length field itself.
  static const uint8_t dht_head[4] = {0xff, 0xc4, 0x01, 0xa2};
  seg(o, dht_head, 4);
  seg(o, exif_std_dht, sizeof exif_std_dht);
  // Component 1 uses tables 0 and the other two tables 1. The choice of std_enc in the MCU loop
  // must agree with this.
  static const uint8_t sos_out[14] = {0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00,
                                      0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00};
  seg(o, sos_out, sizeof sos_out);

  uint32_t mw = d.y_h == 2 ? 16 : 8, mh = d.y_v == 2 ? 16 : 8;
  // Partial MCUs at the right and bottom edges are coded in full, so the counts round up: 1000
  // pixels at 16 per MCU make 63 columns.
  uint32_t cols = (pic->width + mw - 1) / mw, rows = (pic->height + mh - 1) / mh;
  int ny = d.y_h == 2 && d.y_v == 2 ? 4 : d.y_h == 2 ? 2 : d.y_h == 1 && d.y_v == 1 ? 1 : 2;
  bit_reader r{base + d.sos_off + 2 + d.sos_len, stream + pic->size};
  uint32_t lead = (ring / 1024);
  uint32_t rst = 0, since = 0;
  uint64_t mcus = uint64_t(cols) * rows;
  for (uint64_t m = 0; m < mcus; m++) {
    // Checked before an MCU, so no restart marker follows the last one. Restarts must stay at the
    // input's positions, because the copied DC differences start afresh there.
    if (d.restart_interval && since == d.restart_interval) {
      // The input's RSTn, then the output's own.
      r.align();
      // What is left in acc is padding and the zeros supplied at the marker. In well-formed data
      // the reader already stands on the marker, as at least 10 bits stay loaded after any read,
      // more than the 7 padding bits possible.
      r.acc = 0;
      r.n = 0;
      if (r.p + 1 < r.end && r.p[0] == 0xff && (r.p[1] & 0xf8) == 0xd0)
        r.p += 2;
      r.at_marker = false;
      o.pad();
      o.byte(0xff);
      o.byte(uint8_t(0xd0 + rst));
      rst = (rst + 1) & 7;
      since = 0;
    }
    for (int b = 0; b < ny + 2; b++) {
      int c = b < ny ? 0 : b - ny + 1;
      if (!block(r, o, dec[td[c]], dec[2 + ta[c]], std_enc[c ? 2 : 0], std_enc[c ? 3 : 1]))
        return -1;
    }
    since++;
    if (o.overflow)
      return -1;
    // Copy back what lies behind the reader's lead.
    uint64_t read_at = uint64_t(r.p - stream);
    // Waiting until both distances exceed lead, 512 bytes for a 512 KB ring, makes the copies come
    // in larger pieces.
    if (read_at > o.copied + lead && o.produced - o.copied > lead) {
      uint64_t n = o.produced - o.copied;
      // Bytes before read_at are already loaded or decoded and may be overwritten. With copied
      // 10000, read_at 10600 and produced 10900, 600 bytes go back and 300 wait in the ring.
      if (n > read_at - o.copied)
        n = read_at - o.copied;
      if (o.copied + n > room)
        return -1;
      for (uint64_t i = 0; i < n; i++)
        stream[o.copied + i] = o.buf[(o.copied + i) & o.mask];
      o.copied += n;
    }
  }
  o.pad();
  o.byte(0xff);
  o.byte(0xd9);
  if (o.overflow || o.produced > room)
    return -1;
  // The input is finished, so the rest is copied without regard to the reader, after the check
  // that the whole output fits in room.
  for (uint64_t i = o.copied; i < o.produced; i++)
    stream[i] = o.buf[i & o.mask];
  return int(o.produced);
}
