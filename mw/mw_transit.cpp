// Recorder transit and the stream reset after a player stops.
#include "mw/mw_transit.h"

#include "comsvc/print/printk.h"
#include "comsvc/bootopt/boot_opts.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw.h"
#include "mw/mw_stream.h"

// Moves the camcorder between recorder and player states by sending commands to the two engines.
// mw_rec_transit idles the players that would conflict, switches mw_cur_rec to the recorder
// selected by flag bits 28-30, sets the modes the state needs and sends the transit command last.
// The two play states branch off early. Recorder commands address mw_cur_rec, so the old recorder
// has to be idled before the variable changes.
int32_t mw_cur_rec;

namespace {

constexpr int32_t PLYR_ARG = int32_t(0x80000000u);

// The recorder transit command of each state, 0 where the state has none.
uint32_t transit_cmd(uint32_t state)
{
  switch (state) {
  case 0: return MW_REC_TRANSIT_IDLE;
  case 1: return MW_REC_TRANSIT_PREVIEW;
  case 2: return MW_REC_TRANSIT_PRECAPTURE;
  case 4: return MW_REC_TRANSIT_CAPTURE;
  case 5: return MW_REC_TRANSIT_RECORD;
  case 6: return MW_REC_TRANSIT_STREAM;
  case 9: return MW_REC_TRANSIT_STATE9;
  case 14: return MW_REC_TRANSIT_PRERECORD;
  default: return 0;
  }
}

// Bit 31 is masked off because mw_rec_transit reads it as a separate wait flag: 0xb0000000 still
// gives 3.
uint32_t nibble(uint32_t flags) { return (flags >> 28) & 0x7u; }

// The recorder instance the nibble selects.
int32_t recorder_of(uint32_t flags)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  switch (nibble(flags)) {
  case 3: return ids.rec_inst[0];  // A/V
  case 5: return ids.rec_inst[1];  // photo
  case 6: return ids.rec_inst[3];  // PC camera
  case 7: return ids.rec_inst[2];  // sound
  default: return 0;
  }
}

// Idles the current recorder when it is not idle.
int idle_if_busy(int rc)
{
  // Only the low byte of the answer counts, so -1 (low byte 0xff) is also treated as busy.
  if (mw_rec_cmd(MW_REC_GET_STATE, mw_cur_rec, 0) & 0xff)
    rc = mw_rec_cmd(MW_REC_TRANSIT_IDLE_WAIT, mw_cur_rec, 0);
  return rc;
}

// Stops a player that is not idle; its result becomes the current one.
int stop_player(int32_t player, int rc)
{
  // A player that does not answer (-1) plays nothing: resetting the streams
  // for it would wait for a recording's own asynchronous file to close.
  if (mw_plyr_cmd(MW_PLYR_GET_PIPE_STATE, player, 0) > 0) {
    rc = mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, player, PLYR_ARG);
    (void)mw_streams_reset();
  }
  return rc;
}

// Code 0 becomes mode 1. Bits 23-25 replace the mode, while bit 3 adds to whatever was chosen:
// flags 0x00800008 give 0x10000 first, then 0x10009.
uint32_t record_mode(uint32_t flags)
{
  uint32_t code = flags & 0xffffu;
  uint32_t mode = code == 0 ? 1 : code;
  // Bit 23 wins over bit 25, which wins over bit 24.
  if (flags & (1u << 23))
    mode = 0x10000;
  else if (flags & (1u << 25))
    mode = 0;
  else if (flags & (1u << 24))
    mode = 0x20000;
  if (flags & 0x8u)
    mode |= 9;
  return mode;
}

uint32_t photo_in_movie(uint32_t code)
{
  if (code == 0x20 || code == 0x21)
    return 1;
  return code == 0xa0 ? 2 : 0;
}

int play(uint32_t flags)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  int rc = idle_if_busy(0);
  rc = stop_player(ids.plyr_thumb, rc);
  // Video needs the nibble to be exactly 1, but photo and sound are tested by their own bits. With
  // 0x60000000 both are started, and the sound player's result is returned.
  bool video = nibble(flags) == 1, photo = flags & STM_PHOTO_PLYR, sound = flags & STM_SOUND_PLYR;
  if (!video)
    rc = stop_player(ids.plyr_video, rc);
  if (!photo)
    rc = stop_player(ids.plyr_photo, rc);
  if (!sound)
    rc = stop_player(ids.plyr_sound, rc);
  int result = 0;
  if (video) {
    result = mw_plyr_cmd(MW_PLYR_TRANSIT_PLAY_VIDEO, ids.plyr_video, PLYR_ARG);
    // The next transit that selects another recorder finds this one current and idles it before
    // switching.
    mw_cur_rec = ids.rec_inst[4];  // playback capture
  }
  if (photo)
    result = mw_plyr_cmd(MW_PLYR_TRANSIT_PLAY_PHOTO, ids.plyr_photo, PLYR_ARG);
  if (sound)
    result = mw_plyr_cmd(MW_PLYR_TRANSIT_PLAY_SOUND, ids.plyr_sound, PLYR_ARG);
  if (!video && !photo && !sound)
    printk("The VXP_config(STM_PLAY, flag) has been modified. Please assign STM_VIDEO_PLYR, "
           "STM_PHOTO_PLYR, or STM_SOUND_PLYR in flag parameter");
  return result;
}

}  // namespace

extern "C" {

int mw_streams_reset(void)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  const int32_t streams[6] = {ids.stream_file,  ids.stream_mem, ids.stream_mjpeg,
                              ids.stream_pccam, ids.stream_bio, ids.stream_aio};
  for (int32_t id : streams) {
    // Each successful lookup is paired with a release after the wait. A stream without an
    // operations table is skipped, so one missing stream does not keep the others from being
    // reset.
    const mw_stream_ops_t *ops = nullptr;
    if (mw_stream_cmd_get_ops(id, &ops) != 0 || !ops)
      continue;
    if (ops->func)
      (void)ops->func(MW_STREAM_WAIT_CLOSED, 0);
    (void)mw_stream_cmd_release_ops(id, &ops);
  }
  return 0;
}

int mw_rec_transit(uint32_t state, uint32_t flags)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  int32_t next = recorder_of(flags);
  int rc = 0;
  if (state == STM_THUMB_PLAY) {
    rc = idle_if_busy(rc);
    rc = stop_player(ids.plyr_video, rc);
    rc = stop_player(ids.plyr_photo, rc);
    rc = stop_player(ids.plyr_sound, rc);
    return mw_plyr_cmd(MW_PLYR_TRANSIT_MULTI, ids.plyr_thumb, int32_t(flags));
  }
  if (state == STM_PLAY)
    return play(flags);
  // Nibble 7 selects the sound recorder, the one case here in which the players are left running.
  if (nibble(flags) != 7) {
    rc = stop_player(ids.plyr_video, rc);
    rc = stop_player(ids.plyr_photo, rc);
    rc = stop_player(ids.plyr_sound, rc);
    rc = stop_player(ids.plyr_thumb, rc);
  }
  if (next != mw_cur_rec) {
    rc = mw_rec_cmd(MW_REC_TRANSIT_IDLE_WAIT, mw_cur_rec, 0);
    mw_cur_rec = next;
    // Only a newly selected recorder gets the preview setup, and it must come before the transit
    // below.
    if (state == STM_READY)
      rc = mw_rec_cmd(MW_REC_SETUP_PREVIEW, mw_cur_rec, 0);
  }
  uint32_t cmd = transit_cmd(state);
  // An unlisted state such as 3 ends here with 0, after the players were stopped and the recorder
  // possibly switched.
  if (cmd == 0) {
    printk("mw_rec_transit: No such EXEC");
    return 0;
  }
  if (flags & (1u << 31))
    cmd += MW_REC_TRANSIT_WAIT;
  // Flag bits 16 and 17 move up one place in the command, to 0x20000 and 0x40000; bits 19 and 20
  // keep theirs.
  if (flags & (1u << 16))
    cmd += 0x20000;
  if (flags & (1u << 17))
    cmd += 0x40000;
  if (flags & (1u << 19))
    cmd += 0x80000;
  if (flags & (1u << 20))
    cmd += 0x100000;
  if (state == STM_RECORD || state == 14) {
    // Bit 22 wins over bit 21, and the boot option overrides both with 1.
    int32_t audio = flags & (1u << 22) ? 2 : flags & (1u << 21) ? 1 : 0;
    if (boot_option_has("mwaudio", "disable"))
      audio = 1;
    rc = mw_rec_cmd(MW_REC_SET_AUDIO_MODE, mw_cur_rec, audio);
  }
  if (state != STM_READY) {
    uint32_t code = flags & 0xffffu;
    rc = mw_rec_cmd(MW_REC_SET_RECORD_MODE, mw_cur_rec, int32_t(record_mode(flags)));
    // Code 0xa1 leaves the still submode as it was.
    if (code != 0xa1)
      rc = mw_rec_cmd(MW_REC_SET_STILL_SUBMODE, mw_cur_rec, int32_t(photo_in_movie(code)));
  }
  (void)rc;
  // The caller gets the result of this command alone; those of the earlier steps are not reported.
  return mw_rec_cmd(cmd, mw_cur_rec, 0);
}

}  // extern "C"
