// The bytes of an AVI file as the muxer writes them: the header lists
// (hdrl with avih, one strl per stream, odml), INFO, the header's JUNK
// chunk with the thumbnail slot and the private data, the super and
// standard indexes and the sizes of an 'AVIX' extension.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/avi/fmt_avimux.h"
#include "mw/fmt/fmt_mux.h"

namespace {

// Payload sizes of the strl lists, counted from the 'strl' code on: 4 for the code, 64 for strh,
// 48 for indx, plus what the kind adds. Sound adds a 38-byte strf, 4 + 64 + 38 + 48 = 154; an
// extra track adds nothing, 116. A change to a put_*_strl function must change its constant too,
// or the chunks that follow are misread.
constexpr uint32_t STRL_VIDEO = 272, STRL_AUDIO = 154, STRL_EXTRA = 116;
constexpr uint32_t AUDIO_AAC = 0xff, AUDIO_IMA = 0x11, AUDIO_MP3 = 0x55, AUDIO_AC3 = 0x2000;

bool has_video(const ctx_format_t *c) { return c->video_type != 0; }
bool has_audio(const ctx_format_t *c) { return c->audio_type != 0; }
bool field_coded(const ctx_format_t *c) { return c->scan_type > 1; }
// Clamps the count so that loops over it stay inside the per-track arrays.
uint32_t extras(const ctx_format_t *c)
{
  return c->extra_count < AVIMUX_EXTRA_MAX ? c->extra_count : AVIMUX_EXTRA_MAX;
}

// The four-character code of the video codec.
const char *video_fcc(const ctx_format_t *) { return "H264"; }

// The entries of a stream in the final file.
uint32_t entries_of(const ctx_format_t *c, int stream)
{
  // The stream argument is a fixed slot: 0 video, 1 sound, 2 and up the extra tracks. Sound keeps
  // slot 1 in a recording without pictures, although its number in the file is then 0.
  if (stream == 0)
    return c->video_frames;
  if (stream == 1)
    return c->audio_frames;
  return c->extra[stream - 2].samples;
}

// The chunk id of a stream, as its file word.
uint32_t chunk_id(const ctx_format_t *c, const avimux_inst_t *in, int stream)
{
  if (stream == 0)
    return avi_fcc("00dc");
  if (stream == 1)
    return avimux_audio_id(c);
  return in->extra_id[stream - 2];
}

// Writes an index of indexes with a single entry, 48 bytes with its chunk head. It points at the
// one standard index that put_ix writes for the stream, so ix_pos must be known before the header
// is written.
int write_indx(avi_writer &w, uint32_t id, uint32_t entries, uint32_t ix_pos)
{
  w.chunk("indx", 40);
  w.le16(4);                 // wLongsPerEntry
  w.byte(0);                 // bIndexSubType
  w.byte(0);                 // bIndexType: index of indexes
  w.le32(1);                 // nEntriesInUse
  w.tag_word(id);            // dwChunkId
  w.zeros(12);               // dwReserved
  w.le64(ix_pos);            // qwOffset
  // The size of the whole ix chunk: 8 for its head, 24 fixed bytes and 8 per entry. With 100
  // entries that is 832, and it must agree with put_ix.
  w.le32(32 + 8 * entries);  // dwSize
  return w.le32(entries);    // dwDuration
}

// Rate divided by scale gives the units per second, and length counts those units: 30000 over 1001
// is 29.97 pictures a second. The fields add up to the 56 bytes announced.
void put_strh(avi_writer &w, const char *type, uint32_t handler, uint32_t scale, uint32_t rate,
              uint32_t length, uint32_t suggested, uint32_t quality, uint32_t right, uint32_t bottom)
{
  w.chunk("strh", 56);
  w.tag(type);          // fccType
  w.tag_word(handler);  // fccHandler
  w.le32(0);            // dwFlags
  w.le16(0);            // wPriority
  w.le16(0);            // wLanguage
  w.le32(0);            // dwInitialFrames
  w.le32(scale);        // dwScale
  w.le32(rate);         // dwRate
  w.le32(0);            // dwStart
  w.le32(length);       // dwLength
  w.le32(suggested);    // dwSuggestedBufferSize
  w.le32(quality);      // dwQuality
  w.le32(0);            // dwSampleSize
  w.le16(0);            // rcFrame left
  w.le16(0);            // top
  w.le16(right);        // right
  w.le16(bottom);       // bottom
}

void put_video_strl(avi_writer &w, ctx_format_t *c, avimux_inst_t *in)
{
  uint32_t dw = c->display_w, dh = c->display_h;
  w.list(STRL_VIDEO, "strl");
  // The frame rectangle takes the coded size, while strf and vprp below take the display size.
  put_strh(w, "vids", avi_fcc(video_fcc(c)), c->frame_tick, c->time_scale, c->video_frames, in->largest[0],
           10000, c->width & 0xffff, c->height & 0xffff);
  w.chunk("strf", 40);
  w.le32(40);           // biSize
  w.le32(dw);           // biWidth
  w.le32(dh);           // biHeight
  w.le16(1);            // biPlanes
  w.le16(24);           // biBitCount
  w.tag(video_fcc(c));  // biCompression
  w.le32(dw * dh * 6);  // biSizeImage
  w.zeros(16);          // biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant
  uint32_t fields = field_coded(c) ? 2 : 1;
  // Nine words and 32 bytes for each field. A second field record costs as much as the 32-byte
  // JUNK chunk written for one field, so the list comes to STRL_VIDEO either way: 4 + 64 + 48 + 76
  // + 32 + 48 or 4 + 64 + 48 + 108 + 48, both 272.
  w.chunk("vprp", 36 + 32 * fields);
  w.le32(0);                                                                        // VideoFormatToken
  w.le32(0);                                                                        // VideoStandard
  // Rounded up to whole pictures: 30000 / 1001 gives 30. A zero tick gives 0 instead of a division
  // by zero.
  w.le32(c->frame_tick ? (c->time_scale + c->frame_tick - 1) / c->frame_tick : 0);  // dwVerticalRefreshRate
  w.le32(dw);                                                                       // dwHTotalInT
  w.le32(dh);                                                                       // dwVTotalInLines
  // Width ratio in the high half, height ratio in the low half: 16:9 becomes 0x00100009.
  w.le32(uint32_t(c->aspect_x) << 16 | c->aspect_y);                                // dwFrameAspectRatio
  w.le32(dw);                                                                       // dwFrameWidthInPixels
  w.le32(dh);                                                                       // dwFrameHeightInLines
  w.le32(fields);                                                                   // nbFieldPerFrame
  // Each field holds half the lines, 540 of 1080.
  uint32_t fh = fields == 2 ? dh / 2 : dh;
  for (uint32_t f = 0; f < fields; f++) {
    w.le32(fh);   // CompressedBMHeight
    w.le32(dw);   // CompressedBMWidth
    w.le32(fh);   // ValidBMHeight
    w.le32(dw);   // ValidBMWidth
    w.zeros(16);  // ValidBMXOffset, ValidBMYOffset, VideoXOffsetInT, VideoYValidStartLine
  }
  if (fields == 1) {
    // Keeps the list at one size for both codings.
    w.chunk("JUNK", 24);
    w.zeros(24);
  }
  write_indx(w, chunk_id(c, in, 0), c->video_frames, in->ix_pos[0]);
}

void put_audio_strl(avi_writer &w, ctx_format_t *c, avimux_inst_t *in)
{
  uint32_t type = c->audio_type, ch = c->audio_channels, rate = c->audio_rate, spf = c->audio_spf;
  uint32_t handler = 0;
  if (type == AUDIO_AAC || type == AUDIO_AC3)
    handler = avi_fcc("mp4a");
  else if (type == AUDIO_IMA)
    handler = avi_fcc("ms\0\x11");
  w.list(STRL_AUDIO, "strl");
  put_strh(w, "auds", handler, spf, rate, c->audio_frames, in->largest[1], 0, 0, 0);
  uint32_t avg = 0, align = 0, bits = 0, cb = 0;
  // An IMA block holds a 4-byte head per channel, which carries the first sample, and 4 bits per
  // channel for each later one. 505 samples of one channel take 504 * 4 / 8 + 4 = 256 bytes. The
  // test on spf keeps spf - 1 from wrapping.
  uint32_t ima_block = spf ? ((spf - 1) * ch * 4) / 8 + ch * 4 : 0;
  switch (type) {
  case AUDIO_AAC:
    avg = 16000;
    align = 1024;
    cb = 2;
    break;
  case AUDIO_IMA:
    // Bytes per block times blocks per second: 256 * 48000 / 505 gives 24332.
    avg = spf ? ima_block * rate / spf : 0;
    align = ima_block;
    bits = 4;
    cb = 2;
    break;
  case AUDIO_MP3: cb = 12; break;
  case AUDIO_AC3:
    avg = ch == 6 ? 48000 : 24000;
    align = 1536;
    break;
  default: break;
  }
  // 18 bytes of the common wave format and a tail of 12. Each branch below has to write exactly 12
  // bytes, whatever cbSize says is meaningful, because STRL_AUDIO counts a strf of fixed length.
  w.chunk("strf", 30);
  w.le16(type);   // wFormatTag
  w.le16(ch);     // nChannels
  w.le32(rate);   // nSamplesPerSec
  w.le32(avg);    // nAvgBytesPerSec
  w.le16(align);  // nBlockAlign
  w.le16(bits);   // wBitsPerSample
  w.le16(cb);     // cbSize
  if (type == AUDIO_AAC) {
    // The config is a bit string that starts at the highest bit, so it goes out high byte first,
    // unlike the numbers around it.
    w.be16(fmt_aac_audio_specific_config(rate, ch));  // AudioSpecificConfig
    w.zeros(10);
  } else if (type == AUDIO_IMA) {
    w.le16(spf);  // wSamplesPerBlock
    w.zeros(10);
  } else if (type == AUDIO_MP3) {
    w.le16(1);     // wID
    w.le32(2);     // fdwFlags
    w.le16(0);     // nBlockSize
    w.le16(1);     // nFramesPerBlock
    w.le16(1393);  // nCodecDelay
  } else {
    w.zeros(12);
  }
  write_indx(w, chunk_id(c, in, 1), c->audio_frames, in->ix_pos[1]);
}

// An extra track has no strf. Its scale is the sample duration and its rate 90000, so durations
// are in 90 kHz ticks: 3000 means 30 samples a second.
void put_extra_strl(avi_writer &w, ctx_format_t *c, avimux_inst_t *in, int t)
{
  const fmt_extra_track_t &x = c->extra[t];
  w.list(STRL_EXTRA, "strl");
  // The sample-entry type is a big-endian word: its letters in order.
  uint8_t be[4];
  put_be32(be, x.entry_type);
  put_strh(w, "dats", get_le32(be), x.sample_duration, 90000, x.samples, in->largest[2 + t], 0, 0, 0);
  write_indx(w, chunk_id(c, in, 2 + t), x.samples, in->ix_pos[2 + t]);
}

// info_size counts the 8-byte LIST head, which the list size leaves out. It has to match what is
// written here, including the optional INAM and ISFT chunks, since the header's length is computed
// from it.
void put_info(avi_writer &w, ctx_format_t *c, uint32_t info_size)
{
  char field[AVIMUX_ICMT_LEN];
  w.list(info_size - 8, "INFO");
  w.chunk("ICRD", 12);
  // Clearing first leaves two zero bytes behind the ten of the date, which end the string; the
  // time below gets the same two.
  memset(field, 0, 12);
  memcpy(field, c->date, 10);
  w.bytes(field, 12);
  if (avimux_desc.inam_on) {
    w.chunk("INAM", AVIMUX_INAM_LEN);
    w.bytes(avimux_desc.inam, AVIMUX_INAM_LEN);
  }
  w.chunk("ICRT", 10);
  memset(field, 0, 10);
  memcpy(field, c->time, 8);
  w.bytes(field, 10);
  if (avimux_desc.isft_on) {
    w.chunk("ISFT", AVIMUX_ISFT_LEN);
    w.bytes(avimux_desc.isft, AVIMUX_ISFT_LEN);
  }
  w.chunk("ICMT", AVIMUX_ICMT_LEN);
  if (avimux_desc.icmt)
    w.bytes(avimux_desc.icmt, AVIMUX_ICMT_LEN);
  else
    w.zeros(AVIMUX_ICMT_LEN);
}

// The copy buffer, or a small one of the caller's when there is none.
struct span_buf {
  uint8_t *p;
  uint32_t size;
};

// The size is rounded down to whole 8-byte entries, 1003 to 1000, because put_ix_a steps through
// the buffer entry by entry and must not meet half of one. A copy buffer smaller than the fallback
// is passed over.
span_buf copy_span(ctx_format_t *c, uint8_t *fallback, uint32_t fallback_size)
{
  if (c->copy_buf && c->copy_size >= fallback_size)
    return {static_cast<uint8_t *>(c->copy_buf), c->copy_size & ~7u};
  return {fallback, fallback_size};
}

// Copies n bytes of a table to the stream: from its memory page or, once
// pages were spilled, from its index-file region.
int copy_table(ctx_format_t *c, avimux_inst_t *in, avi_writer &w, uint32_t page_off, uint32_t region,
               uint32_t n)
{
  // Before the first spill the memory page still holds the whole table. Afterwards the region is
  // read for all n bytes, so the last, partly filled page must have been written there before this
  // is called.
  if (!in->spilled)
    return w.bytes(avimux_page(c, page_off), n);
  uint8_t small[512];
  span_buf b = copy_span(c, small, sizeof small);
  for (uint32_t done = 0; done < n && w.rc >= 0;) {
    uint32_t k = n - done < b.size ? n - done : b.size;
    if (c->index_ops->read(c->index_handle, region + done, k, b.p) < 0) {
      printk("fmt_avimux_put_video_ix_a(): Detect index read error");
      // The writer's own rc stays good when a read fails, so the caller has to look at this return
      // value as well.
      return -1;
    }
    w.bytes(b.p, k);
    done += k;
  }
  return w.rc;
}

// The entries of a standard index: offsets moved by the index chunks in
// front of the data when the header was inserted at close; the kept end
// raised to the end of the last entry's chunk.
int put_ix_a(ctx_format_t *c, avimux_inst_t *in, avi_writer &w, uint32_t page_off, uint32_t n,
             uint32_t region, uint32_t shift, bool padded_end)
{
  uint8_t small[512];
  span_buf b = copy_span(c, small, sizeof small);
  uint32_t last_end = 0;
  for (uint32_t done = 0; done < n && w.rc >= 0;) {
    uint32_t k = (n - done) * 8 < b.size ? (n - done) * 8 : b.size;
    if (in->spilled) {
      if (c->index_ops->read(c->index_handle, region + done * 8, k, b.p) < 0) {
        printk("fmt_avimux_put_ix_a(): Detect index read error");
        return -1;
      }
    } else {
      memcpy(b.p, avimux_page(c, page_off) + done * 8, k);
    }
    for (uint32_t i = 0; i < k; i += 8) {
      uint32_t off = get_le32(b.p + i) + shift;
      put_le32(b.p + i, off);
      uint32_t size = get_le32(b.p + i + 4) & ~AVIMUX_NOT_KEY;
      // Sound entries record the unpadded size although the chunk is padded to 4, so a size of 417
      // ends at 420. Video entries hold the padded size already, and extra chunks have no padding.
      // The end counts from the index's base offset, like the entries.
      last_end = off + (padded_end ? (size + 3) & ~3u : size);
    }
    w.bytes(b.p, k);
    done += k / 8;
  }
  // Taken as a maximum, since this runs once for each stream and the streams end at different
  // places. An empty index leaves kept_end alone.
  if (n && last_end > in->kept_end)
    in->kept_end = last_end;
  return w.rc;
}

// The bytes of the standard indexes together, head included: 10 pictures and 20 sound frames give
// 112 + 192 = 304. The sum has to follow the chunk size in put_ix, because put_ix shifts the data
// offsets by it.
uint32_t ix_total(const ctx_format_t *c)
{
  uint32_t x = 0;
  if (has_video(c))
    x += c->video_frames * 8 + 32;
  if (has_audio(c))
    x += c->audio_frames * 8 + 32;
  for (uint32_t t = 0; t < extras(c); t++)
    x += c->extra[t].samples * 8 + 32;
  return x;
}

int put_ix(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s, int stream, uint32_t page_off,
           uint32_t region, const char *name)
{
  uint32_t n = entries_of(c, stream);
  // The number of the stream in the file, unlike the slot: with sound and one extra track but no
  // video, slot 1 becomes ix00 and slot 2 becomes ix01. There is room for one digit.
  uint32_t digit = stream == 0   ? 0u
                   : stream == 1 ? (has_video(c) ? 1u : 0u)
                                 : avimux_streams(c) + uint32_t(stream - 2);
  char id[4] = {'i', 'x', '0', char('0' + digit)};
  avi_writer w{o, s};
  w.chunk(id, 24 + 8 * n);
  w.le16(2);  // wLongsPerEntry
  w.byte(0);  // bIndexSubType
  w.byte(1);  // bIndexType: index of chunks
  w.le32(n);  // nEntriesInUse
  w.tag_word(chunk_id(c, in, stream));
  // Entries are recorded as chunk position - header_size + 12. Added to this base they give the
  // chunk position + 8, the first byte behind its id and size.
  w.le64(in->header_size - 4);  // qwBaseOffset: the first 'movi' code
  w.le32(0);                    // dwReserved
  uint32_t shift = in->hdr_at_close ? ix_total(c) : 0;
  put_ix_a(c, in, w, page_off, n, region, shift, stream == 1);
  if (w.rc < 0)
    printk("%s: Detect write error", name);
  return w.rc;
}

}  // namespace

// Extra tracks are left out, so the result is also the file number of the first of them. Callers
// that want the full count add extras().
uint32_t avimux_streams(const ctx_format_t *c) { return (has_video(c) ? 1u : 0u) + (has_audio(c) ? 1u : 0u); }

// The sound's chunks: the first stream of a recording without pictures.
uint32_t avimux_audio_id(const ctx_format_t *c) { return avi_fcc(has_video(c) ? "01wb" : "00wb"); }

// The payload of the hdrl list, from its code on. Video adds its strl with head and 48 bytes for
// odml; video and sound together give 68 + 328 + 162 = 558.
uint32_t avimux_hdrl_size(const ctx_format_t *c)
{
  uint32_t s = 4 + 64;  // 'hdrl', avih
  if (has_video(c))
    s += 8 + STRL_VIDEO + 48;  // strl and odml
  if (has_audio(c))
    s += 8 + STRL_AUDIO;
  return s + (8 + STRL_EXTRA) * extras(c);
}

// Returns the length of a JUNK chunk, head included, that brings info_size + k to a multiple of
// 16. With video, sound and 200 bytes of INFO, r is 10 and t is 6. A chunk needs 8 bytes for its
// head alone, so 8 or less is raised by 16, here to 22.
uint32_t avimux_open_junk(const ctx_format_t *c, uint32_t info_size)
{
  uint32_t k = has_video(c) && has_audio(c) ? 2 : has_video(c) ? 400 : 234;
  uint32_t r = (info_size + k) % 16;
  if (r == 0)
    return 0;
  uint32_t t = 16 - r;
  return t <= 8 ? t + 16 : t;
}

// Must give what fmt_avimux_priv_data writes: a fixed part, one word for each key frame and one
// for each picture.
uint32_t avimux_priv_bytes(const ctx_format_t *c, const avimux_inst_t *in)
{
  return AVIMUX_PRIV_HEAD + 4 * in->key_frames + 4 * c->video_frames;
}

// Fills the header's place with zeros when write is set; fmt_avimux_write_header later seeks to 0
// and overwrites them. Without write it returns the plain size, before any JUNK chunk.
int32_t fmt_avimux_init_header(ctx_format_t *c, avi_ops_t o, ctx_stream_t *s, int, uint32_t info_size,
                               bool write)
{
  // 88 is the RIFF head (12), the LIST head (8), the hdrl code and avih; 416 adds the video strl
  // and odml, and the last 12 are the 'movi' list head. These numbers must follow any change in
  // the lists, or the real header would not end where the data begins.
  uint32_t size = (has_video(c) ? 416 : 88) + (has_audio(c) ? 162 : 0) + 124 * extras(c) + info_size + 12;
  if (!write)
    return int32_t(size);
  size += avimux_open_junk(c, info_size);
  avi_writer w{o, s};
  w.zeros(size);
  if (w.rc < 0) {
    printk("fmt_avimux_init_header(): p_sink->write() fail.");
    return w.rc;
  }
  return int32_t(size);
}

// The numbers here are big-endian, unlike the rest of the AVI file.
int fmt_avimux_priv_data(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s)
{
  avi_writer w{o, s};
  w.tag("VEXA");
  w.be16(c->aspect_x);
  w.be16(c->aspect_y);
  w.byte(field_coded(c) ? 2 : 1);  // coding mode
  w.byte(c->gop_m);                // M
  w.byte(c->gop_n);                // N
  w.byte(c->hierarchy);            // hierarchy
  w.be32(c->idr_interval);
  w.be32(c->frame_tick);
  w.be32(c->time_scale);
  w.be32(c->video_bitrate[1]);  // bit rate 2
  w.be32(c->video_bitrate[0]);  // bit rate 1
  w.be32(0);                    // colour space
  w.tag("kfrm");
  w.be32(in->key_frames);
  // A failed index read leaves w.rc unchanged, so -1 stands in for it.
  if (copy_table(c, in, w, AVIMUX_PG_KEY, in->region[AVI_R_KEY], 4 * in->key_frames) < 0)
    return w.rc < 0 ? w.rc : -1;
  w.tag("pts ");
  if (copy_table(c, in, w, AVIMUX_PG_CTS, in->region[AVI_R_CTS], 4 * c->video_frames) < 0)
    return w.rc < 0 ? w.rc : -1;
  if (w.rc < 0)
    printk("fmt_avimux_priv_data(): Detect write error");
  return w.rc;
}

int fmt_avimux_write_header(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s,
                            uint32_t riff_size, uint32_t total_frames, uint32_t movi_size)
{
  if (o->seek(s, 0, 0) < 0) {
    printk("fmt_avimux_write_header(): p_sink->seek() fail.");
    return -1;
  }
  avi_writer w{o, s};
  w.chunk("RIFF", riff_size);
  w.tag("AVI ");
  w.list(avimux_hdrl_size(c), "hdrl");
  w.chunk("avih", 56);
  uint32_t usec = 0;
  // Rounded to the nearest microsecond: 1001 / 30000 s gives 33367. The product needs 64 bits once
  // the tick exceeds 4294.
  if (has_video(c) && c->time_scale)
    usec = uint32_t((uint64_t(c->frame_tick) * 1000000u + c->time_scale / 2) / c->time_scale);
  w.le32(usec);                           // dwMicroSecPerFrame
  w.le32(0);                              // dwMaxBytesPerSec
  w.le32(0);                              // dwPaddingGranularity
  w.le32(0x110);                          // dwFlags: has index, interleaved
  // Counts the pictures of the first RIFF, whereas dmlh below counts those of the whole file.
  w.le32(total_frames);                   // dwTotalFrames
  w.le32(0);                              // dwInitialFrames
  w.le32(avimux_streams(c) + extras(c));  // dwStreams
  w.le32(0);                              // dwSuggestedBufferSize
  w.le32(c->display_w);                   // dwWidth
  w.le32(c->display_h);                   // dwHeight
  w.zeros(16);                            // dwReserved
  if (has_video(c))
    put_video_strl(w, c, in);
  if (has_audio(c))
    put_audio_strl(w, c, in);
  for (uint32_t t = 0; t < extras(c); t++)
    put_extra_strl(w, c, in, int(t));
  if (has_video(c)) {
    w.list(40, "odml");
    w.chunk("dmlh", 28);
    w.le32(c->video_frames);  // dwTotalFrames
    w.zeros(24);
  }
  put_info(w, c, in->info_size);
  if (in->hdr_at_close) {
    // junk_size includes the chunk's own 8-byte head. It has to hold the thumbnail slot and the
    // private data; what they leave over is filled with zeros.
    uint32_t data = in->junk_size - 8, used = 0;
    w.chunk("JUNK", data);
    // The slot starts with its own 8-byte head, a code and the payload size, so a smaller reserve
    // cannot hold one.
    if (c->thumb_reserve >= 8) {
      const uint8_t thm[4] = {0xa9, 't', 'h', 'm'};
      w.bytes(thm, 4);
      w.le32(c->thumb_reserve - 8);
      w.zeros(c->thumb_reserve - 8);
      used += c->thumb_reserve;
    }
    // The private data goes out through a writer of its own that knows nothing of an earlier
    // failure here, so rc is tested first.
    if (in->priv_on && w.rc >= 0) {
      int rc = fmt_avimux_priv_data(c, in, o, s);
      if (rc < 0)
        return rc;
      used += avimux_priv_bytes(c, in);
    }
    w.zeros(data > used ? data - used : 0);
  } else {
    // The same computation as in fmt_avimux_init_header, so the header fills exactly the space
    // reserved at the start.
    uint32_t j = avimux_open_junk(c, in->info_size);
    if (j) {
      w.chunk("JUNK", j - 8);
      w.zeros(j - 8);
    }
  }
  w.list(movi_size + 4, "movi");
  if (w.rc < 0)
    printk("fmt_avimux_write_header(): Detect write error fail.");
  return w.rc;
}

int fmt_avimux_update_ext(avi_ops_t o, ctx_stream_t *s, uint32_t avix_start, uint32_t size)
{
  // avix_start lies behind the 24 bytes of RIFF, size, 'AVIX', LIST, size and 'movi', so 20 back
  // is the RIFF size. After those 4 bytes, 8 more are skipped to reach the list size.
  if (o->seek(s, int64_t(avix_start) - 20, 0) < 0) {
    printk("fmt_avimux_update_ext(): p_sink->seek() fail.");
    return -1;
  }
  avi_writer w{o, s};
  // Adds 'AVIX', the LIST head and 'movi' to the data: 1000 bytes of data give 1016 here and 1004
  // for the list.
  w.le32(size + 16);  // the 'AVIX' RIFF size
  if (w.rc >= 0 && o->seek(s, 8, 1) < 0) {
    printk("fmt_avimux_update_ext(): p_sink->seek() fail.");
    return -1;
  }
  w.le32(size + 4);  // its 'movi' size
  if (w.rc < 0)
    printk("fmt_avimux_update_ext(): Detect write error.");
  return w.rc;
}

int fmt_avimux_update_header(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s)
{
  int rc;
  // Without an extension the sizes run to the end of the data. With one, the first RIFF keeps the
  // sizes and the picture count noted at the split.
  if (in->avix_start == 0) {
    rc = fmt_avimux_write_header(c, in, o, s, c->data_end - 8, c->video_frames,
                                 c->data_end - in->header_size);
  } else {
    rc = fmt_avimux_write_header(c, in, o, s, in->first_riff_size, in->video_at_split, in->first_movi_size);
    if (rc >= 0 && !in->hdr_at_close)
      rc = fmt_avimux_update_ext(o, s, in->avix_start, c->data_end - in->avix_start);
  }
  if (rc < 0) {
    c->error = 1;
    printk("fmt_avimux_update_header(): fmt_avimux_update_ext() fail.");
  }
  return rc;
}

int fmt_avimux_put_video_ix_a(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s)
{
  return put_ix(c, in, o, s, 0, AVIMUX_PG_VIDEO, in->region[AVI_R_VIDEO], "fmt_avimux_put_video_ix_a()");
}

int fmt_avimux_put_audio_ix(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s)
{
  return put_ix(c, in, o, s, 1, AVIMUX_PG_AUDIO, in->region[AVI_R_AUDIO], "fmt_avimux_put_audio_ix()");
}

int fmt_avimux_put_misc_ix(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s, int track)
{
  // Each extra track has an index page of 0x1000 bytes, room for 512 entries.
  return put_ix(c, in, o, s, 2 + track, AVIMUX_PG_EXTRA + 0x1000u * uint32_t(track),
                in->region[AVI_R_EXTRA + track], "fmt_avimux_put_misc_ix()");
}
