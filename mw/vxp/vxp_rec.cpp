// Public recorder calls: the outputs and streams of each mux format, and
// the parameter and operation commands of the current recorder.
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_pipe.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/rec/rec.h"
#include "mw/vxp/vxp.h"

namespace {

// File extensions, UTF-16.
constexpr uint16_t EXT_MP4[] = {'M', 'P', '4', 0};
constexpr uint16_t EXT_MOV[] = {'M', 'O', 'V', 0};
constexpr uint16_t EXT_AVI[] = {'A', 'V', 'I', 0};
constexpr uint16_t EXT_TS[] = {'T', 'S', 0};
constexpr uint16_t EXT_MTS[] = {'M', 'T', 'S', 0};
constexpr uint16_t EXT_JPG[] = {'J', 'P', 'G', 0};
constexpr uint16_t EXT_THM[] = {'T', 'H', 'M', 0};
constexpr uint16_t EXT_TDT[] = {'T', 'D', 'T', 0};
constexpr uint16_t EXT_3GP[] = {'3', 'G', 'P', 0};
constexpr uint16_t EXT_AAC[] = {'A', 'A', 'C', 0};
constexpr uint16_t EXT_DNG[] = {'D', 'N', 'G', 0};
constexpr uint16_t EXT_WAV[] = {'W', 'A', 'V', 0};
constexpr uint16_t EXT_USB[] = {'U', 'S', 'B', 0};
constexpr uint16_t EXT_EXT[] = {'E', 'X', 'T', 0};

enum class stream { file, aio, pccam, ext };
enum class recorder { current, av, photo, sound, pccam };

// A movie format: its muxer and extension, and its H.264 signalling word.
struct movie_fmt {
  int32_t format;
  int mux;  // index of mw_impl_ids_t.mux
  const uint16_t *ext;
  int32_t vui;
  bool msmp4;  // the manager's mux modes become 3 first
};

// VXP_rec_config_streams searches this table first, and the first row with the format wins. MP4
// and MSMP4 share the MP4 extension and differ in muxer, signalling word (0 against 1) and the
// mux-mode switch.
constexpr movie_fmt MOVIES[] = {
    {VXP_MUX_MP4, MW_MUX_MP4, EXT_MP4, 0, false}, {VXP_MUX_MSMP4, MW_MUX_MSMP4, EXT_MP4, 1, true},
    {VXP_MUX_MOV, MW_MUX_MOV, EXT_MOV, 0, false}, {VXP_MUX_AVI, MW_MUX_AVI, EXT_AVI, 0, false},
    {VXP_MUX_TS, MW_MUX_TS, EXT_TS, 0, false},    {VXP_MUX_AVCHD, MW_MUX_AVCHD, EXT_MTS, 0, false},
};

// A format that configures only its own output, on its recorder.
struct single_fmt {
  int32_t format;
  recorder rec;
  int mux;
  const uint16_t *ext;
  stream via;
};

// Unlike a movie, each of these leads to one output() call, on the instance of its own recorder:
// VXP_MUX_WAV, for example, goes to rec_inst[2] with the WAV muxer over the aio stream.
constexpr single_fmt SINGLES[] = {
    {VXP_MUX_JPEG, recorder::photo, MW_MUX_EXIF, EXT_JPG, stream::aio},
    {VXP_MUX_3GP, recorder::av, MW_MUX_3GP, EXT_3GP, stream::aio},
    {VXP_MUX_AAC, recorder::sound, MW_MUX_CUSTOM, EXT_AAC, stream::aio},
    {VXP_MUX_DNG, recorder::photo, MW_MUX_DNG, EXT_DNG, stream::aio},
    {VXP_MUX_WAV, recorder::sound, MW_MUX_WAV, EXT_WAV, stream::aio},
    {VXP_MUX_PCCAM, recorder::pccam, MW_MUX_USB, EXT_USB, stream::pccam},
    {VXP_MUX_EXT, recorder::av, MW_MUX_CUSTOM, EXT_EXT, stream::ext},
};

int32_t stream_id(stream s)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  switch (s) {
  case stream::file: return ids.stream_file;
  case stream::aio: return ids.stream_aio;
  case stream::pccam: return ids.stream_pccam;
  case stream::ext: return ids.stream_ext;
  }
  return -1;
}

// The current recorder is instance 0, while the named ones are looked up in mw_impl_ids.rec_inst,
// in the order av, photo, sound, pccam.
int32_t instance(recorder r)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  switch (r) {
  case recorder::current: return 0;
  case recorder::av: return ids.rec_inst[0];
  case recorder::photo: return ids.rec_inst[1];
  case recorder::sound: return ids.rec_inst[2];
  case recorder::pccam: return ids.rec_inst[3];
  }
  return -1;
}

// The recorder manager's own set slot; -1 without a manager or slot.
int mgr_set(uint32_t code, int32_t value)
{
  auto mgr = static_cast<const mw_rec_mgr_ops_t *>(mw_ctx.rec_mgr);
  if (mgr == nullptr || mgr->op.set == nullptr)
    return -1;
  return mgr->op.set(int32_t(code), value);
}

// One output: its muxer and extension, then its stream and the file stream.
int output(int32_t inst, uint32_t kind, int mux, const uint16_t *ext, stream via)
{
  // The same kind in both records ties them to one output, first for the muxer and extension, then
  // for the stream. The caller sees only the result of the stream command.
  const VXP_rec_out_format_t format = {kind, mw_impl_ids.mux[mux], 0, ext};
  const VXP_rec_out_stream_t streams = {kind, stream_id(via), 0, mw_impl_ids.stream_file};
  (void)mw_rec_cmd_set_file_format(inst, &format);
  return mw_rec_cmd_set_stream(inst, &streams);
}

int unsupported()
{
  printk("Recorder no support this mux_format");
  return -1;
}

// Sets up the family of outputs a movie needs: the movie itself under kind, then stills,
// thumbnail, screennail and dummies, all on instance 0. The H.264 word goes to the av recorder
// beforehand and acts as the gate: if it is refused, no output is configured.
int config_movie(uint32_t kind, const movie_fmt &m)
{
  if (m.msmp4) {
    (void)mgr_set(MW_REC_MGR_MUX_MODE_A, 3);
    (void)mgr_set(MW_REC_MGR_MUX_MODE_B, 3);
  }
  if (mw_rec_cmd(MW_REC_SET_H264_VUI, instance(recorder::av), m.vui) < 0)
    return unsupported();
  (void)output(0, kind, m.mux, m.ext, stream::aio);
  (void)output(0, VXP_OUT_STILL, MW_MUX_EXIF, EXT_JPG, stream::aio);
  (void)output(0, VXP_OUT_PIV_DUMMY, MW_MUX_DUMMY, EXT_JPG, stream::file);
  // AVCHD gets a TDT thumbnail from a muxer of its own; the other movie formats use the EXIF muxer
  // with the extension THM.
  if (m.format == VXP_MUX_AVCHD)
    (void)output(0, VXP_OUT_THUMB, MW_MUX_AVCHD_THM, EXT_TDT, stream::file);
  else
    (void)output(0, VXP_OUT_THUMB, MW_MUX_EXIF, EXT_THM, stream::file);
  (void)output(0, VXP_OUT_STILL_DUMMY, MW_MUX_DUMMY, EXT_JPG, stream::file);
  (void)output(0, VXP_OUT_PIV, MW_MUX_EXIF, EXT_JPG, stream::file);
  // The earlier outputs' results are dropped, so the return value reports the screennail stream
  // alone.
  return output(0, VXP_OUT_SCREENNAIL, MW_MUX_EXIF, EXT_JPG, stream::aio);
}

// The parameter and operation commands of the current recorder, as ranges.
struct range {
  uint32_t first, last;
};
// Bounds are inclusive, and a command on its own is a range with both ends equal. The ranges rely
// on the numeric order of the command ids, so an id added inside one is let through without a
// change here.
constexpr range REC_CMDS[] = {
    {MW_REC_SET_FIRST_GOP_B, MW_REC_GET_FIRST_GOP_B},
    {MW_REC_SET_PIV_ENABLE, MW_REC_SET_TIME_LIMIT},
    {MW_REC_SET_EXT_TRACK, MW_REC_SET_IFRAME_CTRL},
    {MW_REC_SET_THUMB_QUALITY, MW_REC_SET_THUMB_QUALITY},
    {MW_REC_SET_VIN_MODE, MW_REC_SET_VIN_MODE},
    {MW_REC_IS_ACTIVE, MW_REC_IS_ACTIVE},
    {MW_REC_SET_FRAME_DIVIDER, MW_REC_SET_FRAME_DIVIDER},
    {MW_REC_SET_LUMA_INPUT, MW_REC_SET_LUMA_INPUT},
    {MW_REC_GET_WRITE_PENDING, MW_REC_SET_CAPTURE_TYPE},
    {MW_REC_SET_TRICK_FACTOR, MW_REC_SET_TRICK_FACTOR},
    {MW_REC_SET_SPECIAL_RATE, MW_REC_ENABLE_PREVIEW_PROC},
    {MW_REC_SWITCH_INPUT, MW_REC_SWITCH_INPUT},
    {MW_REC_CHECK_PRERECORD, MW_REC_CHECK_PRERECORD},
    {MW_REC_GET_INDEX_TYPE, MW_REC_EXT_SET_DATA},
    {MW_REC_MGR_LIMIT16, MW_REC_MGR_LIMIT16},
    {MW_REC_MGR_REC3_BYTE, MW_REC_MGR_REC3_BYTE},
};

bool rec_cmd_known(mw_cmd_t cmd)
{
  for (const range &r : REC_CMDS)
    if (cmd >= r.first && cmd <= r.last)
      return true;
  return false;
}

// The capture buffers of the current recorder: all the free DSP memory the
// recorder may use for the bits (the whole buffer as the threshold), all
// the free uncached memory for the descriptors.
int capture_buffers()
{
  // A negative answer is an error and is passed up before anything is set; only after that check
  // can the sizes become unsigned fields.
  int bits = mw_rec_cmd(MW_REC_GET_DSP_FREE, mw_cur_rec, 0);
  if (bits < 0)
    return bits;
  int desc = mw_rec_cmd(MW_REC_GET_UNCACHED_FREE, mw_cur_rec, 0);
  if (desc < 0)
    return desc;
  const VXP_rec_bs_size_t size = {VXP_BS_CAPTURE, uint32_t(bits), uint32_t(bits), uint32_t(desc), {0, 0}, 0};
  return mw_rec_cmd(MW_REC_SET_BS_SIZE, mw_cur_rec, mw_cmd_arg(&size));
}

}  // namespace

int VXP_rec_set_preview_mode(uint32_t mode)
{
  int rc = capture_buffers();
  if (rc < 0)
    return rc;
  return mw_rec_cmd(MW_REC_SET_RECORD_MODE, mw_cur_rec, int32_t(mode));
}

// req[0] serves twice: as the record mode, and again as part of the whole request handed to the
// raw capture, which is sent only once buffers and mode were accepted.
int VXP_rec_set_preview(uint32_t req[4])
{
  if (req == nullptr)
    return -1;
  int rc = VXP_rec_set_preview_mode(req[0]);
  if (rc < 0)
    return rc;
  return mw_rec_cmd(MW_REC_RAW_CAPTURE, mw_cur_rec, mw_cmd_arg(req));
}

int VXP_rec_cmd0a(const img_vin_setup_t *rec) { return img_rec_vin_setup(rec); }

// Buffers, picture count and sensor set-up run in that order, and the first negative result ends
// the sequence, so the sensor is not touched after a refused count.
int VXP_rec_config_video(int32_t pictures)
{
  int rc = capture_buffers();
  if (rc < 0)
    return rc;
  if ((rc = mw_rec_cmd(MW_REC_SET_PICTURES, mw_cur_rec, pictures)) < 0)
    return rc;
  return mw_sensor_img_cmd(MW_IMG_SENSOR_VIDEO_CONFIG, pictures, 0);
}

// Both mux modes go back to 1 on each call, so the 3 set for an earlier MSMP4 movie does not carry
// over; config_movie raises them again when its row asks for it.
int VXP_rec_config_streams(int32_t kind, int32_t mux_format)
{
  (void)mgr_set(MW_REC_MGR_MUX_MODE_A, 1);
  (void)mgr_set(MW_REC_MGR_MUX_MODE_B, 1);
  for (const movie_fmt &m : MOVIES)
    if (m.format == mux_format)
      return config_movie(uint32_t(kind), m);
  for (const single_fmt &s : SINGLES)
    if (s.format == mux_format)
      return output(instance(s.rec), uint32_t(kind), s.mux, s.ext, s.via);
  return unsupported();
}

int VXP_rec_cmd(mw_cmd_t cmd, int32_t value)
{
  if (!rec_cmd_known(cmd))
    return -1;
  // The answer is kept in rc so that the index refresh below cannot replace it.
  int rc = mw_rec_cmd(cmd, mw_cur_rec, value);
  // Asking whether the recorder is active also frees the raw index instance.
  if (cmd == MW_REC_IS_ACTIVE)
    (void)mw_index_dispatch(MW_INDEX_RAW_REFRESH, 0, 0);
  return rc;
}

int VXP_rec_cmd3b(int32_t mode, int32_t arg)
{
  // Packs two bytes into one value, mode low and arg high: mode 0x12 with arg 0x34 gives 0x3412.
  // Higher bits of either are cut off.
  return VXP_rec_cmd(MW_REC_SET_VIN_MODE, (mode & 0xff) | (arg & 0xff) << 8);
}

int VXP_rec_cmd_var(int32_t which, int32_t width, int32_t height)
{
  const int32_t size[2] = {width, height};
  return mw_rec_cmd(which == 0 ? MW_REC_SET_SCREENNAIL_SIZE : MW_REC_SET_THUMB_SIZE2, mw_cur_rec,
                    mw_cmd_arg(size));
}

int VXP_resource_request(int32_t value)
{
  // MW_REC_SET takes a parameter id in the place where the recorder otherwise stands, so this call
  // does not depend on mw_cur_rec.
  return mw_rec_cmd(MW_REC_SET, int32_t(MW_REC_MGR_RESOURCE), value);
}

int VXP_rec_set_thumb(int32_t value, int32_t width, int32_t height)
{
  (void)mw_rec_cmd(MW_REC_SET, int32_t(MW_REC_MGR_THUMB), value);
  const int32_t size[2] = {width, height};
  return mw_rec_cmd(MW_REC_SET_THUMB_SIZE, mw_cur_rec, mw_cmd_arg(size));
}
