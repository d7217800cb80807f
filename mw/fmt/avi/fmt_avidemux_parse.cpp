// The AVI demuxer's parse: a flat walk of the chunks from the header to
// the first video chunk, the stream headers, INFO texts, the thumbnail
// chunk and the private data; the validity rules.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/avi/fmt_avidemux.h"
#include "mw/fmt/fmt_h264.h"
#include "mw/fmt/fmt_io.h"
#include "mw/mw_util.h"

namespace {

// Fills the demuxer's local state and the format context from one AVI stream and decides whether
// the file is accepted. The entry function builds a walker, whose run() reads chunk headers and
// hands stream lists, texts, padding and movie data to the other methods. They share the stream
// position: a handler starts behind the header already read and, on success, leaves the position
// at its chunk's end, except the movie handler, which ends the walk. The video stream list must
// come before the private data, whose key frames are checked against its frame count. Chunk names
// are compared as big-endian words, while chunk sizes are little-endian.
constexpr uint32_t tag(const char *t)
{
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint8_t(t[3]);
}

struct walker {
  avidemux_local_t *l;
  ctx_format_t *c;
  const mw_stream_ops_t *o;
  ctx_stream_t *s;
  // Length of the file in bytes. It is 0 when the length is unknown or does not fit, and then
  // run() stops before its first read.
  uint32_t length;
  bool avih = false, video = false, audio = false, priv = false, frame = false;
  uint32_t video_frames = 0, audio_frames = 0;

  uint32_t pos() { return uint32_t(o->getpos(s)); }
  // Sums of positions and sizes from the file are taken in 64 bits: a
  // size near 4 GB must not wrap to a step back.
  bool seek(uint64_t at, const char *who)
  {
    // A position equal to the length is allowed, so a chunk that ends exactly at the file's end
    // can still be stepped over.
    if (at > length || o->seek(s, int64_t(at), 0) < 0) {
      printk("%s p_source->seek fail %d", who, int(at));
      return false;
    }
    return true;
  }
  uint32_t rb32() { return fmt_rb32(o, s); }
  uint32_t rl32() { return fmt_rl32(o, s); }
  uint32_t rl16() { return fmt_rl16(o, s); }
  uint32_t rb16() { return fmt_rb16(o, s); }
  uint32_t r8() { return fmt_r8(o, s); }
  void text(char *dst, uint32_t width, uint32_t size)
  {
    // Longer text is cut to the field and shorter text is followed by zeros. A text that fills the
    // whole width gets no terminator from here, which is why the date and time pass one byte less
    // than their field.
    uint32_t n = size < width ? size : width;
    memset(dst, 0, width);
    if (n)
      (void)o->read(s, int32_t(n), dst);
  }

  bool priv_data(uint32_t end);
  bool strl(uint32_t end);
  bool info(uint32_t end);
  bool junk(uint32_t end);
  bool movi(uint32_t end);
  bool run();
};

// The private data after its 'VEXA' tag; end: the end of its chunk.
bool walker::priv_data(uint32_t end)
{
  // The reads below follow the stored layout one after another, so none can be dropped or moved.
  // They take 32 bytes, which puts the 'kfrm' tag 36 bytes behind the start of 'VEXA'.
  const char *who = "fmt_avidemux_parse_priv()";
  c->aspect_x = uint16_t(rb16());
  c->aspect_y = uint16_t(rb16());
  c->scan_type = uint16_t(r8());
  c->gop_m = uint16_t(r8());
  c->gop_n = uint16_t(r8());
  c->hierarchy = uint16_t(r8());
  c->idr_interval = rb32();
  c->frame_tick = rb32();
  c->time_scale = rb32();
  c->video_bitrate[1] = rb32();
  c->video_bitrate[0] = rb32();
  // The read inside this print also moves the stream on. Removing the print without keeping the
  // read would shift everything behind it by four bytes.
  printk("Color space: %d", int(rb32()));
  if (rb32() != tag("kfrm"))
    return false;
  uint32_t keys = rb32();
  l->key_frames = keys;
  // The room test below adds 8 bytes for the 'pts ' tag and the first composition offset behind
  // the list. Zero keys are refused there, before keys - 1 is used as an index.
  l->key_list_pos = pos();
  // Each key frame is a frame of the file.
  if (keys == 0 || keys > video_frames || uint64_t(l->key_list_pos) + 4ull * keys + 8 > end)
    return false;
  // The first two key-frame numbers give the GOP length. With a single key the next word is
  // already the 'pts ' tag, so it is not read as a number.
  uint32_t e0 = rb32(), e1 = keys > 1 ? rb32() : 0;
  // Goes straight to the last entry. With one key this steps back to the first, and in both cases
  // the read that follows ends at the 'pts ' tag.
  if (!seek(uint64_t(l->key_list_pos) + 4ull * (keys - 1), who))
    return false;
  l->last_key = rb32();
  if (rb32() != tag("pts "))
    return false;
  l->cts_pos = pos();
  uint32_t k0 = rb32();
  if (!seek(end, who))
    return false;
  // A GOP shape of 0 would divide in the feeds: such a file is refused.
  uint32_t m = c->gop_m, n = c->gop_n;
  if (m == 0 || n == 0 || c->time_scale == 0 || c->frame_tick == 0) {
    printk("AVI demuxer: GOP M %d N %d, invalid", int(m), int(n));
    return false;
  }
  // Length of one frame in 90 kHz ticks: a tick of 1001 at a time scale of 30000 gives 3003.
  double d = double(c->frame_tick) * 1.0 * 90000.0 / c->time_scale;
  // A file with one key frame counts as a single GOP of all its frames.
  uint32_t g = keys > 1 ? e1 - e0 : video_frames;
  // A first GOP that is a whole number of M groups sets 0. With M 3 and d 3003, a GOP of 15 gives
  // 0 and 3003 is subtracted below; a GOP of 13 gives 1 and 9009 is subtracted.
  c->no_lead = g % m == 0 ? 0 : 1;
  // The first key frame shows at its place on the player's time line: one
  // frame on, behind the M - 1 pictures of an open first group.
  l->pts_correction = int32_t(int64_t(k0) - int64_t(double(c->no_lead ? m : 1) * d));
  // The frames behind the last key frame must be fewer than one IDR period. With N 15, interval 2
  // and last key 271, a file of 300 frames passes (29 < 30) and one of 301 is refused.
  if (video_frames < l->last_key || video_frames - l->last_key >= n * c->idr_interval) {
    printk("The last GOP's frame number exceeds N * idr_interval, invalid");
    return false;
  }
  return true;
}

bool walker::strl(uint32_t end)
{
  // A list that does not open with 'strh' is skipped whole and is no error.
  uint32_t id = rb32(), size = rl32();
  if (id != tag("strh"))
    return seek(end, "fmt_avidemux_parse()");
  uint32_t body = pos();
  uint32_t type = rb32(), handler = rb32();
  (void)handler;
  (void)rl32();  // dwFlags
  (void)rl32();  // wPriority, wLanguage
  (void)rl32();  // dwInitialFrames
  uint32_t scale = rl32(), rate = rl32();
  (void)rl32();  // dwStart
  uint32_t length_ = rl32(), suggested = rl32();
  (void)rl32();  // dwQuality
  (void)rl32();  // dwSampleSize
  (void)rl32();  // rcFrame left, top
  // The right and bottom edges of rcFrame in one word, right in the low half: 0x04380780 gives
  // 1920 by 1080.
  uint32_t rb = rl32();
  const char *who = type == tag("vids")   ? "fmt_avidemux_parse_strl_v()"
                    : type == tag("auds") ? "fmt_avidemux_parse_strl_a()"
                                          : "fmt_avidemux_parse_strl_m()";
  // Stays -1 for a track that gets no slot in the extra table, so its index position is not stored
  // below.
  int extra = -1;
  if (type == tag("vids")) {
    video = true;
    c->frame_tick = scale;
    c->time_scale = rate;
    video_frames = length_;
    c->video_frames = length_;
    // Held to what the field can take: a damaged header's rate words can
    // give any length.
    double ms = rate ? double(length_) * scale * 1000.0 / rate : 0;
    // 1500 frames with scale 1001 and rate 30000 give 50050 ms. A rate of 0 gives a duration of 0.
    c->duration_ms = ms < double(UINT32_MAX) ? uint32_t(ms) : UINT32_MAX;
    l->video_suggested = suggested;
    c->width = rb & 0xffff;
    c->height = rb >> 16;
  } else if (type == tag("auds")) {
    audio = true;
    // For sound, scale over rate is the length of one frame, so the scale is taken as samples per
    // frame: 1024 at 48000 lasts 1920 ticks of 90 kHz.
    c->audio_spf = uint16_t(scale);
    c->audio_rate = rate;
    audio_frames = length_;
    c->audio_frames = length_;
  } else if (type == tag("dats") && c->extra_count < AVIDEMUX_EXTRA_MAX) {
    extra = c->extra_count++;
    c->extra[extra].entry_type = fmt_bswap32(handler);
    c->extra[extra].sample_duration = scale;
    c->extra[extra].samples = length_;
  }
  // Steps by the stored size, not by what was read, so a longer or shorter 'strh' still leads to
  // the next chunk. RIFF pads odd sizes by one byte: 57 moves on by 58.
  if (!seek(uint64_t(body) + size + (size & 1), who))
    return false;
  while (pos() + 8 <= end) {
    uint32_t cid = rb32(), csize = rl32();
    uint32_t at = pos();
    if (uint64_t(at) + csize > end) {
      printk("fmt_avidemux_parse() boxsz<(size+8)");
      return false;
    }
    // The super index has 24 bytes of fields before its first entry, and that entry starts with a
    // 64-bit file offset, hence at least 32 bytes. The low word is enough because accepted files
    // are shorter than 4 GB.
    if (cid == tag("indx") && csize >= 32) {
      if (!seek(uint64_t(at) + 24, who))
        return false;
      uint32_t off = rl32();
      if (type == tag("vids"))
        l->video_ix = off;
      else if (type == tag("auds"))
        l->audio_ix = off;
      else if (extra >= 0)
        l->extra_ix[extra] = off;
    } else if (cid == tag("strf") && type == tag("vids") && csize >= 20) {
      (void)rl32();  // biSize
      c->display_w = uint16_t(rl32());
      c->display_h = uint16_t(rl32());
      (void)rl32();  // biPlanes, biBitCount
      // The compression code is read big-endian, so it has the same form as a tag() value.
      c->video_type = rb32();
    } else if (cid == tag("strf") && type == tag("auds") && csize >= 4) {
      c->audio_type = rl16();
      c->audio_channels = rl16();
    }
    if (!seek(uint64_t(at) + csize + (csize & 1), who))
      return false;
  }
  return seek(end, who);
}

bool walker::info(uint32_t end)
{
  // The position is already behind the 'INFO' type, so 12 bytes are added back for 'LIST', the
  // size and the type: the length covers the whole list.
  l->info_length = end - pos() + 12;
  while (pos() + 8 <= end) {
    uint32_t id = rb32(), size = rl32();
    uint32_t at = pos();
    if (uint64_t(at) + size > end) {
      printk("fmt_avidemux_parse() boxsz<(size+8)");
      return false;
    }
    if (id == tag("ICRD")) {
      text(c->date, sizeof c->date - 1, size);
      c->date_len = size;
    } else if (id == tag("ICRT")) {
      text(c->time, sizeof c->time - 1, size);
      c->time_len = size;
    } else if (id == tag("INAM")) {
      text(l->inam, sizeof l->inam, size);
      l->inam_on = 1;
    } else if (id == tag("ISFT")) {
      text(l->isft, sizeof l->isft, size);
      l->isft_on = 1;
    } else if (id == tag("ICMT")) {
      // The comment text is not loaded; its place and size are noted instead.
      l->icmt_size = size;
      l->icmt_pos = at;
    }
    if (!seek(uint64_t(at) + size + (size & 1), "fmt_avidemux_parse()"))
      return false;
  }
  return seek(end, "fmt_avidemux_parse()");
}

bool walker::junk(uint32_t end)
{
  // Passes over thumbnail chunks until it meets another tag. 'VEXA' starts the private data; with
  // anything else the rest of the chunk counts as padding and is skipped.
  for (;;) {
    uint32_t at = pos();
    if (at + 8 > end)
      break;
    uint32_t t = rb32();
    if (t == 0xa974686du) {  // 0xA9 't' 'h' 'm'
      uint32_t size = rl32();
      // Position and size both include the 8-byte chunk header.
      c->thumb_pos = at;
      c->thumb_size = size + 8;
      c->thumb_word = size >= 4 ? rb32() : 0;
      // The dimensions are a 4-byte word at offset 0xa3, so the chunk must hold at least 0xa7
      // bytes. The width is in the high half: 0x00a00078 gives 160 by 120.
      if (c->thumb_word && size >= 0xa7 && seek(uint64_t(at) + 8 + 0xa3, "fmt_avidemux_parse()")) {
        uint32_t dims = rb32();
        c->thumb_w = uint16_t(dims >> 16);
        c->thumb_h = uint16_t(dims);
      }
      if (uint64_t(at) + 8 + size > end || !seek(uint64_t(at) + 8 + size, "fmt_avidemux_parse()"))
        return false;
      continue;
    }
    if (t == tag("VEXA")) {
      c->movie_time_scale = 90000;
      // Private data that is present but invalid refuses the file at once; the place behind the
      // sound index is then not tried.
      priv = priv_data(end);
      if (!priv)
        return false;
      l->priv_in_header = 1;
    }
    break;
  }
  return seek(end, "fmt_avidemux_parse()");
}

bool walker::movi(uint32_t end)
{
  // Points at the 'movi' code itself, which run() has just read.
  l->movi_base = pos() - 4;
  while (pos() + 8 <= end) {
    uint32_t id = rb32(), size = rl32();
    uint32_t at = pos();
    // An empty picture chunk does not match here and falls through to the unknown-tag refusal.
    if ((id == tag("00dc") || id == tag("00db")) && size) {
      l->first_size = size;
      l->first_pos = at;
      break;
    }
    // Standard indexes and padding (an edited file's) before the first picture.
    if ((id & 0xfffffff0u) == tag("ix00") || id == tag("JUNK")) {
      if (!seek(uint64_t(at) + size + (size & 1), "fmt_avidemux_parse()"))
        return false;
      continue;
    }
    printk("fmt_avidemux_parse() met unknown tag 0x%x", unsigned(id));
    return false;
  }
  // Reached with 0 when the list ends before a picture. This relies on the caller passing local
  // state whose first_size starts at 0.
  if (l->first_size == 0)
    return false;
  uint8_t head[136] = {};
  uint32_t n = l->first_size < sizeof head ? l->first_size : uint32_t(sizeof head);
  int32_t got = o->read(s, int32_t(n), head);
  if (got != int32_t(n)) {
    printk("fmt_avidemux_parse_sps_pps() p_source->read fail %d", int(got));
    return false;
  }
  fmt_h264_sps_t sps{};
  fmt_h264_pps_t pps{};
  fmt_h264_slice_t slice{};
  uint32_t aud = 0;
  (void)fmt_h264_parse_nal_headers(head, n, &aud, &sps, &pps, &slice);
  c->entropy_mode = pps.entropy_coding_mode_flag;
  frame = true;
  if (!priv && l->audio_ix) {
    // Header written at open: the private data follows the sound's index.
    uint64_t at = uint64_t(l->audio_ix) + uint64_t(audio_frames) * 8 + 32;
    // The position skips the index's 8-byte header, its 24 bytes of fields and 8 bytes per entry:
    // 500 entries from 1000000 lead to 1004032. The 12 bytes tested are the 'JUNK' tag, its size
    // and 'VEXA'.
    if (at + 12 <= length && seek(at, "fmt_avidemux_parse()") && rb32() == tag("JUNK")) {
      uint32_t size = rl32();
      if (rb32() == tag("VEXA") && at + 8 + size <= length) {
        priv = priv_data(uint32_t(at + 8 + size));
        l->priv_in_header = 0;
      }
    }
  }
  return true;
}

bool walker::run()
{
  while (pos() + 8 <= length) {
    uint32_t id = rb32(), size = rl32();
    uint32_t at = pos();
    if (size == 0)
      return false;
    // Only the RIFF header and form type are consumed, so the walk goes on inside the RIFF instead
    // of stepping over it.
    if (id == tag("RIFF")) {
      l->riff_length = size + 8;
      (void)rb32();
      continue;
    }
    // A chunk whose size runs past the file is cut to the file's end, so a 'movi' list with too
    // large a size can still be entered.
    uint32_t end = uint64_t(at) + size > length ? length : at + size;
    if (id == tag("LIST")) {
      uint32_t type = rb32();
      if (type == tag("hdrl")) {
        uint32_t cid = rb32(), csize = rl32();
        uint32_t cat = pos();
        if (cid == tag("avih")) {
          if (!seek(uint64_t(cat) + 16, "fmt_avidemux_parse()"))
            return false;
          // The total frame count lies 16 bytes into 'avih'.
          l->avih_frames = rl32();
          avih = true;
        }
        if (!seek(uint64_t(cat) + csize, "fmt_avidemux_parse()"))
          return false;
        continue;  // the stream lists follow at this level
      }
      bool ok = true;
      if (type == tag("strl"))
        ok = strl(end);
      else if (type == tag("INFO"))
        ok = info(end);
      else if (type == tag("movi"))
        return movi(end);
      else
        ok = seek(end, "fmt_avidemux_parse()");
      if (!ok)
        return false;
      continue;
    }
    if (id == tag("JUNK")) {
      if (!junk(end))
        return false;
      continue;
    }
    if (id == tag("00dc")) {
      printk("fmt_avidemux_parse(): Incomplete clip");
      return false;
    }
    if (!seek(uint64_t(at) + size + (size & 1), "fmt_avidemux_parse()"))
      return false;
  }
  // Success comes only through the 'movi' list, so a file that ends without one is refused.
  return false;
}

}  // namespace

int fmt_avidemux_parse(avidemux_local_t *local, ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *s)
{
  if (local == nullptr || c == nullptr || o == nullptr || s == nullptr)
    return -1;
  int64_t len = o->getlength ? o->getlength(s) : 0;
  // A length of 0xffffffff or more becomes 0, so the file is refused because positions are held in
  // 32 bits.
  walker w{local, c, o, s, len > 0 && len < 0xffffffffll ? uint32_t(len) : 0};
  c->extra_count = 0;
  bool walked = w.run();
  // Sound is optional; the main header, a video stream, the private data and a first picture are
  // required.
  bool valid = walked && w.avih && w.video && w.priv && w.frame;
  c->parsed = 1;
  if (valid) {
    c->valid = 1;
    c->file_length = w.length;
    c->data_end = w.length;
    local->file_length = w.length;
    local->parsed = 1;
    // A file without sound gets a rate and frame size of 1, so later divisions by the rate have no
    // zero divisor.
    if (!w.audio) {
      c->audio_rate = 1;
      c->audio_type = 0;
      c->audio_spf = 1;
    }
  } else {
    char name[129];
    printk("AVI demuxer: %s is not valid", mw_wcs_to_str(name, c->file_name));
    c->audio_rate = 1;
    c->audio_spf = 1;
    c->valid = 0;
  }
  c->video_frame_dur = c->time_scale ? 90000.0 * c->frame_tick / c->time_scale : 0.0;
  c->audio_frame_dur = c->audio_rate ? 90000.0 * c->audio_spf / c->audio_rate : 1.0;
  // When the stream itself reports an error, the refusal may not be the file's fault, so the
  // context is not left marked as parsed.
  if (!valid && o->func && o->func(MW_STREAM_GET_ERROR, uint32_t(uintptr_t(s))) > 0)
    c->parsed = 0;
  return valid ? 0 : -1;
}
