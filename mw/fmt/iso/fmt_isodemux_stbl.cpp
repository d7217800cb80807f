// ISO demuxer sample tables: the video table with its parameter sets and GOP
// checks, the sound table, the misc (text or data) tracks and the display
// aspect from the SPS.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_h264.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/mw_util.h"

namespace {

// Stands for "not known" in the GOP fields. A known M is expected to be neither this nor 0.
constexpr uint32_t FF = 0xff;
// Must exceed three start codes plus the longest SPS and PPS, since chk_gop_match() computes the
// room left for the slice by unsigned subtraction. Raising ISODEMUX_PSET_MAX may mean raising this
// as well.
constexpr uint32_t HDR_BUF = 256;  // parameter sets and the first NAL units of a sample

// HEAP buffers of the first M sample sizes and chunk offsets, given back on
// every way out.
struct first_samples {
  // Both pointers stay null until the stsz and stco boxes fill them, each with room for M entries.
  uint32_t *size = nullptr;
  uint32_t *pos = nullptr;
  uint32_t n = 0;  // entries read into size
  // The first entries of the video stsc: first chunk and samples per chunk.
  uint32_t stsc_first[4] = {}, stsc_spc[4] = {}, stsc_kept = 0;

  // File position of sample i (below M) from the chunk offsets and sizes.
  uint32_t sample_pos(uint32_t i, uint32_t m) const
  {
    // Chunks count from 0 here but from 1 in stsc, hence chunk + 1; the last entry that starts at
    // or before the chunk gives its samples per chunk. With offsets 1000 and 5000, sizes 100 and
    // 50 and two samples per chunk, sample 1 lies at 1100 and sample 2 at 5000.
    uint32_t chunk = 0, in_chunk = 0, at = pos[0];
    for (uint32_t k = 0; k < i; k++) {
      uint32_t spc = 1;
      for (uint32_t e = 0; e < stsc_kept; e++)
        if (stsc_first[e] <= chunk + 1)
          spc = stsc_spc[e];
      at += size[k];
      if (++in_chunk >= spc) {
        in_chunk = 0;
        // Only M offsets are kept, so the index must not reach m.
        if (++chunk < m)
          at = pos[chunk];
      }
    }
    return at;
  }
  ~first_samples()
  {
    // Runs on each return of fmt_isodemux_parse_stbl_v(), so its exits need no release of their
    // own.
    if (size)
      (void)mw_mpl_rel(MW_POOL_HEAP, size);
    if (pos)
      (void)mw_mpl_rel(MW_POOL_HEAP, pos);
  }
  static uint32_t *get(uint32_t m, const char *fail)
  {
    void *p = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &p, nullptr, m * 4) != 0 || p == nullptr) {
      printk("%s", fail);
      return nullptr;
    }
    // A table with fewer than M entries leaves the rest at zero instead of stale pool contents.
    memset(p, 0, m * 4);
    return static_cast<uint32_t *>(p);
  }
};

// Reads the first sample entry and sets *read_ok only as the last step. Each early return
// therefore leaves the table without a usable stsd, and fmt_isodemux_parse_stbl_v() refuses the
// track.
void parse_stsd_v(iso_reader &r, iso_parse_state &s, uint32_t at, uint32_t size, bool *read_ok)
{
  static const char WHO[] = "fmt_isodemux_parse_stsd_v()";
  ctx_format_t *c = r.c;
  isodemux_local_ctx_t *l = s.l;
  (void)r.be32();  // version and flags
  (void)r.be32();  // entry count
  uint32_t e_at = r.pos(), e_size = r.be32(), fmt = r.be32();
  uint32_t e_end = at + size;
  // A plausible entry size narrows the limit to this entry; otherwise the end of the whole stsd
  // box bounds the search.
  if (e_size >= 8 && e_size <= e_end - e_at)
    e_end = e_at + e_size;
  if (fmt != iso_fourcc("avc1"))
    return;
  c->video_type = fmt;
  // The coded size is the word before the two resolution words.
  uint8_t e[128] = {};
  uint32_t n = e_end - e_at < sizeof e ? e_end - e_at : sizeof e;
  if (!r.seek_to(e_at, WHO) || !r.read(e, n, WHO))
    return;
  auto word = [&](uint32_t i) {
    return uint32_t(e[i]) << 24 | uint32_t(e[i + 1]) << 16 | uint32_t(e[i + 2]) << 8 | e[i + 3];
  };
  // The fields are found by pattern and not by offset: 72 dpi across, 72 or 96 dpi down (16.16
  // fixed point), then a zero word. The offset 0 can serve as "not found" because it is the
  // entry's own size word.
  uint32_t at_res = 0;
  for (uint32_t i = 0; i + 16 <= n; i += 4)
    if (word(i + 4) == 0x00480000u && (word(i + 8) == 0x00480000u || word(i + 8) == 0x00600000u) &&
        word(i + 12) == 0) {
      at_res = i;
      break;
    }
  if (at_res == 0)
    return;
  // Width is the upper half of the word and height the lower: 0x07800438 is 1920 by 1080.
  c->width = word(at_res) >> 16;
  c->height = word(at_res) & 0xffff;
  // 16 bytes cover the size word, the two resolutions and the zero word, and 38 the frame count,
  // compressor name, depth and final field. With the size word at offset 32, the child boxes start
  // at offset 86.
  uint32_t p = e_at + at_res + 16 + 38;
  bool avcc = false;
  while (!r.bad && p + 8 <= e_end) {
    if (!r.seek_to(p, WHO))
      return;
    uint32_t bsize = r.be32(), btype = r.be32();
    if (bsize < 8 || bsize > e_end - p)
      break;
    if (btype == iso_fourcc("avcC")) {
      // Steps over the configuration version, profile, compatibility, level, length size and SPS
      // count. Only the first SPS and the first PPS are taken.
      if (!r.skip(6, WHO))
        return;
      uint32_t sps_len = r.be16();
      // Parameter sets longer than the local context's fields refuse the file.
      if (sps_len == 0 || sps_len > ISODEMUX_PSET_MAX || bsize < 16 || sps_len > bsize - 16) {
        printk("fmt_isodemux_parse_stsd_v(): SPS of %u bytes does not fit %u, not valid", unsigned(sps_len),
               unsigned(ISODEMUX_PSET_MAX));
        return;
      }
      if (!r.read(l->sps, sps_len, WHO))
        return;
      (void)r.byte();
      uint32_t pps_len = r.be16();
      if (pps_len == 0 || pps_len > ISODEMUX_PSET_MAX || pps_len > bsize - 16 - sps_len) {
        printk("fmt_isodemux_parse_stsd_v(): PPS of %u bytes does not fit %u, not valid", unsigned(pps_len),
               unsigned(ISODEMUX_PSET_MAX));
        return;
      }
      if (!r.read(l->pps, pps_len, WHO))
        return;
      // The lengths are stored only once both sets have been read in full.
      l->sps_len = c->sps_len = sps_len;
      l->pps_len = c->pps_len = pps_len;
      avcc = true;
      break;
    }
    p += bsize;
  }
  if (!avcc || !r.seek_to(e_end, WHO))
    return;
  fmt_h264_sps_t sps{};
  fmt_h264_pps_t pps{};
  // The + 1 steps over the NAL header byte. The SPS has to be parsed first, because the PPS parser
  // takes its chroma format.
  if (fmt_h264_parse_sps(l->sps + 1, l->sps_len - 1, &sps) < 0 ||
      fmt_h264_parse_pps(l->pps + 1, l->pps_len - 1, &pps, sps.chroma_format_idc) < 0) {
    printk("fmt_isodemux_parse_stsd_v(): parameter sets do not decode");
    return;
  }
  c->entropy_mode = pps.entropy_coding_mode_flag;
  // With a maker box the aspect and scan type already come from there. Otherwise the SPS may
  // replace the ratio that the hdlr case took from the track size, and a ratio code without a
  // match refuses the track.
  if (!s.maker) {
    // Without aspect information in the SPS the track header's ratio stays.
    if (sps.vui_parameters_present_flag && sps.vui.aspect_ratio_info_present_flag &&
        fmt_isodemux_get_aspect_ratio(c, sps.vui.aspect_ratio_idc) < 0) {
      printk("fmt_isodemux_parse_stsd_v() getting aspect ratio failed");
      return;
    }
    // 1 stands for a stream coded in frames only, 2 for one whose SPS allows field coding.
    if (sps.frame_mbs_only_flag == 1)
      c->scan_type = 1;
    else if (sps.frame_mbs_only_flag == 0)
      c->scan_type = 2;
    else
      printk("fmt_isodemux_parse_stsd_v() getting p_movie->mode failed");
  }
  *read_ok = true;
}

// GOP facts of a movie without a maker box from the first user-data info
// slot matching its frame rate and size.
void match_udta_info(ctx_format_t *c, uint32_t delta)
{
  // The slots are shared, so the mutex is held over the whole scan and the copy.
  mtx_guard g(ID(isodemux_desc.mutex));
  for (uint32_t i = 0; i < ISODEMUX_UDTA_SLOTS; i++) {
    const iso_udta_info_t &u = isodemux_desc.udta_info[i];
    // A slot of 0xffff by 0xffff fits any picture size. The first fit wins, so such a slot hides a
    // more exact one behind it. Without a fit the GOP fields keep their values.
    bool any = u.rec.width == 0xffff && u.rec.height == 0xffff;
    if (!u.in_use || u.rec.sample_delta != delta || u.rec.time_scale != c->track_time_scale)
      continue;
    if (!any && (u.rec.width != c->width || u.rec.height != c->height))
      continue;
    c->gop_m = u.rec.m;
    c->gop_n = u.rec.n;
    c->hierarchy = u.rec.gop_byte;
    c->idr_interval = u.rec.idr_interval;
    return;
  }
}

// The first M samples must be one I picture and M - 1 B pictures; a short
// first group (no leading B pictures: I P B ... in decode order) gives one I,
// one P and M - 2 B: 1 match, 0 no match, -1 a read fault or no buffer.
int chk_gop_match(iso_reader &r, iso_parse_state &s, const first_samples &f)
{
  static const char WHO[] = "fmt_isodemux_chk_gop_match()";
  ctx_format_t *c = r.c;
  isodemux_local_ctx_t *l = s.l;
  // The reader's place is saved here and restored before returning, whatever the check finds.
  uint32_t m = c->gop_m, back = r.pos();
  void *vb = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &vb, nullptr, HDR_BUF) != 0 || vb == nullptr) {
    printk("ISODEMUX: allocating context for h264 header buffer failed");
    return -1;
  }
  auto buf = static_cast<uint8_t *>(vb);
  static const uint8_t SC[4] = {0, 0, 0, 1};
  uint32_t count[3] = {};  // P, B, I
  int rc = 1;
  for (uint32_t i = 0; i < m && i < f.n && rc == 1; i++) {
    uint32_t at = f.sample_pos(i, m), len = 0;
    // The header parser gets a start-code stream built afresh for each sample: SPS, PPS, then the
    // sample's first slice. The sample itself stores its units behind four-byte lengths, which is
    // why the start codes are put in here.
    memcpy(buf + len, SC, 4);
    memcpy(buf + len + 4, l->sps, l->sps_len);
    len += 4 + l->sps_len;
    memcpy(buf + len, SC, 4);
    memcpy(buf + len + 4, l->pps, l->pps_len);
    len += 4 + l->pps_len;
    // The sample's first slice behind a start code; the units before it
    // (delimiter, SEI) are stepped over, so a long SEI cannot crowd it out.
    for (uint32_t q = 0; q + 5 <= f.size[i];) {
      if (!r.seek_to(at + q, WHO)) {
        rc = -1;
        break;
      }
      uint32_t nl = r.be32(), type = r.byte() & 0x1f;
      if (r.bad) {
        rc = -1;
        break;
      }
      // A length that does not fit ends the search without a slice; such a sample is not counted,
      // and that is enough to make the match fail.
      if (nl == 0 || nl > f.size[i] - q - 4)
        break;
      // Types 1 and 5 are the slices of a non-IDR and an IDR picture.
      if (type == 1 || type == 5) {
        // A long slice is cut to the room left in the buffer, as only its header is of interest.
        uint32_t room = HDR_BUF - len - 4, take = nl < room ? nl : room;
        memcpy(buf + len, SC, 4);
        len += 4;
        if (!r.seek_to(at + q + 4, WHO) || !r.read(buf + len, take, WHO)) {
          rc = -1;
          break;
        }
        len += take;
        break;
      }
      // Goes on to the next length word: a unit of 2 bytes moves q by 6.
      q += 4 + nl;
    }
    if (rc != 1)
      break;
    fmt_h264_sps_t sps{};
    fmt_h264_pps_t pps{};
    fmt_h264_slice_t slice{};
    // Preset outside 0 to 2, since a zeroed structure would make a sample without a slice count as
    // a P picture.
    slice.slice_type = 0xff;
    (void)fmt_h264_parse_nal_headers(buf, len, nullptr, &sps, &pps, &slice);
    if (slice.slice_type <= 2)
      count[slice.slice_type]++;
    else
      printk("Unkown slice type %d", int(slice.slice_type));
  }
  (void)mw_mpl_rel(MW_POOL_HEAP, vb);
  if (!r.seek_to(back, WHO))
    rc = -1;
  if (rc != 1)
    return rc;
  uint32_t want = f.n < m ? f.n : m;
  bool match = c->short_first && want > 1 ? count[2] == 1 && count[0] == 1 && count[1] == want - 2
                                          : count[2] == 1 && count[0] == 0 && count[1] == want - 1;
  if (match)
    return 1;
  printk("Detect non match gop structure (M = %d). p: %d, i: %d, b: %d", int(m), int(count[0]), int(count[2]),
         int(count[1]));
  printk("real gop does not match assigned gop");
  return 0;
}

}  // namespace

// Returns 1 for a usable video table, 0 for a refused one and -1 when a buffer cannot be had. The
// box walk only collects positions and first entries; the checks that relate them to each other
// wait until the walk is over, as they need values from several boxes.
int fmt_isodemux_parse_stbl_v(iso_reader &r, iso_parse_state &s, uint32_t end)
{
  ctx_format_t *c = r.c;
  isodemux_local_ctx_t *l = s.l;
  uint32_t fsize = uint32_t(mw_sys_cmd_get_file_size(c->file_name));
  printk("isodemux file size %x", unsigned(fsize));
  bool stsd = false, stts = false, stsz = false, stco = false, stss = false, ctts = false;
  uint32_t s1 = 0, s2 = 0, cts0 = 0;
  first_samples f;
  while (!r.bad && r.pos() + 8 <= end) {
    uint32_t at = r.pos(), size = r.be32(), type = r.be32();
    if (size < 8 || size > fsize || size > end - at) {
      printk("Detect size == 0 || size 0x%x > file size 0x%x", unsigned(size), unsigned(fsize));
      r.bad = true;
      c->invalid = 1;
      return 0;
    }
    // Taken anew for each box, because stts may only now have set M from an info slot. Without a
    // maker box, stts therefore has to precede stsz and stco: with m at 0 those two leave their
    // flags unset and the track is refused.
    uint32_t m = c->gop_m == FF ? 0 : c->gop_m;
    switch (type) {
    case iso_fourcc("stsd"): parse_stsd_v(r, s, at, size, &stsd); break;
    case iso_fourcc("stts"): {
      (void)r.be32();
      (void)r.be32();  // entry count
      (void)r.be32();  // first sample count
      // The first entry's duration stands for the whole track.
      uint32_t d = r.be32();
      if (!s.maker) {
        if (c->track_time_scale)
          c->frame_tick = uint32_t(180000ull * d / c->track_time_scale);
        c->time_scale = 180000;
        match_udta_info(c, d);
        // When no slot matched and nothing is known, zeros replace the marks, and the M == 0 check
        // after the walk refuses the movie.
        if (c->gop_m == FF && c->gop_n == FF && c->hierarchy == FF && c->idr_interval == FF)
          c->gop_m = c->gop_n = c->hierarchy = 0, c->idr_interval = 0;
      }
      stts = true;
      break;
    }
    case iso_fourcc("stsz"): {
      (void)r.be32();
      // A nonzero common size means that no per-sample table follows.
      uint32_t each = r.be32(), n = r.be32();
      l->v_stsz_pos = at;
      c->video_frames = n;
      if (m == 0 || n == 0)
        break;
      if (!f.size &&
          (f.size = first_samples::get(m, "ISODEMUX: allocating context for frm_sz failed")) == nullptr)
        return -1;
      // Caps the count at M, the capacity of the buffer.
      f.n = n < m ? n : m;
      uint64_t sum = uint64_t(each) * n;
      for (uint32_t i = 0; i < f.n; i++)
        f.size[i] = each ? each : r.be32();
      if (each == 0) {
        for (uint32_t i = 0; i < f.n; i++)
          sum += f.size[i];
        // The average bit-rate of a movie without a maker box needs them all.
        for (uint32_t i = f.n; !s.maker && i < n && 20 + 4 * i + 4 <= size && !r.bad; i++)
          sum += r.be32();
      }
      s.video_bytes = sum;
      l->first_size = f.size[0];
      c->first_sample_size = f.size[0];
      // Leaving before the flag is set makes the final check refuse the track.
      if (l->first_size >= fsize) {
        printk("ISODEMUX: Detect stsz_v err when parsing. idr_size %x > file_size %x",
               unsigned(l->first_size), unsigned(fsize));
        break;
      }
      stsz = true;
      break;
    }
    case iso_fourcc("stco"): {
      (void)r.be32();
      uint32_t n = r.be32();
      l->v_stco_pos = at;
      l->v_stco_n = n;
      if (m == 0 || n == 0)
        break;
      if (!f.pos &&
          (f.pos = first_samples::get(m, "ISODEMUX: allocating context for frm_pos failed")) == nullptr)
        return -1;
      for (uint32_t i = 0; i < m && i < n; i++)
        f.pos[i] = r.be32();
      l->first_pos = f.pos[0];
      // The last word of the box is the last chunk offset, and it alone is compared with the file
      // size.
      r.seek_to(at + size - 4, "fmt_isodemux_parse_stbl_v()");
      uint32_t last = r.be32();
      if (last >= fsize) {
        printk("ISODEMUX: Detect stco_v err when parsing. last_pos %x > file_size %x", unsigned(last),
               unsigned(fsize));
        break;
      }
      stco = true;
      break;
    }
    case iso_fourcc("stss"): {
      (void)r.be32();
      l->stss_n = r.be32();
      l->stss_pos = at;
      // Sync sample numbers count from 1. The first two give the length of the first group, and
      // the last entry, read from the end of the box, shows where the final group starts.
      if (l->stss_n == 1) {
        l->last_sync = 1;
        s1 = r.be32();
      } else if (l->stss_n > 1) {
        s1 = r.be32();
        s2 = r.be32();
        r.seek_to(at + size - 4, "fmt_isodemux_parse_stbl_v()");
        l->last_sync = r.be32();
      }
      c->last_key = l->last_sync;
      stss = l->stss_n > 0;
      break;
    }
    case iso_fourcc("ctts"):
      (void)r.be32();
      l->ctts_n = r.be32();
      l->ctts_pos = at;
      (void)r.be32();  // first sample count
      cts0 = r.be32();
      ctts = true;
      break;
    case iso_fourcc("stsc"): {
      (void)r.be32();
      uint32_t n = r.be32();
      l->v_stsc_pos = at;
      l->v_stsc_n = n;
      // Entries are 12 bytes each from offset 16; at most four are kept, and none is read past the
      // end of the box.
      for (uint32_t e = 0; e < n && e < 4 && 16 + 12 * e + 12 <= size; e++) {
        f.stsc_first[e] = r.be32();
        f.stsc_spc[e] = r.be32();
        (void)r.be32();  // sample description index
        f.stsc_kept = e + 1;
      }
      l->spc = uint16_t(n > 1 ? f.stsc_spc[1] : f.stsc_spc[0]);
      break;
    }
    case iso_fourcc("sdtp"): l->sdtp_seen = 1; break;
    default: break;
    }
    r.seek_to(at + size, "fmt_isodemux_parse_stbl_v()");
  }
  if (r.bad)
    return 0;
  uint32_t m = c->gop_m, n = c->gop_n, gop = n * c->idr_interval;
  if (m == 0 || m == FF) {
    printk("fmt_isodemux_parse_stbl_v(): Detected M == 0, invalid.");
    return 0;
  }
  // N and the IDR interval divide the frame counts of the feeds.
  if (n == 0 || n == FF || gop == 0) {
    printk("fmt_isodemux_parse_stbl_v(): Detected N == 0 or idr_interval == 0, invalid.");
    return 0;
  }
  // With a single key picture the whole movie is the first group. For M = 3 and N = 15 with an IDR
  // interval of 1, a full group of 15 divides by 3 while a short one of 13 does not, which is how
  // the two are told apart.
  uint32_t gap = l->stss_n > 1 ? s2 - s1 : c->video_frames;
  c->short_first = gap % m != 0;
  // One frame in track units: 6006 at 180000 and a track scale of 30000 give 1001.
  double dur = c->time_scale ? c->frame_tick * 1.0 * c->track_time_scale / c->time_scale : 0;
  // The first composition offset expected is M - 1 frames, or 0 after a short first group: 2002
  // for M = 3 and 1001 units a frame.
  uint32_t d = c->short_first ? 0 : iso_u32((m - 1) * dur);
  int32_t x = int32_t(cts0 - d);
  // An excess above zero but under half a frame is not stored. Any other difference, zero and
  // negative ones included, becomes the base.
  if (!(x > 0 && x < dur / 2))
    l->cts_base = x;
  // With open groups the M - 1 B pictures of the group before follow the
  // last key picture in decoding order, so a whole last group ends that
  // many samples later.
  uint32_t last_limit = c->short_first ? gop + (m - 1) : gop;
  // With a limit of 15 and the last key at 16, 30 frames pass (14) and 31 do not (15). A key
  // number beyond the frame count wraps to a huge value and fails as well.
  bool last_gop = c->video_frames - l->last_sync < last_limit;
  if (!last_gop)
    printk("The last GOP's frame number exceeds N * idr_interval, invalid");
  // A movie without B pictures has no composition offsets to carry.
  bool need_ctts = m > 1;
  if (!stsd || !stsz || !stco || !stss || !stts || (need_ctts && !ctts) || !last_gop) {
    printk(
        "ISODEMUX: Detect stbl_v err when parsing. stsz_vcfno %x, stco_vcfno %x, ctts_vcfno %x, last_gop_chk %d",
        unsigned(c->video_frames), unsigned(l->v_stco_n), unsigned(l->ctts_n), int(last_gop));
    return 0;
  }
  // A short first group lacks the M - 1 B pictures that lead each later one.
  uint32_t first_gap = c->short_first ? gop - (m - 1) : gop;
  if (!s.maker && l->stss_n > 1 && s2 - s1 != first_gap) {
    printk("ISODEMUX: Detected real idr gap %d does not match user assigned idr gap %d", int(s2 - s1),
           int(first_gap));
    return 0;
  }
  c->idr_header_size = l->first_size + l->sps_len + l->pps_len + 8;
  // By now the stsz and stco flags guarantee that both buffers of f are filled, which sample_pos()
  // relies on. A read fault in the check counts as a refusal here.
  if (!s.maker)
    return chk_gop_match(r, s, f) == 1 ? 1 : 0;
  return 1;
}

// Returns 1 when the sound track is usable. The type is kept in type_found and reaches audio_type
// only after all four required boxes were seen, so an incomplete track reads as no sound.
int fmt_isodemux_parse_stbl_a(iso_reader &r, iso_parse_state &s, uint32_t end)
{
  static const char WHO[] = "fmt_isodemux_parse_stbl_a()";
  ctx_format_t *c = r.c;
  isodemux_local_ctx_t *l = s.l;
  bool stsd = false, stsz = false, stco = false, stts = false;
  uint32_t type_found = 0;
  while (!r.bad && r.pos() + 8 <= end) {
    uint32_t at = r.pos(), size = r.be32(), type = r.be32();
    if (size < 8 || size > r.fsize || size > end - at) {
      printk("Detect size == 0 || size 0x%x > filesize 0x%x", unsigned(size), unsigned(r.fsize));
      r.bad = true;
      c->invalid = 1;
      c->audio_type = 0;
      return 0;
    }
    switch (type) {
    case iso_fourcc("stsd"): {
      (void)r.be32();
      (void)r.be32();
      (void)r.be32();  // entry size
      uint32_t fmt = r.be32();
      if (fmt == iso_fourcc("mp4a") || fmt == iso_fourcc("ms\0\x11")) {
        // Passes the rest of the generic entry header and the version fields, up to the channel
        // count.
        if (!r.skip(16, "fmt_isodemux_parse_stsd_a()"))
          return 0;
        c->audio_channels = r.be16();
        (void)r.be16();
        (void)r.be32();
        // The rate is 16.16 fixed point: 0xbb800000 gives 48000.
        c->audio_rate = r.be32() >> 16;
        type_found = fmt == iso_fourcc("mp4a") ? 0xff : 0x11;
        // This type takes its samples per frame and its block length from the two words behind the
        // rate, not from stts.
        if (type_found == 0x11) {
          c->audio_spf = uint16_t(r.be32());
          l->ima_block = r.be32();
        }
        stsd = true;
      }
      break;
    }
    case iso_fourcc("stsz"):
      (void)r.be32();
      (void)r.be32();
      c->audio_frames = r.be32();
      l->a_stsz_pos = at;
      stsz = true;
      break;
    case iso_fourcc("stco"):
      (void)r.be32();
      l->a_stco_n = r.be32();
      l->a_stco_pos = at;
      // For type 0x11 each chunk counts as one frame. This depends on order: stsd must come first
      // to set the type, and an stsz after this box would overwrite the count.
      if (type_found == 0x11)
        c->audio_frames = l->a_stco_n;
      stco = true;
      break;
    case iso_fourcc("stsc"):
      (void)r.be32();
      l->a_stsc_n = r.be32();
      l->a_stsc_pos = at;
      break;
    case iso_fourcc("stts"): {
      (void)r.be32();
      (void)r.be32();
      (void)r.be32();
      uint32_t d = r.be32();
      // For mp4a the sample duration is the number of samples in a frame, such as 1024. A zero
      // leaves the stts flag unset and so drops the sound track; type 0x11 passes regardless.
      if (type_found != 0x11) {
        c->audio_spf = uint16_t(d);
        if (d == 0)
          printk("fmt_isodemux_parse_stbl_a() p_movie->frmsz_a==0");
      }
      stts = d != 0 || type_found == 0x11;
      break;
    }
    default: break;
    }
    r.seek_to(at + size, WHO);
  }
  if (r.bad)
    return 0;
  if (!stsd || !stsz || !stco || !stts) {
    printk("ISODEMUX: Detect stbl_a err when parsing. stsz_acfno %x, stco_acfno %x",
           unsigned(c->audio_frames), unsigned(l->a_stco_n));
    c->audio_type = 0;
    return 0;
  }
  c->audio_type = type_found;
  return 1;
}

void fmt_isodemux_parse_stbl_misc(iso_reader &r, iso_parse_state &s, uint32_t end)
{
  static const char WHO[] = "fmt_isodemux_parse_stbl_misc()";
  ctx_format_t *c = r.c;
  isodemux_local_ctx_t *l = s.l;
  // The slot is filled in place but claimed only at the end by raising extra_count. A track that
  // lacks a required box leaves the count alone, and the next one overwrites the slot.
  uint32_t i = c->extra_count;
  if (i >= FMT_EXTRA_TRACK_MAX)
    return;  // tracks beyond the second are not played
  fmt_extra_track_t &t = c->extra[i];
  bool stco = false, stsd = false, stts = false, stsz = false;
  while (!r.bad && r.pos() + 8 <= end) {
    uint32_t at = r.pos(), size = r.be32(), type = r.be32();
    if (size < 8 || size > end - at) {
      printk("Detect size error: tag 0x%x, size %u, left %d", unsigned(type), unsigned(size), int(end - at));
      r.bad = true;
      c->invalid = 1;
      return;
    }
    switch (type) {
    case iso_fourcc("stco"): {
      l->m_stco_pos[i] = at;
      // The last chunk offset is the final word of the box; it has to lie inside the file for the
      // track to count.
      r.seek_to(at + size - 4, WHO);
      uint32_t last = r.be32();
      if (last < r.fsize) {
        l->m_last_pos[i] = last;
        stco = true;
      } else {
        printk("ISODEMUX: Detect stco_misc err when parsing. last_pos %x > file_size %x", unsigned(last),
               unsigned(r.fsize));
      }
      break;
    }
    case iso_fourcc("stsd"):
      (void)r.be32();
      (void)r.be32();
      (void)r.be32();
      t.entry_type = r.be32();
      stsd = true;
      break;
    case iso_fourcc("stts"):
      (void)r.be32();
      (void)r.be32();
      // Count and duration come from the first entry only.
      t.samples = r.be32();
      t.sample_duration = r.be32();
      stts = true;
      break;
    case iso_fourcc("stsz"):
      l->m_stsz_pos[i] = at;
      // The final word is the last sample's size, or the sample count when the box gives one
      // common size and has no table.
      r.seek_to(at + size - 4, WHO);
      l->m_last_word[i] = r.be32();
      stsz = true;
      break;
    default: break;
    }
    r.seek_to(at + size, WHO);
  }
  if (!r.bad && stco && stsd && stts && stsz)
    c->extra_count = uint8_t(i + 1);
}

// Sets the display ratio from the SPS ratio code and the coded size already in c. Returns 0 if the
// ratio was set or the earlier one may stay, and -1 if the track must be refused.
int fmt_isodemux_get_aspect_ratio(ctx_format_t *c, uint32_t idc)
{
  struct size_pair {
    uint16_t w, h;
  };
  struct row {
    size_pair four_three[2];
    size_pair sixteen_nine[2];
  };
  // Indexed directly by the ratio code, so the empty row 0 must stay. The same size can mean
  // either ratio: 720x576 is 4:3 under code 2 and 16:9 under code 4.
  static constexpr row TABLE[17] = {
      {},
      {{{640, 480}}, {{1280, 720}, {1920, 1080}}},
      {{{720, 576}, {352, 288}}, {}},
      {{{720, 480}, {352, 240}}, {}},
      {{{528, 576}}, {{720, 576}}},
      {{{528, 480}}, {{720, 480}}},
      {{{352, 576}}, {{480, 576}}},
      {{{352, 480}}, {{480, 480}}},
      {{}, {{352, 576}}},
      {{}, {{352, 480}}},
      {{{480, 576}}, {}},
      {{{480, 480}}, {}},
      {{}, {{528, 576}}},
      {{}, {{528, 480}}},
      {{}, {{1440, 1080}}},
      {{}, {{1280, 1080}}},
      {{}, {{960, 1080}}},
  };
  // Code 255 announces an explicit sample ratio, which is not evaluated here; the earlier ratio
  // stays.
  if (idc == 255)
    return 0;
  if (idc < 1 || idc > 16) {
    printk("fmt_isodemux_get_aspect_ratio() no such aspect_ratio_idc %d", int(idc));
    return -1;
  }
  // Unused places in a row are zero, and the test of p.w keeps them from matching a picture of
  // size zero.
  for (const size_pair &p : TABLE[idc].four_three)
    if (p.w && p.w == c->width && p.h == c->height) {
      c->aspect_x = 4;
      c->aspect_y = 3;
      return 0;
    }
  for (const size_pair &p : TABLE[idc].sixteen_nine)
    if (p.w && p.w == c->width && p.h == c->height) {
      c->aspect_x = 16;
      c->aspect_y = 9;
      return 0;
    }
  // Square pixels of a size the table does not list (a small movie of
  // 320x240, say) keep the ratio the track header gave.
  if (idc == 1)
    return 0;
  printk("fmt_isodemux_get_aspect_ratio() undefined width %d and height %d, aspect_ratio_idc %d",
         int(c->width), int(c->height), int(idc));
  return -1;
}
