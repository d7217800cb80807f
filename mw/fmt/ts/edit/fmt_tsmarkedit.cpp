// The TS mark editor: divides the playlist that holds an AVCHD clip at the
// key picture at or before a mark, without touching the clip. The playlist
// manager turns the mark into the clip's time; the clip information's EP
// map gives the key picture's packet, whose PES header gives its PTS; the
// playlist manager then sets a new mark there.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/edtmgr/edtmgr_internal.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/edit/fmt_avchdedit.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/fmt/ts/fmt_ts_read.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_stream.h"
#include "mw/mw_util.h"
#include "mw/plist/plist_avchd.h"

namespace {

const uint16_t MODE_R[] = {'r', 0};
uint8_t inited;

int tsedit_init() { return mw_init_once(&inited, "tsedit"); }
int tsedit_nop(void *) { return 0; }
int tsedit_set(void *, uint32_t, uint32_t) { return 0; }
int tsedit_get(void *, uint32_t, uint32_t *) { return 0; }

// The PTS of the video PES that starts in source packet spn of the open
// main stream: 0, or -1.
int key_pts(ctx_format_t *c, uint32_t spn, uint64_t *pts)
{
  uint8_t p[TS_SOURCE_PACKET_SIZE];
  if (c->stream_ops->seek(c->stream, int64_t(spn) * TS_SOURCE_PACKET_SIZE, 0) < 0 ||
      c->stream_ops->read(c->stream, int32_t(sizeof p), p) != int32_t(sizeof p))
    return -1;
  const uint8_t *t = p + 4;
  uint32_t pid = uint32_t(t[1] & 0x1f) << 8 | t[2];
  uint32_t at = 4 + ((t[3] & 0x20) ? 1u + t[4] : 0u);
  if (t[0] != TS_SYNC_BYTE || pid != TS_PID_VIDEO || !(t[1] & 0x40) || at >= TS_PACKET_SIZE) {
    printk("edtmgr_ts_mark_divide(): no key picture at packet %u", unsigned(spn));
    return -1;
  }
  uint64_t dts = 0;
  uint32_t h = ts_pes_times(t + at, TS_PACKET_SIZE - at, 1, 0, pts, &dts);
  return h == 0 || h == 6 || h == 9 ? -1 : 0;
}

int mark_divide(edtmgr_inst_t *in)
{
  char n[AVCHDEDIT_NAME_LEN * 3];
  if (in->count == 0) {
    printk("edtmgr_ts_mark_divide(): Edit list empty");
    return -1;
  }
  if (in->count > 1)
    printk("edtmgr_ts_mark_divide(): Warning! Edit list entry = %d, only 1st entry will be divided!",
           int(in->count));
  static uint16_t clip[AVCHDEDIT_NAME_LEN];
  static uint16_t cpi[AVCHDEDIT_NAME_LEN];
  mw_wcsncpy(clip, in->list[0], AVCHDEDIT_NAME_LEN - 1);
  clip[AVCHDEDIT_NAME_LEN - 1] = 0;
  // The clip time of the mark (the clip may change along a seamless chain).
  uint32_t target = 0;
  const int32_t ask[5] = {mw_cmd_arg(clip), int32_t(in->mark_a), 0, mw_cmd_arg(&target), 64};
  if (mw_plist_cmd(MW_PLIST_TIME_IN_CHAIN, mw_cmd_arg(ask), 0) < 0) {
    printk("edtmgr_ts_mark_divide(): the playlist has no clip time for the mark of %s",
           mw_wcs_to_str(n, clip));
    return -1;
  }
  static ctx_format_t c;
  memset(&c, 0, sizeof c);
  (void)mw_stream_get_ops(mw_impl_ids.stream_file, &c.stream_ops);
  c.stream2_ops = c.stream_ops;
  c.stream = mw_stream_ctx_get();
  c.stream2 = mw_stream_ctx_get();
  mw_wcscpy(c.file_name, clip);
  int rc = -1;
  uint64_t pts = 0;
  if (c.stream_ops == nullptr || c.stream == nullptr || c.stream2 == nullptr ||
      c.stream_ops->open(c.stream, clip, MODE_R) < 0) {
    printk("edtmgr_ts_mark_divide open(): cannot open real file %s", mw_wcs_to_str(n, clip));
  } else {
    uint32_t spn = 0;
    if (avchd_cpi_name_of(clip, cpi, AVCHDEDIT_NAME_LEN) == 0 &&
        avchd_cpi_seek_pktcnt(&c, cpi, target, &spn) >= 0 && key_pts(&c, spn, &pts) == 0)
      rc = 0;
    (void)c.stream_ops->close(c.stream);
  }
  if (c.stream)
    (void)mw_stream_ctx_release(c.stream);
  if (c.stream2)
    (void)mw_stream_ctx_release(c.stream2);
  if (rc != 0)
    return -1;
  // The new mark at the key picture, in the instance's mark record.
  static edtmgr_mark_info_t local;
  edtmgr_mark_info_t *r = in->mark ? in->mark : &local;
  r->w[0] = uint32_t(pts);
  static_assert(sizeof(edtmgr_mark_info_t) == sizeof(plist_mark_rec_t),
                "the mark record is the result record");
  const int32_t set[4] = {mw_cmd_arg(clip), 0, mw_cmd_arg(r), int32_t(r->w[2])};
  if (mw_plist_cmd(MW_PLIST_SET_EXT_MARK, mw_cmd_arg(set), 0) < 0) {
    printk("edtmgr_ts_mark_divide(): the playlist refused the mark");
    return -1;
  }
  return 0;
}

int tsedit_process(void *, uint32_t op, uint32_t inst, uint32_t)
{
  edtmgr_inst_t *in = edtmgr_instance(int32_t(inst));
  if (in == nullptr)
    return -1;
  if (op == EDTMGR_OP_DIVIDE)
    return mark_divide(in);
  if (op >= EDTMGR_OP_CROP && op <= EDTMGR_OP_MAKER_DATA)
    return 0;
  printk("fmt_isoedit_process: unknown function");
  return 0;
}

// Editor of AVCHD and TS clips by name (M2TS, MTS, TS in any case).
int tsedit_func(uint32_t cmd, uint32_t arg)
{
  static const uint16_t EXT[3][5] = {{'M', '2', 'T', 'S', 0}, {'M', 'T', 'S', 0}, {'T', 'S', 0}};
  if (cmd == MW_FMT_CHECK_FILE_NAME) {
    const uint16_t *e = fmt_get_extension(mw_cmd_ptr<const uint16_t>(arg));
    for (const auto &x : EXT)
      if (e && mw_wcsicmp(e, x) == 0)
        return 0;
    return -1;
  }
  if (cmd == MW_FMT_GET_CAPABILITY)
    return 4;
  printk("fmt_tsmarkedit_func() no such command 0x%x", unsigned(cmd));
  return -1;
}

}  // namespace

const fmt_ops_t fmt_tsedit_ops = {tsedit_init, tsedit_set,     tsedit_get, tsedit_nop,
                                  tsedit_nop,  tsedit_process, tsedit_func};
