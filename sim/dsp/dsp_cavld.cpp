// The stand-in's CAVLD: reads the private picture the CAVLC decoder library
// wrote (decode-direction macroblock records, coefficients from the highest
// frequency down), turns each record into the DSP's encode-direction record
// and has the firmware's CAVLC encoder library code the picture again.
#include "sim/dsp/dsp_cavld.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "iav/cavlc/cavlc_tables.h"
#include "sim/dsp/dsp_mb_records.h"

namespace dspsim {
namespace {

constexpr size_t GOP_NAL_BYTES = 18;  // a GOP header's NAL unit after its start code

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Bits of a byte buffer, most significant first; 0 past the end.
struct bit_in {
  const uint8_t *p;
  size_t len, pos = 0;  // pos in bits
  bool over = false;
  uint32_t show32() const
  {
    uint32_t v = 0;
    for (int i = 0; i < 32; ++i) {
      size_t b = pos + size_t(i);
      uint32_t bit = b / 8 < len ? (p[b / 8] >> (7 - b % 8)) & 1 : 0;
      v = v << 1 | bit;
    }
    return v;
  }
  uint32_t get(uint32_t n)
  {
    if (!n)
      return 0;
    uint32_t v = show32() >> (32 - n);
    pos += n;
    if (pos > len * 8)
      over = true;
    return v;
  }
};

// One block read in the decode direction and written in the encode one.
bool recode_block(bit_in &in, mb_rec_writer &out, int table, uint32_t maxc, uint32_t &escapes)
{
  const cavlc_vlc_t *vlc = &cavlc_tab.jpeg_vlc[table];
  int32_t coef[16] = {};
  int32_t pos = int32_t(maxc);
  for (;;) {
    uint32_t e = cavlc_vlc_decode(vlc, in.show32());
    if (!e)
      return false;
    in.get(e >> 8);
    uint32_t sym = e & 0xff, run;
    int32_t v;
    if (sym == CAVLC_JPEG_EOB)
      break;
    if (sym == CAVLC_JPEG_ESC) {
      escapes += 1;
      run = in.get(4);
      v = int16_t(in.get(16));
    } else {
      run = sym >> 4;
      uint32_t size = sym & 15;
      if (!size)
        return false;
      v = cavlc_jpeg_value(in.get(size), size);
    }
    pos -= int32_t(run) + 1;
    if (pos < 0)
      return false;
    coef[pos] = v;
    if (pos == 0)
      break;
  }
  // Encode direction: scan order.
  int16_t levels[16];
  for (uint32_t i = 0; i < 16; ++i)
    levels[i] = int16_t(coef[i]);
  mb_rec_block(out, table, levels, int(maxc));
  return !in.over;
}

// Records of the private NAL unit, decode direction, to encode direction.
int convert_records(const uint8_t *p, size_t len, std::vector<uint8_t> &mb, std::vector<uint32_t> &offsets,
                    uint32_t &escapes)
{
  bit_in in{p, len};
  mb_rec_writer out{mb};
  for (uint32_t n = 0;; ++n) {
    if (in.pos / 8 + 4 > len) {
      std::fprintf(stderr, "cavld: records end without a last macroblock\n");
      return -1;
    }
    offsets.push_back(uint32_t(mb.size()));
    uint32_t first = in.get(32);
    bool intra = first >> 29 & 1;
    uint32_t extra[6];
    uint32_t nextra = 0, w0 = first;
    enum { SKIP, I16, I4, P16, P8 } kind;
    if (intra)
      kind = (first >> 30 & 1) ? I16 : I4;
    else
      kind = (first >> 31 & 1) ? SKIP : (first >> 30 & 1) ? P16 : P8;
    if (kind == I4 || kind == P16 || kind == P8) {
      nextra = kind == I4 ? 2 : kind == P16 ? 1 : 5;
      for (uint32_t i = 0; i < nextra; ++i)
        extra[i] = in.get(32);
      w0 = in.get(32);
    }
    uint32_t cat = intra ? 0 : kind == SKIP ? 2 : 1;
    uint32_t enc0 = (w0 & ~0xf00u) | cat << 8;
    if (kind == P16)
      enc0 &= ~(1u << 31);  // one 16x16 partition with a motion word
    out.put(32, enc0);
    for (uint32_t i = 0; i < nextra; ++i)
      out.put(32, extra[i]);
    // Residual blocks.
    uint32_t cbp = w0 >> 22 & 63;
    bool ok = true;
    if (kind == I16) {
      cbp = (w0 >> 26 & 3) << 4 | ((w0 >> 22 & 1) ? 15 : 0);
      ok = recode_block(in, out, CAVLC_JPEG_LUMA, 16, escapes);
    }
    if (kind != SKIP) {
      for (uint32_t b = 0; b < 16 && ok; ++b)
        if (cbp >> (b / 4) & 1)
          ok = recode_block(in, out, CAVLC_JPEG_LUMA, kind == I16 ? 15 : 16, escapes);
      if (cbp >> 4)
        for (int c = 0; c < 2 && ok; ++c)
          ok = recode_block(in, out, CAVLC_JPEG_CHROMA, 4, escapes);
      if (cbp >> 4 == 2)
        for (int b = 0; b < 8 && ok; ++b)
          ok = recode_block(in, out, CAVLC_JPEG_CHROMA, 15, escapes);
    }
    if (!ok) {
      std::fprintf(stderr, "cavld: macroblock %u: damaged residual\n", n);
      return -1;
    }
    // Each record ends at a word; the decode direction too.
    in.pos = (in.pos + 31) / 32 * 32;
    out.align32();
    if (w0 >> 28 & 1)
      return 0;
  }
}

// Appends a NAL unit with a 4-byte start code and emulation prevention,
// all bytes but the last `raw` ones.
void put_nal(std::vector<uint8_t> &v, const uint8_t *p, size_t len, size_t raw)
{
  v.insert(v.end(), {0, 0, 0, 1});
  uint32_t zeros = 0;
  for (size_t i = 0; i < len; ++i) {
    uint8_t b = p[i];
    if (i + raw < len && zeros >= 2 && b < 4) {
      v.push_back(3);
      zeros = 0;
    }
    v.push_back(b);
    zeros = b ? 0 : zeros + 1;
  }
}

}  // namespace

bool cavld_is_private(const uint8_t *pic, size_t len)
{
  for (size_t i = 0; i + 5 <= len; i += 4)
    if (be32(pic + i) == 1 && (pic[i + 4] & 31) == 27)
      return true;
  return false;
}

size_t cavld_picture_size(const uint8_t *pic, size_t len)
{
  for (size_t i = 0; i + 13 <= len; i += 4) {
    if (be32(pic + i) != 1 || (pic[i + 4] & 31) != 27)
      continue;
    uint32_t l = be32(pic + i + 5), v = be32(pic + i + 9);
    // The records, then the trailer of sixteen words.
    size_t end = i + 4 + 9 + size_t(v) + l + 64;
    return end < len ? end : len;
  }
  return 0;
}

void cavld_recoder_reset(cavld_recoder &r)
{
  r.started = false;
  r.escapes = 0;
}

int cavld_unpack(cavld_recoder &r, const uint8_t *pic, size_t len, bool *eos_out)
{
  r.hdr.clear();
  r.mb.clear();
  r.mb_offsets.clear();
  bool eos = false, have_slice = false, have_mbs = false;
  size_t i = 0;
  while (i + 8 <= len) {
    if (be32(pic + i) != 1) {
      i += 4;
      continue;
    }
    size_t nal = i + 4;
    size_t next = nal + 4;
    while (next + 4 <= len && be32(pic + next) != 1)
      next += 4;
    if (next + 4 > len)
      next = len;
    uint32_t type = pic[nal] & 31;
    if (type == 27) {
      uint32_t l = be32(pic + nal + 1), v = be32(pic + nal + 5);
      size_t data = nal + 9 + v;
      if (data + l > len) {
        std::fprintf(stderr, "cavld: macroblock data beyond the picture\n");
        return -1;
      }
      if (convert_records(pic + data, l, r.mb, r.mb_offsets, r.escapes) < 0)
        return -1;
      have_mbs = true;
      // The trailer: an end of sequence, then zero words and the last start code.
      size_t t = data + l;
      eos = t + 8 <= len && be32(pic + t) == 1 && pic[t + 4] == 0x0a;
      break;
    }
    if (type == 0x0a) {
      eos = true;
    } else if (type == 26) {
      // The GOP header at its own length (the type byte and 17 bytes),
      // without the padding of its last word: the decoder takes the picture
      // times from it, and a unit that ended past it would take its time.
      uint8_t gop[GOP_NAL_BYTES] = {};
      memcpy(gop, pic + nal, std::min(next - nal, sizeof gop));
      put_nal(r.hdr, gop, sizeof gop, sizeof gop);
    } else if (type == 7 || type == 8 || type == 1 || type == 5) {
      size_t end = next;
      while (end > nal + 1 && pic[end - 1] == 0)
        --end;
      bool slice = type == 1 || type == 5;
      put_nal(r.hdr, pic + nal, end - nal, slice ? 1 : 0);
      have_slice = have_slice || slice;
    }
    i = next;
  }
  if (!have_slice || !have_mbs) {
    std::fprintf(stderr, "cavld: picture without %s\n", have_slice ? "macroblock records" : "a slice header");
    return -1;
  }
  *eos_out = eos;
  return 0;
}

int cavld_recode(cavld_recoder &r, const uint8_t *pic, size_t len, std::vector<uint8_t> &out)
{
  bool eos = false;
  if (cavld_unpack(r, pic, len, &eos) < 0)
    return -1;
  // Zero bytes after the stream and the records: the parse and the
  // record reader may look ahead of what they take.
  size_t hdr_len = r.hdr.size();
  r.hdr.resize(hdr_len + 64, 0);
  r.mb.resize(r.mb.size() + 64, 0);
  r.out.assign(hdr_len + r.mb.size() * 4 + 65536, 0);
  cavlc_ctrl_t &c = r.ctrl;
  c.out_base = r.out.data();
  c.out_limit = r.out.data() + r.out.size() - 1;
  c.hdr_base = r.hdr.data();
  c.hdr_limit = r.hdr.data() + r.hdr.size() - 1;
  c.mb_base = r.mb.data();
  c.mb_limit = r.mb.data() + r.mb.size() - 1;
  if (!r.started) {
    cavlc_enc_setup_on(&r.enc, &c);
    r.started = true;
  }
  c.mb_rp = c.mb_base;
  c.out_wp = c.out_base;
  c.in_addr = c.hdr_base;
  c.in_size = uint32_t(r.hdr.size());
  c.slot = 0;
  c.out_room = 0;
  cavlc_enc_frame_on(&r.enc, &c);
  if (c.encode_error) {
    std::fprintf(stderr, "cavld: re-coding failed, error %#x\n", c.encode_error);
    return -1;
  }
  out.assign(r.out.data(), r.out.data() + c.out_bytes);
  if (eos)
    out.insert(out.end(), {0, 0, 0, 1, 0x0a});
  return 0;
}

}  // namespace dspsim
