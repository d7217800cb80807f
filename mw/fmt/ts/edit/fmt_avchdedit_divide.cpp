// The divide of an AVCHD clip on the card. The clip keeps the packets
// before the key picture at or before the mark, padded with null packets to
// a multiple of 32; the rest becomes the second part, behind header packets
// (PAT, PMT, SIT, PCR, null packets) that fill whole clusters in front of
// it, padded the same way. Each part gets the clip information of its own
// packets, times and EP map. The new bytes (the clip's last partial
// cluster with its padding, the second part's head and its padded end) are
// written into files of their own first; then one journal plan cuts the
// clip at cluster bounds, joins the pieces and gives the parts their names,
// so a power cut leaves the clip whole or both parts whole.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/fmt/ts/edit/fmt_avchdedit.h"
#include "mw/fmt/ts/edit/fmt_avchdedit_io.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/fmt/ts/fmt_ts_read.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/vxp/vxp.h"

namespace {

constexpr uint32_t PKT = TS_SOURCE_PACKET_SIZE;
const uint16_t MODE_R[] = {'r', 0};
constexpr uint32_t ARRIVAL_MASK = 0x3fffffffu;
constexpr uint32_t SCAN_PACKETS = 60000;  // about 5 s at 18 Mbit/s: every table is sent within it
constexpr uint32_t HEAD_MIN = 4;          // PAT, PMT, SIT, PCR

uint32_t pid_of(const uint8_t *t) { return uint32_t(t[1] & 0x1f) << 8 | t[2]; }

avchdedit_reader rd;

// What the divide reads from the clip besides its clip information.
struct facts {
  uint32_t a_last_arrival;  // of the packet before the division
  uint32_t s_last_arrival;  // of the clip's last packet
  uint64_t div_pts;         // of the key picture at the division, 90 kHz
  uint64_t pcr27;           // the first PCR at or after the division and its arrival
  uint32_t pcr_arrival;
  bool have_pts, have_pcr, have_pmt;
  uint8_t pmt[TS_PACKET_SIZE];  // the clip's program table, as its muxer wrote it
  uint8_t next_cc[3];           // of the PAT, PMT and SIT that follow the division
  bool have_cc[3];
};

int table_of(uint32_t pid)
{
  return pid == TS_PID_PAT ? 0 : pid == TS_PID_PMT ? 1 : pid == TS_PID_SIT ? 2 : -1;
}

int read_facts(const uint16_t *name, uint32_t size, uint32_t div, facts *x)
{
  memset(x, 0, sizeof *x);
  if (!rd.open(name, size))
    return -1;
  int rc = -1;
  const uint8_t *p = rd.at(div - 1);
  if (p) {
    x->a_last_arrival = get_be32(p) & ARRIVAL_MASK;
    p = rd.at(rd.packets - 1);
  }
  if (p) {
    x->s_last_arrival = get_be32(p) & ARRIVAL_MASK;
    for (uint32_t i = 0; i < SCAN_PACKETS && !x->have_pmt && (p = rd.at(i)) != nullptr; i++)
      if (pid_of(p + 4) == TS_PID_PMT && (p[4 + 1] & 0x40) && (p[4 + 3] & 0x30) == 0x10) {
        memcpy(x->pmt, p + 4, TS_PACKET_SIZE);
        x->have_pmt = true;
      }
    for (uint32_t i = div; i < div + SCAN_PACKETS && (p = rd.at(i)) != nullptr; i++) {
      const uint8_t *t = p + 4;
      uint32_t pid = pid_of(t);
      uint32_t at = 4 + ((t[3] & 0x20) ? 1u + t[4] : 0u);
      if (pid == TS_PID_VIDEO && !x->have_pts && (t[1] & 0x40) && (t[3] & 0x10) && at < TS_PACKET_SIZE) {
        uint64_t dts = 0;
        uint32_t h = ts_pes_times(t + at, TS_PACKET_SIZE - at, 1, 0, &x->div_pts, &dts);
        x->have_pts = h != 0 && h != 6 && h != 9;
      } else if (pid == TS_PID_PCR && !x->have_pcr && (t[3] & 0x20) && t[4] >= 7 && (t[5] & 0x10)) {
        uint64_t base = uint64_t(t[6]) << 25 | uint64_t(t[7]) << 17 | uint64_t(t[8]) << 9 |
                        uint64_t(t[9]) << 1 | t[10] >> 7;
        x->pcr27 = base * 300 + (uint32_t(t[10] & 1) << 8 | t[11]);
        x->pcr_arrival = get_be32(p) & ARRIVAL_MASK;
        x->have_pcr = true;
      }
      int k = table_of(pid);
      if (k >= 0 && !x->have_cc[k]) {
        x->next_cc[k] = t[3] & 0xf;
        x->have_cc[k] = true;
      }
      if (x->have_pts && x->have_pcr && x->have_cc[0] && x->have_cc[1] && x->have_cc[2])
        break;
    }
    rc = x->have_pts && x->have_pmt ? 0 : -1;
    if (rc != 0)
      printk("edtmgr_avchd_divide(): the clip has no key picture or program table at packet %u",
             unsigned(div));
  }
  rd.close();
  return rc;
}

// The header packets in front of the second part, assembled in the TS
// muxers' packet buffer (taken as a muxer instance, so that no recording
// shares it meanwhile) and written to out.
int write_header(avchdedit_out &o, const facts &x, uint32_t h, uint32_t first_arrival, uint32_t period)
{
  tsmux_ctx_t *busy = tsmux_take_instance("edtmgr_avchd_divide(): the TS packet buffer is in use");
  if (busy == nullptr)
    return -1;
  tsmux_desc_t &g = G_vexa_fmt_ts;
  ts_buf_t b{g.temp_buf, TSMUX_TEMP_BUF_SIZE, 0};
  uint8_t pmt[TS_PACKET_SIZE];
  memcpy(pmt, x.pmt, sizeof pmt);
  // Each table's counter runs on into the one that follows the division.
  auto cc = [&](int k) { return x.have_cc[k] ? uint32_t(x.next_cc[k] + 15) & 0xfu : 0u; };
  pmt[3] = uint8_t((pmt[3] & 0xf0) | cc(1));
  for (uint32_t i = 0; i < h && o.ok; i++) {
    uint64_t arrival = (uint64_t(first_arrival) + uint64_t(period) * i) & ARRIVAL_MASK;
    if (b.pos + PKT > b.size) {
      o.put(b.base, b.pos);
      b.pos = 0;
    }
    (void)ts_write_arrival(&b, arrival);
    if (i == 0) {
      (void)ts_write_pat(&b, cc(0));
    } else if (i == 1) {
      (void)ts_put_bytes(&b, pmt, TS_PACKET_SIZE);
    } else if (i == 2) {
      (void)ts_write_sit(&b, cc(2));
    } else if (i == 3) {
      // The clock above the arrival word's 30 bits from the clip's next PCR.
      uint64_t pcr = arrival;
      if (x.have_pcr)
        pcr = x.pcr27 - ((uint64_t(x.pcr_arrival) - arrival) & ARRIVAL_MASK);
      (void)ts_write_pcr(&b, pcr);
    } else {
      (void)ts_write_null(&b);
    }
  }
  o.put(b.base, b.pos);
  tsmux_release(busy);
  return o.ok ? 0 : -1;
}

// The EP map of entries [from, to) with their packets moved by shift.
int part_map(avchd_ep_map_t *ep, uint8_t *buf, const uint32_t *spn, const uint64_t *pts, const uint8_t *cls,
             uint32_t from, uint32_t to, int64_t shift)
{
  avchd_ep_init(ep, buf, nullptr, nullptr, 0);
  for (uint32_t i = from; i < to; i++)
    if (avchd_ep_append(ep, pts[i], uint32_t(int64_t(spn[i]) + shift), cls[i]) != 0)
      return -1;
  return 0;
}

uint32_t audio_frame_ticks(const ctx_format_t &c)
{
  uint32_t rate = c.audio_rate ? c.audio_rate : 48000;
  uint32_t spf = c.audio_type == TS_AUDIO_AC3 ? 1536 : c.audio_type == TS_AUDIO_LPCM ? 240 : 1024;
  return uint32_t(90000ull * spf / rate);
}

bool exists(const uint16_t *p)
{
  ff_stat_t st{};
  return ff_fstat(p, &st) == 0;
}

// Every name the divide uses.
struct names {
  uint16_t cpi[AVCHDEDIT_NAME_LEN];      // the clip's clip information
  uint16_t new_cpi[AVCHDEDIT_NAME_LEN];  // the second part's
  uint16_t cpi_a[AVCHDEDIT_NAME_LEN];    // both parts' clip information, written ahead
  uint16_t cpi_b[AVCHDEDIT_NAME_LEN];
  uint16_t tail_a[AVCHDEDIT_NAME_LEN];    // the clip's last partial cluster and its padding
  uint16_t head_b[AVCHDEDIT_NAME_LEN];    // the second part's header and first cluster
  uint16_t tail_b[AVCHDEDIT_NAME_LEN];    // the second part's last partial cluster and padding
  uint16_t cut_div[AVCHDEDIT_NAME_LEN];   // the division cluster on
  uint16_t cut_body[AVCHDEDIT_NAME_LEN];  // the clusters behind it
  uint16_t cut_tail[AVCHDEDIT_NAME_LEN];  // the clip's last partial cluster
};

names nm;
ctx_format_t sctx;
edtjrnl_plan_t plan;

int make_names(const uint16_t *clip, const uint16_t *new_name)
{
  static const struct {
    uint16_t *out;
    uint16_t letter;
    bool cpi;
  } T[] = {{nm.cpi_a, 'A', true},     {nm.cpi_b, 'B', true},    {nm.tail_a, 'A', false},
           {nm.head_b, 'B', false},   {nm.tail_b, 'C', false},  {nm.cut_div, 'D', false},
           {nm.cut_body, 'E', false}, {nm.cut_tail, 'F', false}};
  if (avchd_cpi_name_of(clip, nm.cpi, AVCHDEDIT_NAME_LEN) != 0 ||
      avchd_cpi_name_of(new_name, nm.new_cpi, AVCHDEDIT_NAME_LEN) != 0)
    return -1;
  for (const auto &t : T)
    if (avchdedit_temp_name(t.cpi ? nm.cpi : clip, t.letter, t.out) != 0)
      return -1;
  return 0;
}

void unbind_clip()
{
  if (sctx.stream)
    (void)mw_stream_ctx_release(sctx.stream);
  if (sctx.stream2)
    (void)mw_stream_ctx_release(sctx.stream2);
  sctx.stream = sctx.stream2 = nullptr;
}

}  // namespace

int avchdedit_temp_name(const uint16_t *path, uint16_t letter, uint16_t *out)
{
  uint32_t len = mw_wcslen(path);
  const uint16_t *dot = mw_wcsrchr(path, '.');
  if (dot == nullptr || dot == path || len >= AVCHDEDIT_NAME_LEN || dot[-1] == '\\') {
    char n[AVCHDEDIT_NAME_LEN * 3];
    printk("edtmgr_avchd_divide(): %s has no name to derive from", mw_wcs_to_str(n, path));
    return -1;
  }
  mw_wcscpy(out, path);
  out[dot - path - 1] = letter;
  return 0;
}

namespace {

// The clip's file and clip information bound to the divide's context
// (*size: the file's length); the clip information in *ci, the key-picture
// shape in *g. 0, or -1 (printed) with the streams released.
int bind_clip(const uint16_t *clip, uint32_t *size, avchd_clip_info_t *ci, avchd_clip_gops_t *g)
{
  char n[AVCHDEDIT_NAME_LEN * 3];
  ff_stat_t st{};
  if (ff_fstat(clip, &st) != 0 || st.size_hi != 0) {
    printk("edtmgr_avchd_divide open(): cannot open real file %s", mw_wcs_to_str(n, clip));
    return -1;
  }
  *size = st.size_lo;
  const mw_stream_ops_t *so = nullptr;
  (void)mw_stream_get_ops(mw_impl_ids.stream_file, &so);
  memset(&sctx, 0, sizeof sctx);
  memset(ci, 0, sizeof *ci);
  memset(g, 0, sizeof *g);
  sctx.stream_ops = sctx.stream2_ops = so;
  sctx.stream = mw_stream_ctx_get();
  sctx.stream2 = mw_stream_ctx_get();
  bool ok = so != nullptr && sctx.stream != nullptr && sctx.stream2 != nullptr &&
            avchd_cpi_name_of(clip, nm.cpi, AVCHDEDIT_NAME_LEN) == 0 &&
            avchd_cpi_parse(&sctx, ci, nm.cpi) == 0;
  if (ok) {
    mw_wcscpy(sctx.file_name, clip);
    g->m = sctx.gop_m ? sctx.gop_m : 1;
    g->vd = sctx.time_scale ? uint32_t(90000ull * sctx.frame_tick / sctx.time_scale) : 0;
    // The IDR period in frames, without wrapping at 256.
    g->g = uint32_t(sctx.gop_n) * sctx.idr_interval;
    g->frames = sctx.video_frames;
    if (g->g == 0 || g->vd == 0 || ci->ts_rate == 0 || ci->packets * uint64_t(PKT) != *size ||
        ci->fine_entries == 0) {
      printk("edtmgr_avchd_divide(): the clip information does not describe %s", mw_wcs_to_str(n, clip));
      ok = false;
    }
  }
  if (ok) {
    if (so->open(sctx.stream, clip, MODE_R) >= 0) {
      g->ipb = uint32_t(avchd_peek_ipb(&sctx, 0, ci->packets, g->m)) ? 1 : 0;
      (void)so->close(sctx.stream);
    }
    g->g1 = g->ipb && g->g > g->m - 1 ? g->g - (g->m - 1) : g->g;
    // The last IDR picture: the last frame G1 + i x G before the end.
    g->last_idr = g->frames >= 1 && g->frames - 1 >= g->g1 ? g->frames - 1 - ((g->frames - 1 - g->g1) % g->g)
                                                           : 0;
  }
  if (!ok)
    unbind_clip();
  return ok ? 0 : -1;
}

}  // namespace

int avchd_clip_gops(const uint16_t *clip, avchd_clip_gops_t *g)
{
  uint32_t size = 0;
  avchd_clip_info_t ci{};
  if (bind_clip(clip, &size, &ci, g) != 0)
    return -1;
  unbind_clip();
  return 0;
}

int avchd_divide_clip(const uint16_t *clip, uint32_t mark, uint16_t *new_name, avchdedit_namer_t namer,
                      avchd_cpi_part_t *first, ctx_format_t *second)
{
  char n[AVCHDEDIT_NAME_LEN * 3];
  uint32_t size = 0;
  avchd_clip_info_t ci{};
  avchd_clip_gops_t g{};
  if (bind_clip(clip, &size, &ci, &g) != 0)
    return -1;
  uint32_t *spn = nullptr;
  uint64_t *pts = nullptr;
  uint8_t *cls = nullptr, *epbuf = nullptr;
  int rc = -1;
  do {
    const uint32_t M = g.m, N = sctx.gop_n, vd = g.vd, G1 = g.g1, F = g.frames, last_idr = g.last_idr;
    if (F < G1) {
      printk("edtmgr_avchd_divide(): frame too short ");
      rc = -3;
      break;
    }
    const uint32_t ipb = g.ipb;
    if (uint64_t(mark) < uint64_t(G1) * vd) {
      printk("edtmgr_avchd_divide(): Mark_A < 1st IDR %d %d", int(mark), int(G1 * vd));
      rc = -3;
      break;
    }
    if (uint64_t(mark) > uint64_t(last_idr) * vd) {
      printk("edtmgr_avchd_divide(): Mark_A > last IDR %d %d", int(mark), int(last_idr * vd));
      rc = -3;
      break;
    }
    // The key picture at or before the mark on the clip's own clock.
    const uint32_t fine = ci.fine_entries;
    if (mw_mpl_get(MW_POOL_HEAP, reinterpret_cast<void **>(&spn), nullptr, fine * 4) != 0 ||
        mw_mpl_get(MW_POOL_HEAP, reinterpret_cast<void **>(&pts), nullptr, fine * 8) != 0 ||
        mw_mpl_get(MW_POOL_HEAP, reinterpret_cast<void **>(&cls), nullptr, fine) != 0 ||
        mw_mpl_get(MW_POOL_HEAP, reinterpret_cast<void **>(&epbuf), nullptr, AVCHD_EP_BUF_SIZE) != 0) {
      printk("index allocate fail avchd");
      break;
    }
    uint32_t total = 0;
    if (avchd_cpi_read_entries(&sctx, nm.cpi, 0, fine, spn, pts, &total, cls) != int32_t(fine))
      break;
    const uint64_t target = uint64_t(mark) + 2ull * ci.stc_start;
    uint32_t k = 0;
    while (k + 1 < fine && pts[k + 1] <= target)
      k++;
    if (k == 0 || spn[k] == 0 || spn[k] >= ci.packets) {
      printk("edtmgr_avchd_divide(): the mark is before the second key picture");
      rc = 0;
      break;
    }
    const uint32_t div = spn[k];
    const uint32_t cs = uint32_t(VXP_system_cmd(MW_SYS_GET_CLUSTER_SIZE, clip[0], 0));
    printk("cluster block size %u", unsigned(cs));
    if (int32_t(cs) <= 0 || cs % 512 || uint64_t(div) * PKT < cs) {
      printk("edtmgr_avchd_divide(): the division is not behind the clip's first cluster");
      break;
    }
    // The second part's name once nothing refuses the divide any more.
    if ((namer && namer(&sctx, new_name) != 0) || make_names(clip, new_name) != 0)
      break;
    if (exists(new_name) || exists(nm.new_cpi)) {
      printk("edtmgr_avchd_divide(): %s exists", mw_wcs_to_str(n, new_name));
      break;
    }
    facts x;
    if (read_facts(clip, size, div, &x) != 0)
      break;
    // The layout: the clip is cut at the division cluster's start (c0) and
    // end (d); the second part's head fills whole clusters and ends with the
    // division cluster's bytes from the division on.
    const uint32_t X = div * PKT, r = X % cs, c0 = X - r, d = c0 + cs;
    uint32_t hn = 0;
    while ((r + hn * cs) % PKT != 0 || (r + hn * cs) / PKT < HEAD_MIN)
      hn++;
    const uint32_t H = (r + hn * cs) / PKT;
    const uint32_t P = uint32_t(27000000ull * 1504 / ci.ts_rate);
    const uint32_t a_frames = k * N > (ipb ? M - 1 : 0) ? k * N - (ipb ? M - 1 : 0) : 0;
    const uint32_t aft = audio_frame_ticks(sctx);
    avchd_cpi_part_t pa{}, pb{};
    const uint32_t pad_a = (TS_ALIGN_PACKETS - div % TS_ALIGN_PACKETS) % TS_ALIGN_PACKETS;
    pa.packets = div + pad_a;
    pa.intime = ci.intime;
    // The first part's OUT time by the muxer's rule for a clip's end (one
    // picture past the start of its last picture shown, the one before the
    // second part's first), as a recording's next split file follows its
    // file: every picture of the part stays in the playlist's range.
    pa.outtime = uint32_t((x.div_pts - uint64_t(M - 1) * vd + vd) / 2);
    pa.video_frames = a_frames;
    pa.audio_frames = sctx.audio_type ? uint32_t(uint64_t(a_frames) * vd / aft + 1) : 0;
    const uint32_t b_count = ci.packets - div + H;
    const uint32_t pad_b = (TS_ALIGN_PACKETS - b_count % TS_ALIGN_PACKETS) % TS_ALIGN_PACKETS;
    pb.packets = b_count + pad_b;
    pb.intime = uint32_t((x.div_pts - uint64_t(M - 1) * vd) / 2);
    pb.outtime = ci.outtime;
    pb.video_frames = F - a_frames;
    pb.audio_frames = sctx.audio_type ? uint32_t(uint64_t(pb.video_frames) * vd / aft + 1) : 0;
    if (pa.outtime <= pa.intime || pb.outtime <= pb.intime) {
      printk("edtmgr_avchd_divide(): the parts would be empty");
      break;
    }
    // Before the plan: the new files, which the undo journal takes away
    // again if the power is cut before the plan is on the card.
    if (edtjrnl_resume(clip[0]) != 0) {
      printk("edtmgr_avchd_divide(): an earlier edit is not finished");
      break;
    }
    edtjrnl_init(&plan);
    int bad = 0;
    const uint16_t *const made[] = {nm.tail_a, nm.head_b, nm.tail_b, nm.cpi_a, nm.cpi_b};
    const uint16_t *const cuts[] = {nm.cut_div, nm.cut_body, nm.cut_tail};
    for (const uint16_t *t : made)
      bad |= edtjrnl_add(&plan, EDTJRNL_REMOVE, t, nullptr, 0);
    if (bad || edtjrnl_prepare(&plan) != 0)
      break;
    for (const uint16_t *t : made)
      if (exists(t))
        (void)ff_remove(t);
    for (const uint16_t *t : cuts)
      if (exists(t))
        (void)ff_remove(t);
    const bool last_cluster = d >= size;  // the division cluster is the clip's last
    const uint32_t t = size % cs;
    const bool tail_file = !last_cluster && pad_b > 0;
    const uint32_t tail_start = tail_file ? size - t : size;
    const bool body = !last_cluster && d < tail_start;
    const bool cut_tail = tail_file && t > 0;
    const bool has_tail_a = r + pad_a * PKT > 0;
    bool ok = true;
    avchdedit_out o;
    if (has_tail_a) {
      ok = o.open(nm.tail_a);
      o.copy(clip, c0, X);
      o.nulls(pad_a, x.a_last_arrival, P);
      ok = o.close() && ok;
    }
    if (ok) {
      ok = o.open(nm.head_b);
      const uint32_t first = x.a_last_arrival + P - H * P;
      ok = ok && write_header(o, x, H, first & ARRIVAL_MASK, P) == 0;
      o.copy(clip, X, last_cluster ? size : d);
      if (last_cluster)
        o.nulls(pad_b, x.s_last_arrival, P);
      ok = o.close() && ok;
    }
    if (ok && tail_file) {
      ok = o.open(nm.tail_b);
      o.copy(clip, tail_start, size);
      o.nulls(pad_b, x.s_last_arrival, P);
      ok = o.close() && ok;
    }
    // Both parts' clip information: the first entries for the clip, the
    // rest counted from the second part's first packet, its header included.
    avchd_ep_map_t ep;
    ok = ok && part_map(&ep, epbuf, spn, pts, cls, 0, k, 0) == 0 &&
         avchd_cpi_write_part(&sctx, nm.cpi, nm.cpi_a, &pa, &ep) == 0;
    ok = ok && part_map(&ep, epbuf, spn, pts, cls, k, fine, int64_t(H) - int64_t(div)) == 0 &&
         avchd_cpi_write_part(&sctx, nm.cpi, nm.cpi_b, &pb, &ep) == 0;
    if (!ok) {
      printk("edtmgr_avchd_divide(): the new parts cannot be written");
      (void)edtjrnl_resume(clip[0]);
      break;
    }
    if (edtjrnl_observer)
      edtjrnl_observer(EDTJRNL_BEFORE_PLAN);
    // The plan: cuts from the back, the parts joined, the rest removed, the
    // names given.
    edtjrnl_init(&plan);
    if (cut_tail)
      bad |= edtjrnl_add(&plan, EDTJRNL_DIVIDE, clip, nm.cut_tail, tail_start);
    bad |= edtjrnl_add(&plan, EDTJRNL_DIVIDE, clip, nm.cut_div, c0);
    if (body)
      bad |= edtjrnl_add(&plan, EDTJRNL_DIVIDE, nm.cut_div, nm.cut_body, cs);
    if (has_tail_a)
      bad |= edtjrnl_add(&plan, EDTJRNL_COMBINE, clip, nm.tail_a, pa.packets * PKT);
    uint32_t b_len = (hn + 1) * cs;
    if (last_cluster)
      b_len = pb.packets * PKT;
    if (body) {
      b_len += tail_start - d;
      bad |= edtjrnl_add(&plan, EDTJRNL_COMBINE, nm.head_b, nm.cut_body, b_len);
    }
    if (tail_file)
      bad |= edtjrnl_add(&plan, EDTJRNL_COMBINE, nm.head_b, nm.tail_b, pb.packets * PKT);
    bad |= edtjrnl_add(&plan, EDTJRNL_REMOVE, nm.cut_div, nullptr, 0);
    if (cut_tail)
      bad |= edtjrnl_add(&plan, EDTJRNL_REMOVE, nm.cut_tail, nullptr, 0);
    bad |= edtjrnl_add(&plan, EDTJRNL_REMOVE, nm.cpi, nullptr, 0);
    bad |= edtjrnl_add(&plan, EDTJRNL_RENAME, nm.cpi_a, nm.cpi, 0);
    bad |= edtjrnl_add(&plan, EDTJRNL_RENAME, nm.cpi_b, nm.new_cpi, 0);
    bad |= edtjrnl_add(&plan, EDTJRNL_RENAME, nm.head_b, new_name, 0);
    if (bad) {
      (void)edtjrnl_resume(clip[0]);
      break;
    }
    printk("edtmgr_avchd_divide(): divide at packet %u (pts %u), %u header packets", unsigned(div),
           unsigned(x.div_pts), unsigned(H));
    if (avchdedit_pending_write(clip, new_name) != 0) {
      printk("edtmgr_avchd_divide(): the divide's record cannot be written");
      (void)edtjrnl_resume(clip[0]);
      break;
    }
    if (edtjrnl_run(&plan) != 0) {
      printk("edtmgr_avchd_divide(): the divide stopped; it is finished at the next start");
      break;
    }
    if (first)
      *first = pa;
    if (second) {
      *second = sctx;
      mw_wcscpy(second->file_name, new_name);
      second->stream = second->stream2 = nullptr;
      second->video_frames = pb.video_frames;
      second->audio_frames = pb.audio_frames;
    }
    rc = 1;
  } while (false);
  void *const blocks[] = {spn, pts, cls, epbuf};
  for (void *p : blocks)
    if (p)
      mw_mpl_rel(MW_POOL_HEAP, p);
  unbind_clip();
  return rc;
}
