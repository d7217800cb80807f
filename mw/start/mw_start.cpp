// Middleware start-up: the context, the event flags, the services and every
// registration in the order that fixes the implementations' ids.
#include "mw/start/mw_start.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/aio/aio.h"
#include "mw/aops/aops.h"
#include "mw/bufio/bufio.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_dpof.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/display/display.h"
#include "mw/dmf/avchd/avchd.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/dmf/dpof/dpof.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/fio/fio.h"
#include "mw/fmt/audio/fmt_audio.h"
#include "mw/fmt/avi/fmt_avi.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/gfx/gfx.h"
#include "mw/img/img.h"
#include "mw/memio/memio.h"
#include "mw/mw_transit.h"
#include "mw/monitor/monitors.h"
#include "mw/mw_dmf.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/rec/rec.h"
#include "mw/resource/resource.h"
#include "mw/usbstream/usbstream.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"

// Builds the middleware's run-time registry: mw_init clears the shared id tables, creates the
// event flag, then has helpers register each group of implementations and store the ids they get
// in mw_impl_ids, mw_monitor_ids and mw_pipe_ids. Later helpers read what earlier ones stored: the
// editors need the edit tables from the formats, the recorders the monitor ids, the players the
// demuxer ids. mw_init returns 0 whatever the registrations report.
mw_monitor_ids_t mw_monitor_ids;
int32_t mw_pipe_ids[4];
int32_t mw_dmf_ids[3] = {DMF_ID_VAR_EMPTY, DMF_ID_VAR_EMPTY, DMF_ID_VAR_EMPTY};

namespace {

int event_cb(uint32_t ev) { return hmi_post_event(ev); }

// Stores the new id under the caller's slot, which does not depend on the order of registration. A
// negative id is stored as MW_MON_NONE, so readers of mw_monitor_ids have one value to test for.
void register_monitor(const mw_monitor_ops_t *ops, int slot)
{
  int32_t id = MW_MON_NONE;
  (void)mw_mon_cmd_register(ops, &id);
  mw_monitor_ids.id[slot] = id < 0 ? MW_MON_NONE : uint32_t(id);
  (void)mw_monitor_cmd(MW_MON_ENABLE, id, 0);
}

void register_streams()
{
  mw_impl_ids_t &ids = mw_impl_ids;
  (void)mw_stream_cmd_register(&str_fio_ops, &ids.stream_file);
  (void)mw_stream_cmd_register(&str_mem_ops, &ids.stream_mem);
  (void)mw_stream_cmd_register(&str_aio_ops, &ids.stream_aio);
  const mw_stream_ops_t *aio = nullptr;
  // The settings go through the implementation's own table, fetched by the id just stored, so they
  // must follow its registration. They are made with a null handle, as no stream is open here, and
  // are skipped when the table can't be fetched.
  if (mw_stream_cmd_get_ops(ids.stream_aio, &aio) == 0 && aio) {
    (void)aio->set(nullptr, MW_STREAM_SLOW_WINDOW, 2000);
    (void)aio->func(MW_STREAM_WAIT_CLOSED, 0);
    (void)aio->func(MW_STREAM_BUF_SIZE_SET, 0x80000);
    (void)aio->func(MW_STREAM_BANK_NUM_SET, 4);
  }
  (void)mw_stream_cmd_register(&str_ext_ops, &ids.stream_ext);
  (void)mw_stream_cmd_register(&str_pccam_ops, &ids.stream_pccam);
  (void)mw_stream_cmd_register(&str_bio_ops, &ids.stream_bio);
  (void)mw_stream_cmd_register(&str_uvc_ops, &ids.stream_uvc);
  (void)mw_stream_cmd_register(&str_mjpeg_ops, &ids.stream_mjpeg);
}

void register_formats()
{
  // The position in these arrays is the index into ids.mux, ids.demux and ids.edit_fmt. Moving an
  // entry breaks code that picks by number, such as the demux lists in register_players.
  static const fmt_ops_t *const MUX[15] = {
      &fmt_dummymux_ops,  &fmt_avchdmux_ops, &fmt_avchdthmmux_ops, &fmt_tsmux_ops,  &fmt_rttsmux_ops,
      &fmt_usbmux_ops,    &fmt_msmp4mux_ops, &fmt_mp4mux_ops,      &fmt_movmux_ops, &fmt_3gpmux_ops,
      &fmt_custommux_ops, &fmt_exifmux_ops,  &fmt_dngmux_ops,      &fmt_wavmux_ops, &fmt_avimux_ops};
  static const fmt_ops_t *const DEMUX[10] = {
      &fmt_isodemux_ops, &fmt_avchddemux_ops, &fmt_avchdthmdemux_ops, &fmt_tsdemux_ops,  &fmt_exifdemux_ops,
      &fmt_ac3demux_ops, &fmt_aacdemux_ops,   &fmt_mp3demux_ops,      &fmt_wavdemux_ops, &fmt_avidemux_ops};
  static const fmt_ops_t *const EDIT[5] = {&fmt_isoedit_ops, &fmt_avchdedit_ops, &fmt_tsedit_ops,
                                           &fmt_exifedit_ops, &fmt_aviedit_ops};
  mw_impl_ids_t &ids = mw_impl_ids;
  for (int i = 0; i < 15; i++)
    (void)mw_fmt_register_ops(MUX[i], &ids.mux[i]);
  for (int i = 0; i < 10; i++)
    (void)mw_fmt_register_ops(DEMUX[i], &ids.demux[i]);
  // The edit table has to be fetched here, by the id just written: register_editors later
  // overwrites edit_fmt[1] with an editor instance, and the format's id is then gone.
  for (int i = 0; i < 5; i++) {
    (void)mw_fmt_register_ops(EDIT[i], &ids.edit_fmt[i]);
    (void)mw_fmt_get_table(ids.edit_fmt[i], &ids.edit_ops[i]);
  }
}

void register_editors()
{
  mw_impl_ids_t &ids = mw_impl_ids;
  (void)mw_editor_register_ops(&edtmgr_editor_ops);
  // Entry i pairs with ids.edit_ops[i]: ISO, AVCHD, TS, EXIF, AVI. The AVCHD instance goes into
  // edit_fmt[1], which is where VXP_config_index reads it as an editor.
  int32_t *inst[5] = {&ids.editor_iso, &ids.edit_fmt[1], &ids.editor_ts, &ids.editor_exif, &ids.editor_avi};
  for (int i = 0; i < 5; i++)
    *inst[i] = mw_editor_create(ids.edit_ops[i], i == 2 ? 1 : 0);
}

void register_recorders()
{
  mw_impl_ids_t &ids = mw_impl_ids;
  // On -1 no recorder is created: rec_inst keeps the zeros and av_rec_inst the -1 that mw_init
  // gave them, and no monitor is attached.
  if (mw_rec_cmd_register_mgr(&rec_mgr_ops) == -1)
    return;
  // Registered A/V, sound, photo, PC camera, playback capture; the id block
  // keeps A/V, photo, sound, PC camera, playback capture.
  static const mw_rec_ops_t *const KINDS[5] = {&rec_av_ops, &rec_sound_ops, &rec_photo_ops, &rec_pccam_ops,
                                               &rec_pbcap_ops};
  // Maps registration order to storage slot: i = 1 is sound and goes to slot 2, i = 2 is photo and
  // goes to slot 1. A change in KINDS needs the matching change here.
  static constexpr int SLOT[5] = {0, 2, 1, 3, 4};
  for (int i = 0; i < 5; i++) {
    int s = SLOT[i];
    (void)mw_rec_cmd_register(KINDS[i], &ids.rec[s]);
    (void)mw_rec_cmd_create(ids.rec[s], &ids.rec_inst[s]);
  }
  mw_monitor_ids.av_rec_inst = ids.rec_inst[0];
  mw_cur_rec = ids.rec_inst[0];
  // Entry i is sent with command MW_REC_ATTACH_MONITOR + i, so the order matters: i = 2 carries
  // the AVSYNC id. mw_init registers no monitor for slots 5 and 8, so their commands carry
  // MW_MON_NONE.
  static constexpr int ATTACH[6] = {MW_MON_VDSP, 5, MW_MON_AVSYNC, MW_MON_STORAGE, MW_MON_PCBR, 8};
  for (int i = 0; i < 6; i++)
    (void)mw_rec_cmd(MW_REC_ATTACH_MONITOR + uint32_t(i), 0, int32_t(mw_monitor_ids.id[ATTACH[i]]));
}

struct player_setup {
  int pipe;
  int32_t *inst;
  // Handed to mw_plyr_cmd_set_buffers as it stands. Four 0xff bytes make the -1, and {0, 0, 8, 0}
  // in bytes 8 to 11 is 0x80000 as a little-endian word. The sound entry lists eight bytes, so its
  // last four are zero.
  uint8_t rec[12];
  int demux[6];
  int ndemux;
  const char *fail;
};

void register_players()
{
  mw_impl_ids_t &ids = mw_impl_ids;
  (void)mw_plyr_cmd_register_mgr(&plyr_mgr_ops);
  static const mw_plyr_pipe_type_ops_t *const PIPES[4] = {&plyr_video_ops, &plyr_photo_ops, &plyr_sound_ops,
                                                          &plyr_thumb_ops};
  for (int i = 0; i < 4; i++)
    (void)mw_plyr_cmd_register_pipe(PIPES[i], &mw_pipe_ids[i]);
  // Demuxer indexes: ISO 0, AVCHD 1, AVCHD thumbnail 2, TS 3, EXIF 4, AC-3 5,
  // AAC 6, MP3 7, WAV 8, AVI 9. Records: s32 -1, then the bytes and word.
  const player_setup SETUP[4] = {
      {0,
       &ids.plyr_video,
       {0xff, 0xff, 0xff, 0xff, 1, 1, 1, 1, 0, 0, 0, 0},
       {0, 3, 1, 9},
       4,
       "Set iavbuf param to video player fail. Use default settings"},
      {1,
       &ids.plyr_photo,
       {0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 0, 0, 8, 0},
       {4, 2},
       2,
       "Set iavbuf param to photo player fail. Use default settings"},
      {2,
       &ids.plyr_sound,
       {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0},
       {6, 5, 7, 8},
       4,
       "Set iavbuf param to sound player fail. Use default settings"},
      {3,
       &ids.plyr_thumb,
       {0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 0, 0, 8, 0},
       {3, 0, 1, 2, 9, 4},
       6,
       "Set iavbuf param to thumb player fail. Use default settings"},
  };
  for (const player_setup &p : SETUP) {
    (void)mw_plyr_cmd_create(mw_pipe_ids[p.pipe], p.inst);
    if (mw_plyr_cmd_set_buffers(*p.inst, p.rec) < 0)
      printk("%s", p.fail);
    for (int d = 0; d < p.ndemux; d++)
      (void)mw_plyr_cmd(MW_PLYR_REGISTER_FORMAT, *p.inst, ids.demux[p.demux[d]]);
  }
}

}  // namespace

int mw_init(void)
{
  memset(&mw_ctx, 0, sizeof mw_ctx);
  memset(&mw_impl_ids, 0, sizeof mw_impl_ids);
  // Preset before the registrations, since a slot left at 0 would read as id 0 instead of as none.
  for (uint32_t &id : mw_monitor_ids.id)
    id = MW_MON_NONE;
  mw_monitor_ids.av_rec_inst = -1;

  T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
  // TA_WMUL lets several tasks wait on the one flag. acre_flg returns a positive id or a negative
  // error, and an error is stored as 0.
  ER_ID flg = acre_flg(&cf);
  mw_ctx.event_flag = int16_t(flg > 0 ? flg : 0);
  ff_set_all_code_mode(FF_CODE_UTF16);
  mw_sys_start();
  (void)mw_async_init();
  (void)mw_sys_cmd_set_event_cb(event_cb);
  (void)mw_format_dispatch(MW_FMT_CREATE_CACHE, 0, 0);
  (void)mw_res_cmd_register(&resource_ops);
  (void)mw_disp_cmd_register(&display_ops);
  (void)mw_gfx_cmd_register(&gfx_osd_ops);
  (void)mw_img_cmd_sensor_register(&img_sensor_ops);
  (void)mw_img_cmd_yuv_register(&img_yuv_ops);

  // The YUV monitor is registered ahead of the bind command because that command passes the id
  // stored here.
  register_monitor(&mon_yuv_ops, MW_MON_YUV);
  (void)mw_yuvimg_cmd(MW_IMG_YUV_BIND_MONITOR, int32_t(mw_monitor_ids.id[MW_MON_YUV]), 0);
  register_monitor(&mon_avsync_ops, MW_MON_AVSYNC);
  register_monitor(&mon_storage_ops, MW_MON_STORAGE);
  register_monitor(&mon_pcbr_ops, MW_MON_PCBR);
  register_monitor(&mon_vout_ops, MW_MON_VOUT);
  register_monitor(&mon_vout2_ops, MW_MON_VOUT2);
  register_monitor(&mon_vdsp_ops, MW_MON_VDSP);

  register_streams();
  register_formats();
  (void)mw_dmf_register_ops(&dmf_avchd_ops, &mw_dmf_ids[0]);
  (void)mw_dmf_register_ops(&dmf_dcf_ops, &mw_dmf_ids[1]);
  (void)mw_dmf_register_ops(&dmf_dcf_ops, &mw_dmf_ids[2]);
  register_editors();
  register_recorders();
  register_players();
  (void)plyr_evt_init();
  (void)mw_dpof_register_ops(&dpof_ops);
  return 0;
}
