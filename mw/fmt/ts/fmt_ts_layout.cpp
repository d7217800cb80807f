// Transport-stream packets as this system writes them.
#include "mw/fmt/ts/fmt_ts_layout.h"

#include <string.h>

#include "mw/fmt/fmt_mux.h"
#include "comsvc/print/printk.h"

namespace {

// Testing pos against size first keeps the subtraction from wrapping, and comparing the remainder
// with n avoids a pos + n that could overflow.
bool fits(const ts_buf_t *b, uint32_t n) { return b->pos <= b->size && b->size - b->pos >= n; }

// The four header bytes of a transport packet.
int put_header(ts_buf_t *b, uint32_t pid, uint32_t start, uint32_t priority, uint32_t afc, uint32_t cc)
{
  // Room for the whole packet is demanded although only four bytes follow. The packet writers rely
  // on this: once the header is in, their later puts total 188 bytes at most and cannot fail, so
  // most of those results are ignored.
  if (!fits(b, TS_PACKET_SIZE))
    return -1;
  ts_put8(b, TS_SYNC_BYTE);
  ts_put16(b, (start ? 0x4000u : 0) | (priority ? 0x2000u : 0) | (pid & 0x1fffu));
  // afc is 1 for payload only, 2 for adaptation field only, 3 for both. The scrambling bits above
  // it stay 0.
  ts_put8(b, (afc & 3u) << 4 | (cc & 0xfu));
  return 0;
}

// A table packet: header, pointer_field, section with its CRC, 0xff fill.
int put_section(ts_buf_t *b, uint32_t pid, uint32_t cc, const uint8_t *sec, uint32_t len)
{
  // 5 bytes are header and pointer_field, 4 the CRC, so a section may have at most 179 bytes. The
  // length is tested first, so a refused section leaves the buffer untouched.
  if (len + 4 + 5 > TS_PACKET_SIZE || put_header(b, pid, 1, 0, 1, cc) != 0)
    return -1;
  ts_put8(b, 0);  // pointer_field
  ts_put_bytes(b, sec, len);
  ts_put32(b, fmt_crc32_mpeg2(sec, len));
  return ts_put_fill(b, 0xff, TS_PACKET_SIZE - 5 - len - 4);
}

// Stores the low 16 bits without a bounds check. The returned size lets callers advance with p +=
// be16(p, v).
uint32_t be16(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
  return 2;
}

uint32_t be32(uint8_t *p, uint32_t v)
{
  be16(p, v >> 16);
  be16(p + 2, v);
  return 4;
}

const uint8_t HDMV[4] = {'H', 'D', 'M', 'V'};

// Bytes of the audio entry of the PMT, or 0 without one.
uint32_t pmt_audio_entry(uint8_t *p, const ts_pmt_desc_t *d)
{
  uint8_t *s = p;
  switch (d->audio_type) {
  case TS_AUDIO_AC3: {
    // Bytes 1 and 2 carry TS_PID_AUDIO under three set reserved bits, and 0x0e is the
    // ES_info_length: 14 bytes, 8 of them here and 6 appended below. Adding or dropping a byte
    // means changing that length and the inner descriptor length too.
    static const uint8_t head[] = {
        TS_STREAM_TYPE_AC3, 0xf1, 0x00, 0xf0, 0x0e, 0x05, 0x04, 'A', 'C', '-', '3', 0x81, 0x06};
    memcpy(p, head, sizeof head);
    p += sizeof head;
    *p++ = d->audio_rate == 32000 ? 0x44 : d->audio_rate == 44100 ? 0x24 : 0x04;  // sample rate
    *p++ = 0x28;
    *p++ = uint8_t(d->audio_channels * 2);
    *p++ = 0x00;
    *p++ = 0x0f;
    *p++ = 0x00;
    break;
  }
  case TS_AUDIO_LPCM: {
    // ES_info_length 10 covers the descriptor's two leading bytes and the 8 bytes its own length
    // announces. The HDMV tag and four more bytes supply those 8.
    static const uint8_t head[] = {TS_STREAM_TYPE_LPCM, 0xf1, 0x00, 0xf0, 0x0a, 0x05, 0x08};
    memcpy(p, head, sizeof head);
    p += sizeof head;
    memcpy(p, HDMV, 4);
    p += 4;
    *p++ = 0xff;
    *p++ = TS_STREAM_TYPE_LPCM;
    // Stereo at 48000 gives 3 << 4 | 1 = 0x31. Channel counts other than 1 and 2 take layout 6,
    // and rates other than 48000 and 96000 take code 5.
    uint32_t layout = d->audio_channels == 1 ? 1 : d->audio_channels == 2 ? 3 : 6;
    uint32_t rate = d->audio_rate == 48000 ? 1 : d->audio_rate == 96000 ? 4 : 5;
    *p++ = uint8_t(layout << 4 | rate);
    *p++ = 0x7f;
    break;
  }
  case TS_AUDIO_AAC:  // the same entry in both forms
    *p++ = TS_STREAM_TYPE_AAC;
    *p++ = 0xf1;
    *p++ = 0x00;
    *p++ = 0xf0;
    *p++ = 0x00;
    break;
  // A type without an entry leaves p at s, so the result is 0 and the PMT has no audio.
  default: break;
  }
  return uint32_t(p - s);
}

// The PMT section without its CRC: its length.
uint32_t pmt_section(uint8_t *sec, const ts_pmt_desc_t *d)
{
  // The first three bytes are filled last, because section_length is known only once all entries
  // are written.
  uint8_t *p = sec + 3;
  p += be16(p, 1);  // program_number
  *p++ = 0xc1;      // version 0, current_next 1
  *p++ = 0;         // section_number
  *p++ = 0;         // last_section_number
  p += be16(p, 0xe000u | TS_PID_PCR);
  p += be16(p, 0xf000u | 12);  // program_info_length
  *p++ = 0x05;                 // registration descriptor
  *p++ = 0x04;
  memcpy(p, HDMV, 4);
  p += 4;
  static const uint8_t tag88[] = {0x88, 0x04, 0x0f, 0xff, 0xfc, 0xfc};
  memcpy(p, tag88, sizeof tag88);
  p += sizeof tag88;
  if (d->has_video) {
    *p++ = TS_STREAM_TYPE_H264;
    p += be16(p, 0xe000u | TS_PID_VIDEO);
    // Must equal the descriptor bytes written below: 10 in the plain form, 8 more for the GOP
    // values and frame count, 8 more for the caption.
    uint32_t es = (d->ts_form ? 18 : 10) + (d->caption ? 8 : 0);
    p += be16(p, 0xf000u | es);
    *p++ = 0x05;
    *p++ = d->ts_form ? 0x10 : 0x08;
    memcpy(p, HDMV, 4);
    p += 4;
    *p++ = 0xff;
    *p++ = TS_STREAM_TYPE_H264;
    *p++ = uint8_t(d->video_format << 4 | (d->frame_rate & 0xf));
    *p++ = d->aspect_16_9 ? 0x3f : 0x2f;
    if (d->ts_form) {
      *p++ = d->gop_m;
      *p++ = d->gop_n;
      *p++ = d->hierarchy;
      *p++ = d->idr;
      // Lands at section byte 43 whatever the options, since everything before it has a fixed
      // size. ts_pmt_frame_count_offset depends on that, so new bytes ahead of this point must be
      // added there too.
      p += be32(p, d->frame_count);
    }
    if (d->caption) {
      static const uint8_t cap[] = {0x86, 0x06, 0xe1, 'E', 'N', 'G', 0x7e, 0x7f};
      memcpy(p, cap, sizeof cap);
      p += sizeof cap;
    }
  }
  p += pmt_audio_entry(p, d);
  // Each entry takes 15 bytes: 5 of entry header and a 10-byte descriptor. With caption, AC-3
  // sound and four GPS entries the section reaches 134 bytes, still below the 179 that put_section
  // accepts.
  for (uint32_t i = 0; d->ts_form && i < d->gps_count && i < TS_GPS_MAX; i++) {
    *p++ = uint8_t(d->gps_type);
    p += be16(p, 0xe000u | (d->gps_pid[i] & 0x1fffu));
    p += be16(p, 0xf000u | 10);
    *p++ = uint8_t(d->gps_type);
    *p++ = 0x08;
    p += be32(p, d->gps_interval[i]);
    p += be32(p, TS_GPS_FORMAT);
  }
  uint32_t len = uint32_t(p - sec);
  sec[0] = 0x02;                       // table_id
  // len counts the 3 leading bytes but not the 4 of the CRC, so the field is len - 3 + 4 = len +
  // 1.
  be16(sec + 1, 0xb000u | (len + 1));  // section_length: from byte 3 through the CRC
  return len;
}

}  // namespace

int ts_put8(ts_buf_t *b, uint32_t v)
{
  if (!fits(b, 1))
    return -1;
  b->base[b->pos++] = uint8_t(v);
  return 0;
}

int ts_put16(ts_buf_t *b, uint32_t v)
{
  if (!fits(b, 2))
    return -1;
  b->pos += be16(b->base + b->pos, v);
  return 0;
}

int ts_put32(ts_buf_t *b, uint32_t v)
{
  if (!fits(b, 4))
    return -1;
  b->pos += be32(b->base + b->pos, v);
  return 0;
}

int ts_put_bytes(ts_buf_t *b, const void *src, uint32_t n)
{
  if (!fits(b, n))
    return -1;
  if (n == 0)
    return 0;  // src may be null then
  memcpy(b->base + b->pos, src, n);
  b->pos += n;
  return 0;
}

int ts_put_fill(ts_buf_t *b, uint8_t v, uint32_t n)
{
  if (!fits(b, n))
    return -1;
  memset(b->base + b->pos, v, n);
  b->pos += n;
  return 0;
}

// 30 bits of a 27 MHz clock wrap about every 39.8 seconds, so the value is only good for
// differences between nearby packets. The top two bits are written as 0.
int ts_write_arrival(ts_buf_t *b, uint64_t clock27) { return ts_put32(b, uint32_t(clock27 & 0x3fffffffu)); }

int ts_write_pat(ts_buf_t *b, uint32_t cc)
{
  static const uint8_t sec[16] = {0x00, 0xb0, 0x11,         // table_id, section_length 17
                                  0x00, 0x00,               // transport_stream_id
                                  0xc1, 0x00, 0x00,         // version, section numbers
                                  0x00, 0x00, 0xe0, 0x1f,   // program 0 -> network PID 0x001f
                                  0x00, 0x01, 0xe1, 0x00};  // program 1 -> PMT PID 0x0100
  return put_section(b, TS_PID_PAT, cc, sec, sizeof sec);
}

int ts_write_sit(ts_buf_t *b, uint32_t cc)
{
  // The descriptor ends with the last 0xff of its row; the 0x00 after it is the high byte of
  // service_id. The section_length 25 is the 21 bytes after the length field plus the CRC.
  static const uint8_t sec[24] = {0x7f, 0xf0, 0x19,  // table_id, section_length 25
                                  0xff, 0xff,        // table id extension
                                  0xc1, 0x00, 0x00,  // version, section numbers
                                  0xf0, 0x0a,        // transmission_info_loop_length 10
                                  // partial transport stream descriptor, peak rate 18 Mbit/s
                                  0x63, 0x08, 0xc0, 0xaf, 0xc8, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00,
                                  0x01,         // service_id
                                  0x80, 0x00};  // running_status, service_loop_length
  return put_section(b, TS_PID_SIT, cc, sec, sizeof sec);
}

uint32_t ts_pmt_section_length(const ts_pmt_desc_t *d)
{
  // Builds the section in a scratch buffer just to measure it, so the result cannot drift from
  // what ts_write_pmt emits.
  uint8_t sec[TS_PACKET_SIZE];
  return pmt_section(sec, d) + 1;
}

int ts_write_pmt(ts_buf_t *b, const ts_pmt_desc_t *d, uint32_t cc)
{
  uint8_t sec[TS_PACKET_SIZE];
  uint32_t len = pmt_section(sec, d);
  return put_section(b, TS_PID_PMT, cc, sec, len);
}

uint32_t ts_pmt_frame_count_offset(const ts_pmt_desc_t *d)
{
  (void)d;  // the caption descriptor follows the count
  // 5 bytes of packet header and pointer_field, then 43 section bytes. Valid only with both
  // ts_form and has_video set, as otherwise no count is written.
  return 5 + 43;
}

void ts_pmt_recrc(uint8_t *packet)
{
  // Assumes a pointer_field of 0, as put_section writes it.
  uint8_t *sec = packet + 5;
  uint32_t len = (uint32_t(sec[1] & 0x0f) << 8 | sec[2]) + 3;  // with the CRC
  // The length comes from the packet itself, so it is bounded before use; a packet outside the
  // bounds is left unchanged. For a section_length of 67, len is 70 and the CRC goes to section
  // bytes 66 to 69.
  if (len < 4 + 3 || len > TS_PACKET_SIZE - 5)
    return;
  be32(sec + len - 4, fmt_crc32_mpeg2(sec, len - 4));
}

int ts_write_pcr(ts_buf_t *b, uint64_t clock27)
{
  // Without payload the continuity counter does not advance, so a constant 0 serves.
  if (put_header(b, TS_PID_PCR, 0, 0, 2, 0) != 0)
    return -1;
  uint64_t base = (clock27 / 300) & 0x1ffffffffull;
  uint32_t ext = uint32_t(clock27 % 300);
  ts_put8(b, 0xb7);  // adaptation_field_length 183
  ts_put8(b, 0x10);  // PCR_flag
  ts_put32(b, uint32_t(base >> 1));
  // The 33-bit base has its lowest bit here, then six reserved ones, then the top bit of the 9-bit
  // extension. For clock 27000299 the base is 90000 and the extension 299 (0x12b), giving 0x7f and
  // then 0x2b.
  ts_put8(b, uint32_t(base & 1) << 7 | 0x7eu | ext >> 8);
  ts_put8(b, ext & 0xffu);
  return ts_put_fill(b, 0xff, 176);
}

int ts_write_null(ts_buf_t *b)
{
  if (put_header(b, TS_PID_NULL, 0, 0, 1, 0) != 0)
    return -1;
  return ts_put_fill(b, 0xff, TS_PAYLOAD_SIZE);
}

int ts_write_end(ts_buf_t *b, uint32_t video_cc)
{
  if (put_header(b, TS_PID_VIDEO, 0, 0, 3, video_cc) != 0)
    return -1;
  static const uint8_t eos[5] = {0, 0, 0, 1, 0x0a};  // end-of-stream NAL unit
  ts_put8(b, 0xb2);                                  // adaptation_field_length 178
  ts_put8(b, 0x00);                                  // flags
  ts_put_fill(b, 0xff, 177);
  return ts_put_bytes(b, eos, sizeof eos);
}

void ts_put_timestamp(uint8_t *out, uint32_t prefix, uint64_t v)
{
  // The 33 bits are split 3, 8, 7, 8 and 7, with a marker bit of 1 ending bytes 0, 2 and 4. A PTS
  // of 90000 with prefix 2 becomes 21 00 05 bf 21 in hex.
  out[0] = uint8_t(prefix << 4 | ((v >> 30) & 7) << 1 | 1);
  out[1] = uint8_t(v >> 22);
  out[2] = uint8_t(((v >> 15) & 0x7f) << 1 | 1);
  out[3] = uint8_t(v >> 7);
  out[4] = uint8_t((v & 0x7f) << 1 | 1);
}

uint64_t ts_get_timestamp(const uint8_t *in)
{
  // The prefix and marker bits are dropped unchecked, so a caller that needs them verified must do
  // it itself.
  return uint64_t((in[0] >> 1) & 7) << 30 | uint64_t(in[1]) << 22 | uint64_t(in[2] >> 1) << 15 |
         uint64_t(in[3]) << 7 | uint64_t(in[4] >> 1);
}

uint32_t ts_pes_video_header(uint8_t *out, uint64_t pts, uint64_t dts)
{
  // The signed difference lets a DTS on either side of the PTS count. A gap of 499 ticks still
  // gives the 14-byte header, 500 gives the 19-byte one.
  int64_t diff = int64_t(dts) - int64_t(pts);
  bool with_dts = diff > 499 || diff < -499;
  // PES_packet_length stays 0, which the standard allows for video in a transport stream, so the
  // access unit's size is not needed here.
  static const uint8_t start[] = {0, 0, 1, 0xe0, 0, 0, 0x85};
  memcpy(out, start, sizeof start);
  out[7] = with_dts ? 0xc0 : 0x80;
  out[8] = with_dts ? 10 : 5;
  ts_put_timestamp(out + 9, with_dts ? 3 : 2, pts);
  if (!with_dts)
    return 14;
  ts_put_timestamp(out + 14, 1, dts);
  return 19;
}

uint32_t ts_pes_audio_header(uint8_t *out, uint32_t audio_type, uint64_t pts, uint32_t payload, uint32_t rate,
                             uint32_t channels)
{
  static const uint8_t ext[3] = {0x0f, 0x81, 0x71};  // extension flag 2, length 1, stream_id_extension
  out[0] = 0;
  out[1] = 0;
  out[2] = 1;
  out[6] = 0x85;
  switch (audio_type) {
  case TS_AUDIO_AC3:
    out[3] = 0xfd;
    // PES_packet_length counts from byte 6, so each case adds its header size less 6: 17 - 6 = 11
    // here, 12 for LPCM, 18 for AAC.
    be16(out + 4, payload + 11);
    out[7] = 0x81;
    out[8] = 8;
    ts_put_timestamp(out + 9, 2, pts);
    memcpy(out + 14, ext, 3);
    return 17;
  case TS_AUDIO_LPCM: {
    static const uint8_t adh[4] = {0x03, 0xc0, 0x31, 0x60};  // audio data header
    out[3] = 0xbd;
    be16(out + 4, payload + 12);
    out[7] = 0x80;
    out[8] = 5;
    ts_put_timestamp(out + 9, 2, pts);
    memcpy(out + 14, adh, 4);
    return 18;
  }
  case TS_AUDIO_AAC: {
    out[3] = 0xc0;
    be16(out + 4, payload + 18);
    out[7] = 0x81;
    out[8] = 8;
    ts_put_timestamp(out + 9, 2, pts);
    memcpy(out + 14, ext, 3);
    // The length is a 13-bit field spread over three bytes, so f must not exceed 8191. Stereo with
    // 506 payload bytes has f = 513, giving 0x80, 0x40 and 0x20.
    uint32_t f = payload + 7;  // frame length with the ADTS header
    out[17] = 0xff;
    be16(out + 18, fmt_adts_header_bytes(rate));
    out[20] = uint8_t((channels & 3) << 6 | f >> 11);
    out[21] = uint8_t(f >> 3);
    out[22] = uint8_t((f & 7) << 5);
    out[23] = 0x00;
    return 24;
  }
  default: return 0;
  }
}

uint32_t ts_pes_gps_header(uint8_t *out, uint64_t pts, uint32_t payload)
{
  static const uint8_t start[] = {0, 0, 1, 0xbd};
  memcpy(out, start, sizeof start);
  be16(out + 4, payload + 8);
  out[6] = 0x85;
  out[7] = 0x80;
  out[8] = 5;
  ts_put_timestamp(out + 9, 2, pts);
  return 14;
}

int ts_write_pes_packet(ts_buf_t *b, uint32_t pid, uint32_t cc, uint32_t start, uint32_t priority,
                        const uint8_t *hdr, uint32_t hdr_len, const uint8_t **src, const ts_ring_t *ring,
                        uint32_t n)
{
  if (hdr_len + n > TS_PAYLOAD_SIZE) {
    printk("ERR: ts packet of %u header and %u payload bytes", unsigned(hdr_len), unsigned(n));
    return -1;
  }
  // Stuffing takes up whatever header and payload leave free. A 14-byte header with 100 bytes
  // leaves 70: the length byte 69, the flags and 68 fill bytes.
  uint32_t fill = TS_PAYLOAD_SIZE - hdr_len - n;
  if (put_header(b, pid, start, priority, fill ? 3 : 1, cc) != 0)
    return -1;
  if (fill) {
    ts_put8(b, fill - 1);  // adaptation_field_length
    // With a single spare byte the length byte, 0, is the whole adaptation field and there is no
    // room for flags.
    if (fill > 1) {
      ts_put8(b, 0x00);  // flags
      ts_put_fill(b, 0xff, fill - 2);
    }
  }
  ts_put_bytes(b, hdr, hdr_len);
  // *src is stored back only at the end, so a refused packet leaves the caller's read position
  // where it was.
  const uint8_t *p = *src;
  // Copies in runs up to the ring's end, then goes on from base. The ring must not be empty when n
  // is above 0, or the run would be 0 and the loop would not end.
  while (n) {
    if (p >= ring->limit)
      p = ring->base;
    uint32_t run = uint32_t(ring->limit - p);
    if (run > n)
      run = n;
    ts_put_bytes(b, p, run);
    p += run;
    n -= run;
  }
  // A read that stops exactly at limit is wrapped now, so the caller gets a position inside the
  // ring.
  if (p >= ring->limit)
    p = ring->base;
  *src = p;
  return 0;
}
