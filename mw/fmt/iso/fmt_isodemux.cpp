// ISO demuxer, header side: open on the movie's main read stream, the
// header parse that fills the format context (dates, sizes, frame rate,
// duration, sound and the maker box's GOP facts) and close. Feeding the
// decoder, the index windows and the time search build on this parse.
#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/mw_util.h"

namespace {

uint8_t inited;
uint8_t wide_1440 = 1;

constexpr uint32_t fourcc(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint8_t(s[3]);
}

const uint16_t MODE_R[] = {'r', 0};

struct walker {
  ctx_format_t *c;
  const mw_stream_ops_t *o;
  ctx_stream_t *h;
  uint32_t fsize;
  bool bad = false;

  uint32_t be32() { return fmt_rb32(o, h); }
  uint32_t be16() { return fmt_rb16(o, h); }
  uint32_t byte() { return fmt_r8(o, h); }
  int64_t pos() { return o->getpos(h); }
  void seek_to(int64_t at, const char *who)
  {
    int64_t r = o->seek(h, at, 0);
    if (r < 0) {
      printk("%s p_source->seek fail %d", who, int(r));
      bad = true;
    }
  }
};

// "%.4d-%.2d-%.2d " and "%.2d:%.2d:%.2d " of seconds since 1904.
void set_date(ctx_format_t *c, uint32_t t1904)
{
  int64_t t = int64_t(t1904) - 2082844800;
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t sec = t - days * 86400;
  // Civil date of a day count from 1970-01-01.
  int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  snprintf(c->date, sizeof c->date, "%.4d-%.2d-%.2d ", int(y % 10000), int(m), int(d));
  unsigned hh = unsigned(sec / 3600) % 24, mm = unsigned(sec / 60 % 60), ss = unsigned(sec % 60);
  snprintf(c->time, sizeof c->time, "%.2u:%.2u:%.2u ", hh, mm, ss);
  c->date_len = 12;
  c->time_len = 10;
}

struct track {
  uint32_t handler = 0, time_scale = 0, duration = 0, tk_w = 0, tk_h = 0;
};

// A sample table's children; video gives the frame count, the frame delta
// and the sample bytes (for the average bit-rate); sound its entry.
void parse_stbl(walker &w, uint32_t end, const track &t, bool maker, uint64_t *video_bytes)
{
  bool vide = t.handler == fourcc("vide"), soun = t.handler == fourcc("soun");
  while (!w.bad && uint32_t(w.pos()) + 8 <= end) {
    uint32_t at = uint32_t(w.pos()), size = w.be32(), type = w.be32();
    if (size < 8 || uint64_t(at) + size > end) {
      printk("Detect size == 0 || size 0x%x > file size 0x%x", unsigned(size), unsigned(w.fsize));
      w.bad = true;
      return;
    }
    if (type == fourcc("stsd") && size >= 24) {
      (void)w.be32();
      (void)w.be32();
      (void)w.be32();
      uint32_t fmt = w.be32();
      if (vide && fmt == fourcc("avc1")) {
        w.c->video_type = 1;
        w.seek_to(at + 16 + 32, "fmt_isodemux_parse_stsd_v()");
        w.c->width = w.be16();
        w.c->height = w.be16();
      } else if (soun && fmt == fourcc("mp4a")) {
        w.c->audio_type = 0xff;
        w.seek_to(at + 16 + 24, "fmt_isodemux_parse_stsd_a()");
        w.c->audio_channels = w.be16();
        (void)w.be16();
        (void)w.be32();
        w.c->audio_rate = w.be32() >> 16;
      }
    } else if (type == fourcc("stts") && size >= 24) {
      (void)w.be32();
      (void)w.be32();
      (void)w.be32();
      uint32_t delta = w.be32();
      if (vide && !maker && delta && t.time_scale) {
        w.c->frame_tick = uint32_t(180000ull * delta / t.time_scale);
        w.c->time_scale = 180000;
      }
      if (soun)
        w.c->audio_spf = uint16_t(delta);
    } else if (type == fourcc("stsz") && size >= 20) {
      (void)w.be32();
      uint32_t each = w.be32(), n = w.be32();
      if (vide) {
        w.c->video_frames = n;
        uint64_t sum = uint64_t(each) * n;
        for (uint32_t i = 0; each == 0 && i < n && 20 + 4 * i + 4 <= size; i++)
          sum += w.be32();
        *video_bytes = sum;
      } else if (soun) {
        w.c->audio_frames = n;
      }
    } else if (type == fourcc("stss") && size >= 16 && vide) {
      (void)w.be32();
      if (w.be32() > 0) {
        w.seek_to(at + size - 4, "fmt_isodemux_parse()");
        w.c->last_key = w.be32();
      }
    }
    w.seek_to(at + size, "fmt_isodemux_parse()");
  }
}

// The maker box: display aspect, scan type, GOP facts, frame timing and the
// two bit-rates.
void parse_maker(walker &w, uint32_t size)
{
  ctx_format_t *c = w.c;
  c->aspect_x = uint16_t(w.be16());
  c->aspect_y = uint16_t(w.be16());
  c->scan_type = uint16_t(w.byte());
  c->gop_m = uint16_t(w.byte());
  c->gop_n = uint16_t(w.byte());
  c->hierarchy = uint16_t(w.byte());
  c->idr_interval = w.be32();
  if (c->idr_interval == 0)
    c->idr_interval = 4;
  c->frame_tick = w.be32();
  c->time_scale = w.be32();
  c->video_bitrate[1] = w.be32();
  c->video_bitrate[0] = w.be32();
  if (size > 36)
    c->format_byte = uint8_t(w.be32());
}

int parse(ctx_format_t *c)
{
  walker w{c, c->stream_ops, c->stream, 0};
  w.fsize = uint32_t(w.o->getlength(w.h));
  bool moov = false, mdat = false, mvhd = false, mdhd = false, hdlr = false, maker = false, video = false;
  track t, cur;
  uint64_t video_bytes = 0;
  c->audio_type = 0;
  w.seek_to(0, "fmt_isodemux_parse()");
  while (!w.bad && uint64_t(w.pos()) + 8 <= w.fsize) {
    uint32_t at = uint32_t(w.pos()), size = w.be32(), type = w.be32();
    if (size == 0 || size == 0xffffffffu || size < 8 || uint64_t(at) + size > w.fsize) {
      // A box running past the end ends the walk; media data after the
      // movie box may be cut (a recovered recording is never).
      if (type == fourcc("mdat") && moov)
        mdat = true;
      else
        w.bad = true;
      break;
    }
    uint32_t end = at + size;
    switch (type) {
    case fourcc("moov"): moov = true; continue;
    case fourcc("trak"): cur = track{}; continue;
    case fourcc("mdia"):
    case fourcc("minf"): continue;
    case fourcc("udta"):
      while (!w.bad && uint32_t(w.pos()) + 8 <= end) {
        uint32_t bat = uint32_t(w.pos()), bsize = w.be32(), btype = w.be32();
        if (bsize < 8 || uint64_t(bat) + bsize > end)
          break;
        if (btype == fourcc("VEXA") && bsize >= 36) {
          parse_maker(w, bsize);
          maker = true;
        }
        w.seek_to(bat + bsize, "fmt_isodemux_parse_udta()");
      }
      break;
    case fourcc("mdat"): mdat = true; break;
    case fourcc("mvhd"): {
      uint32_t ver = w.be32() >> 24;
      (void)w.be32();
      uint32_t mtime = ver == 1 ? (w.be32(), w.be32(), w.be32()) : w.be32();
      set_date(c, mtime);
      mvhd = true;
      break;
    }
    case fourcc("tkhd"):
      w.seek_to(end - 8, "fmt_isodemux_parse()");
      cur.tk_w = w.be32() >> 16;
      cur.tk_h = w.be32() >> 16;
      if (cur.tk_w == 1440 && wide_1440)
        cur.tk_w = 1920;
      break;
    case fourcc("mdhd"): {
      uint32_t ver = w.be32() >> 24;
      if (ver == 1) {
        w.seek_to(at + 28, "fmt_isodemux_parse()");
        cur.time_scale = w.be32();
        cur.duration = (w.be32(), w.be32());
      } else {
        (void)w.be32();
        (void)w.be32();
        cur.time_scale = w.be32();
        cur.duration = w.be32();
      }
      mdhd = true;
      break;
    }
    case fourcc("hdlr"): {
      (void)w.be32();
      // A QuickTime data handler ('dhlr' component: 'alis', 'url ') names
      // where the media lies, not what it is: the media handler stays.
      uint32_t component = w.be32(), handler = w.be32();
      if (handler == fourcc("alis") || component == fourcc("dhlr")) {
        hdlr = true;
        break;
      }
      cur.handler = handler;
      if (cur.handler == fourcc("vide")) {
        c->track_time_scale = cur.time_scale;
        c->duration_ms = cur.time_scale ? uint32_t(double(cur.duration) * 1000.0 / cur.time_scale) : 0;
        t = cur;
      }
      hdlr = true;
      break;
    }
    case fourcc("stbl"):
      if (cur.handler == fourcc("vide"))
        video = true;
      parse_stbl(w, end, cur, maker, &video_bytes);
      break;
    default: break;
    }
    if (type == fourcc("mdat") && moov)
      break;
    w.seek_to(end, "fmt_isodemux_parse()");
  }
  c->file_length = w.fsize;
  bool ok = !w.bad && moov && mdat && mvhd && mdhd && hdlr && video && c->video_frames > 0 && c->time_scale;
  if (ok && !maker) {
    // Without the maker box the rates come from the sample table.
    if (c->duration_ms)
      c->video_bitrate[0] = uint32_t(double(video_bytes) * 8000.0 / c->duration_ms);
    c->aspect_x = t.tk_w * 3 == t.tk_h * 4 ? 4 : 16;
    c->aspect_y = t.tk_w * 3 == t.tk_h * 4 ? 3 : 9;
  }
  if (c->audio_type == 0)
    c->audio_rate = 48000;
  c->parsed = 1;
  c->valid = ok ? 1 : 0;
  if (!ok) {
    char name[129];
    (void)mw_wcs_to_str(name, c->file_name);
    printk("ISO demuxer: %s is not valid", name);
  }
  return ok ? 0 : -1;
}

int init() { return mw_init_once(&inited, "isodemux fmt"); }

int set(void *h, uint32_t param, uint32_t value)
{
  if (h != nullptr)
    return -1;
  if (param == MW_FMT_SET_ISO_WIDE_1440) {
    wide_1440 = uint8_t(value);
    return 0;
  }
  return -1;
}

int get(void *, uint32_t, uint32_t *) { return -1; }

ctx_format_t *movie(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  return fh ? fh->context : nullptr;
}

int open(void *h)
{
  ctx_format_t *c = movie(h);
  if (c == nullptr || c->stream_ops == nullptr || c->stream == nullptr)
    return -1;
  if (c->stream_ops->open(c->stream, c->file_name, MODE_R) < 0) {
    char name[129];
    (void)mw_wcs_to_str(name, c->file_name);
    printk("ISODEMUX open(): cannot open real file %s", name);
    return -1;
  }
  return 0;
}

int close(void *h)
{
  ctx_format_t *c = movie(h);
  if (c == nullptr) {
    printk("fmt_isodemux_close(): p_movie = 0, might has been closed before.");
    return -1;
  }
  int rc = c->stream_ops->close(c->stream);
  if (rc < 0) {
    printk("fmt_isodemux_close(): stream_io_close() failed.");
    return rc;
  }
  return 0;
}

int process(void *h, uint32_t op, uint32_t, uint32_t)
{
  ctx_format_t *c = movie(h);
  if (c == nullptr)
    return -1;
  int rc = c->parsed ? 0 : parse(c);
  if (!c->valid) {
    c->video_dts = FMT_DTS_END;
    c->audio_dts = FMT_DTS_END;
    return -1;
  }
  if (op == 16)
    printk("==>Isodemux does not need to assign split.");
  return rc;
}

int func(uint32_t cmd, uint32_t arg)
{
  if (cmd == MW_FMT_CHECK_FILE_NAME) {
    const uint16_t *ext = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    static const uint16_t MP4[] = {'M', 'P', '4', 0}, MOV[] = {'M', 'O', 'V', 0};
    return ext && (mw_wcsicmp(ext, MP4) == 0 || mw_wcsicmp(ext, MOV) == 0) ? 0 : -1;
  }
  if (cmd == MW_FMT_GET_CAPABILITY)
    return 2;
  printk("ISODEMUX fmt_isodemux_func() no such command 0x%x", unsigned(cmd));
  return -1;
}

}  // namespace

const fmt_ops_t fmt_isodemux_ops = {init, set, get, open, close, process, func};
