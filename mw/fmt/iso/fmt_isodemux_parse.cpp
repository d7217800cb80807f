// ISO demuxer header parse: the flat box walk over the main stream (containers
// entered, the rest skipped or read by its handler), the movie and track
// headers, the user data with the maker box, and the validity of the whole.
#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/mw_util.h"

// A failed read gives 0 and leaves bad set, so callers can read several fields in a row and test
// bad once. The value alone cannot tell a failure from a stored zero. The first byte is the most
// significant: 00 00 01 2c gives 300.
uint32_t iso_reader::be32()
{
  uint8_t b[4] = {};
  if (!read(b, 4, nullptr))
    return 0;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t iso_reader::be16()
{
  uint8_t b[2] = {};
  if (!read(b, 2, nullptr))
    return 0;
  return uint32_t(b[0]) << 8 | b[1];
}

uint32_t iso_reader::byte()
{
  uint8_t b = 0;
  return read(&b, 1, nullptr) ? b : 0;
}

uint32_t iso_reader::pos() { return uint32_t(o->getpos(h)); }

// Seeks to an absolute file position. Many callers ignore the result, because a failure sets bad,
// which ends the box walks and which neither this method nor read() ever clears. With who null the
// failure is not printed.
bool iso_reader::seek_to(uint32_t at, const char *who)
{
  int64_t r = o->seek(h, at, 0);
  if (r < 0) {
    if (who)
      printk("%s p_source->seek fail %d", who, int(r));
    bad = true;
    c->invalid = 1;
    return false;
  }
  return true;
}

bool iso_reader::read(void *buf, uint32_t n, const char *who)
{
  int32_t got = o->read(h, int32_t(n), buf);
  // A short count is a failure too, so after a true result the buffer holds all n bytes.
  if (got != int32_t(n)) {
    if (who)
      printk("%s p_source->read fail %d", who, int(got));
    bad = true;
    c->invalid = 1;
    return false;
  }
  return true;
}

namespace {

// "%.4d-%.2d-%.2d " and "%.2d:%.2d:%.2d " of seconds since 1904.
void set_date(ctx_format_t *c, uint32_t t1904)
{
  // 2082844800 is the number of seconds from 1904-01-01 to 1970-01-01, so t is negative for
  // earlier dates and the next division has to round down: t = -1 gives day -1 and second 86399,
  // not day 0.
  int64_t t = int64_t(t1904) - 2082844800;
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t sec = t - days * 86400;
  // Civil date of a day count from 1970-01-01.
  int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  // An era is 400 years of 146097 days, and years are counted from 1 March so that the leap day
  // falls last. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January; the
  // y += below then turns 1969 into 1970.
  int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  snprintf(c->date, sizeof c->date, "%.4d-%.2d-%.2d ", int(y % 10000), int(m), int(d));
  unsigned hh = unsigned(sec / 3600) % 24, mm = unsigned(sec / 60 % 60), ss = unsigned(sec % 60);
  snprintf(c->time, sizeof c->time, "%.2u:%.2u:%.2u ", hh, mm, ss);
  // Both lengths include the terminating zero: eleven characters of date and nine of time, each
  // with its trailing space.
  c->date_len = 12;
  c->time_len = 10;
}

void parse_mvhd(iso_reader &r, iso_parse_state &s, uint32_t end, bool *seen)
{
  // Version 1 stores 64-bit times, of which the high word is dropped and the low word kept. The
  // two words read after the times are not used, so their layout does not matter; the seek to end
  // sets the position for the next box.
  uint32_t ver = r.be32() >> 24;  // version and flags
  if (ver == 1) {
    (void)r.be32();
    s.l->ctime = r.be32();
    (void)r.be32();
    s.l->mtime = r.be32();
  } else {
    s.l->ctime = r.be32();
    s.l->mtime = r.be32();
  }
  set_date(r.c, s.l->mtime);
  (void)r.be32();  // time scale
  (void)r.be32();  // duration
  if (r.seek_to(end, "fmt_isodemux_parse_mvhd()"))
    *seen = true;
}

// The maker box: display aspect, scan type, GOP facts, frame timing, the
// two maker words and, from version 1 on, the maker byte.
void parse_maker(iso_reader &r, iso_parse_state &s, uint32_t size, uint32_t end)
{
  ctx_format_t *c = r.c;
  uint32_t ver = 0;
  // A 36-byte box is the 8-byte header and 28 bytes of fields, version 0; 40 bytes add one word,
  // version 1. Any other size carries its version in the last two bytes, so that is read first and
  // the reader then returns to the payload start. The caller guarantees at least 36 bytes.
  if (size == 40) {
    ver = 1;
  } else if (size != 36) {
    r.seek_to(end - 2, "fmt_isodemux_parse_udta()");
    ver = r.be16();
    r.seek_to(end - size + 8, "fmt_isodemux_parse_udta()");
  }
  s.l->box_ver[0] = uint8_t(ver >> 8);
  s.l->box_ver[1] = uint8_t(ver);
  c->aspect_x = uint16_t(r.be16());
  c->aspect_y = uint16_t(r.be16());
  c->scan_type = uint16_t(r.byte());  // mode
  c->gop_m = uint16_t(r.byte());
  c->gop_n = uint16_t(r.byte());
  c->hierarchy = uint16_t(r.byte());  // GOP byte
  c->idr_interval = r.be32();
  // N times this interval is the GOP length, and fmt_isodemux_parse_stbl_v() refuses a length of
  // zero.
  if (c->idr_interval == 0)
    c->idr_interval = 4;
  c->frame_tick = r.be32();  // num_units_in_tick
  c->time_scale = r.be32();
  c->video_bitrate[1] = r.be32();  // maker words, in the order read
  c->video_bitrate[0] = r.be32();
  c->format_byte = ver == 0 ? 0 : uint8_t(r.be32());
  // From here on the track parsers keep these values instead of deriving them from the track
  // header, the SPS or the info slots. Only boxes walked after this one see the flag.
  s.maker = true;
}

// The user data's children, each within the box: a child of size below 8
// or past the box's end would never use the payload up.
void parse_udta(iso_reader &r, iso_parse_state &s, uint32_t end)
{
  static const char WHO[] = "fmt_isodemux_parse_udta()";
  ctx_format_t *c = r.c;
  while (!r.bad && r.pos() + 8 <= end) {
    uint32_t at = r.pos(), size = r.be32(), type = r.be32();
    // Comparing with the room left avoids at + size, which could wrap in 32 bits.
    if (size < 8 || size > end - at) {
      printk("fmt_isodemux_parse_udta(): child 0x%x of size %u beyond its parent, invalid", unsigned(type),
             unsigned(size));
      r.bad = true;
      return;
    }
    uint32_t cend = at + size;
    if (type == iso_fourcc("\xa9inf")) {
      s.l->inf_pos = at + 8;
      s.l->inf_size = size - 8;
    } else if (type == iso_fourcc("VEXA") && size >= 36) {
      parse_maker(r, s, size, cend);
    } else if (type == iso_fourcc("\xa9thm")) {
      c->thumb_pos = at + 8;
      c->thumb_size = size - 8;
      c->thumb_word = r.be32();
      // Width and height share one word 167 bytes into the payload: 0x00a00078 means 160 by 120.
      // They are read only from a box of at least 179 bytes, which holds that word completely.
      if (c->thumb_word != 0 && size >= 8 + 167 + 4) {
        r.seek_to(at + 8 + 167, WHO);
        uint32_t v = r.be32();
        c->thumb_w = uint16_t(v >> 16);
        c->thumb_h = uint16_t(v);
      }
    } else if (type == isodemux_desc.note_box) {
      c->note_pos = at + 8;
      c->note_size = size - 8;
    }
    // Moves on from the box's own size, whatever the branch above consumed.
    r.seek_to(cend, WHO);
  }
}

}  // namespace

// Returns 0 for a valid movie and -1 otherwise. The walk needs no recursion: a container's case
// uses continue, leaving the position just behind its header so that its children come next, while
// any other box ends with a seek to its end. The order of boxes matters, since handlers use what
// earlier ones left in s and c.
int fmt_isodemux_parse(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h)
{
  static const char WHO[] = "fmt_isodemux_parse()";
  iso_reader r{c, o, h, uint32_t(o->getlength(h)), false};
  iso_parse_state s{};
  s.l = l;
  bool moov = false, mdat = false, mvhd = false, mdhd = false, hdlr = false;
  uint32_t tk_w = 0, tk_h = 0;
  c->audio_type = 0;
  c->extra_count = 0;
  bool seek_failed = !r.seek_to(0, WHO);
  while (!r.bad && r.pos() + 8 <= r.fsize) {
    uint32_t at = r.pos(), size = r.be32(), type = r.be32();
    if (r.bad)
      break;
    // The format's special sizes 0 (up to the end of the file) and 1 (a 64-bit size follows) are
    // both below 8, so they are refused here.
    if (size == 0 || size == 0xffffffffu || size < 8) {
      r.bad = true;
      break;
    }
    if (size > r.fsize - at) {
      // Media data after the movie box may be cut short; any other box
      // running past the end is a broken file.
      if (type == iso_fourcc("mdat") && moov)
        mdat = true;
      else
        r.bad = true;
      break;
    }
    uint32_t end = at + size;
    switch (type) {
    case iso_fourcc("moov"): moov = true; continue;
    // Cleared for each track, so that an stbl without a preceding hdlr of its own is not parsed as
    // the previous track's kind.
    case iso_fourcc("trak"): s.handler = 0; continue;
    case iso_fourcc("mdia"):
    case iso_fourcc("minf"): continue;
    case iso_fourcc("mdat"):
      mdat = true;
      // Media data behind the movie box ends the walk, and boxes after it are not looked at. Media
      // data ahead of the movie box is skipped like any leaf.
      if (moov)
        goto walked;
      break;
    case iso_fourcc("mvhd"): parse_mvhd(r, s, end, &mvhd); break;
    case iso_fourcc("tkhd"):
      // The last two words are width and height in 16.16 fixed point, so 0x07800000 gives 1920.
      // Counting back from the end works for both header versions.
      r.seek_to(end - 8, WHO);
      tk_w = r.be32() >> 16;
      tk_h = r.be32() >> 16;
      if (tk_w == 1440 && isodemux_desc.wide_1440)
        tk_w = 1920;
      break;
    case iso_fourcc("mdhd"): {
      uint32_t ver = r.be32() >> 24;
      if (ver == 1) {
        // The 8-byte header, the version word and two 64-bit times put the time scale at offset
        // 28; the high half of the duration behind it is dropped.
        r.seek_to(at + 28, WHO);
        s.mdhd_scale = r.be32();
        (void)r.be32();
        s.mdhd_duration = r.be32();
      } else {
        (void)r.be32();
        (void)r.be32();
        s.mdhd_scale = r.be32();
        s.mdhd_duration = r.be32();
      }
      mdhd = true;
      break;
    }
    case iso_fourcc("hdlr"): {
      (void)r.be32();  // version and flags
      uint32_t component = r.be32(), handler = r.be32();
      hdlr = true;
      // A QuickTime data handler names where the media lies, not what it is.
      if (handler == iso_fourcc("alis") || component == iso_fourcc("dhlr"))
        break;
      if (handler == iso_fourcc("vide")) {
        c->track_time_scale = s.mdhd_scale;
        // Needs mdhd and tkhd ahead of hdlr in the track. A duration of 90090 at scale 30000 gives
        // 3003 ms.
        c->duration_ms = s.mdhd_scale ? iso_u32(double(s.mdhd_duration) * 1000.0 / double(s.mdhd_scale)) : 0;
        c->display_w = uint16_t(tk_w);
        c->display_h = uint16_t(tk_h);
        s.tk_w = tk_w;
        s.tk_h = tk_h;
        if (!s.maker) {
          bool four_three = (tk_w == 1440 && tk_h == 1080) || (tk_w == 640 && tk_h == 480) ||
                            (tk_w == 320 && tk_h == 240);
          c->aspect_x = four_three ? 4 : 16;
          c->aspect_y = four_three ? 3 : 9;
        }
      }
      s.handler = handler;
      break;
    }
    case iso_fourcc("udta"):
      l->udta_size = size;
      parse_udta(r, s, end);
      break;
    case iso_fourcc("uuid"):
      c->msmp4_mark = 1;
      // The byte kept is the last one of the 95-byte box, and it counts only when the movie
      // headers and a valid video table came before.
      if (size == 95 && moov && mvhd && mdhd && hdlr && s.video_valid) {
        r.seek_to(at + 93, WHO);
        l->uuid_seen = 1;
        l->uuid_byte = uint8_t(r.be16());
      }
      break;
    case iso_fourcc("stbl"):
      if (s.handler == iso_fourcc("vide")) {
        // A negative result means a buffer could not be had, and the parse stops without setting
        // either parsed flag. The sound result below is dropped: an incomplete sound table only
        // leaves audio_type at 0.
        int v = fmt_isodemux_parse_stbl_v(r, s, end);
        if (v < 0)
          return -1;
        s.video_valid = v == 1;
      } else if (s.handler == iso_fourcc("soun")) {
        (void)fmt_isodemux_parse_stbl_a(r, s, end);
      } else {
        fmt_isodemux_parse_stbl_misc(r, s, end);
      }
      break;
    default: break;
    }
    if (!r.bad && !r.seek_to(end, WHO))
      seek_failed = true;
  }
walked:
  // Only the walk's own seeks count here. Returning now leaves both parsed flags as they were.
  if (seek_failed) {
    c->valid = 0;
    c->invalid = 1;
    return -1;
  }
  // The value 0xff counts as not known. Without a maker box the time scale must be the 180000 that
  // the video stts handler sets.
  bool known = s.maker || (c->aspect_x != 0xff && c->aspect_y != 0xff && c->scan_type != 0xff &&
                           c->gop_m != 0xff && c->gop_n != 0xff && c->hierarchy != 0xff &&
                           c->idr_interval != 0xff && c->time_scale == 180000);
  bool ok = !r.bad && moov && mdat && mvhd && mdhd && hdlr && s.video_valid && known;
  c->parsed = 1;
  l->parsed = 1;
  if (ok) {
    c->valid = 1;
    c->file_length = r.fsize;
    l->size_at_parse = r.fsize;
    // Sample sizes that do not fit the duration saturate the rate.
    if (!s.maker && c->duration_ms)
      c->video_bitrate[0] = iso_u32(double(s.video_bytes) * 8000.0 / c->duration_ms);
    if (c->audio_type == 0) {
      c->audio_rate = 48000;
      c->audio_spf = 1;
    }
  } else {
    char name[129];
    (void)mw_wcs_to_str(name, c->file_name);
    printk("ISO demuxer: %s is not valid", name);
    c->audio_rate = 48000;
    c->audio_spf = 1;
    c->valid = 0;
  }
  // Frame durations are in 90 kHz units: a frame_tick of 6006 at scale 180000 gives 3003.
  if (c->time_scale)
    c->video_frame_dur = 90000.0 * c->frame_tick / c->time_scale;
  if (c->audio_rate)
    c->audio_frame_dur = 90000.0 * c->audio_spf / c->audio_rate;
  // When the stream itself reports an error, the verdict may not be the file's fault, so the parse
  // does not count as done; the return value stays -1.
  if (!c->valid && o->func && o->func(MW_STREAM_GET_ERROR, uint32_t(uintptr_t(h))) > 0)
    c->parsed = l->parsed = 0;
  return ok ? 0 : -1;
}
