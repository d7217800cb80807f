// The sound recorder's module: its table, its instance (the audio
// settings, the output format and stream, the size limit and a sound mux
// pool), its command function and its state machine, which records the
// audio encoder's frames into a sound file and stops at the user's
// request, a full file or the end of the audio.
#include "mw/rec/rec_sound.h"

#include <string.h>

#include "audio/audio_rec.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_audio.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_module.h"
#include "platform/kernel/itron.h"
#include "base/byteorder.h"

namespace {

const rec_sm_ops_t SOUND_SM = {rec_sm_init, rec_sm_minus1, rec_sm_one, recsound_msg_handler};
const mmgr_ops_t SOUND_MUX = {rec_mux_init, mmgr_sound_handler};

// The record that the common rec_module functions take for instance lookup, creation, release and
// event flags. sound_init sets its initialized mark last, once every instance has its audio
// settings and its mux pool.
rec_module_t sound = {0,
                      0,
                      1,
                      &SOUND_SM,
                      &SOUND_MUX,
                      nullptr,
                      sizeof(rec_sound_inst_t),
                      "VEXA av_recorder has too many instances",
                      "VEXA av private_context of recorder has NULL",
                      "STM wait flag failed ErrorCode: %d"};

// Used until MW_REC_SET_SOUND_LIMIT replaces it. to_record turns it into KB for the mux: 1850 *
// 1024 = 1894400.
constexpr uint32_t DEFAULT_LIMIT_MB = 1850;

void post(uint32_t word) { (void)mw_call_event_cb(word); }
int request(uint32_t op) { return mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(op), -1); }
int release(uint32_t op) { return mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(op), 0); }

int sound_init()
{
  if (sound.initialized) {
    printk("mw_recorder_init: Already initialized");
    return -1;
  }
  if (rec_module_begin(&sound, "mw_recorder_init: can't create mutex") < 0 ||
      rec_module_take(&sound, "mw_sound_recorder_init: allocate context fail") < 0)
    return -1;
  for (int i = 0; i < sound.count; i++) {
    rec_sound_inst_t *s = rec_sound_get(i);
    s->audio = static_cast<rec_audio_set_t *>(
        rec_take(sizeof(rec_audio_set_t), "mw_av_recorder_init: allocate context fail"));
    s->pool = static_cast<rec_mux_desc_t *>(
        rec_take(sizeof(rec_mux_desc_t), "mw_av_recorder_init: allocate context fail"));
    if (s->audio == nullptr || s->pool == nullptr || mmgr_sound_pool_init(s->pool) != 0)
      return -1;
    s->audio->sample_rate = 48000;
    s->audio->channels = 2;
    // 16-bit characters, ended by zeros and exactly as long as the instance's ext array, so the
    // copy fills it.
    constexpr uint16_t WAV[5] = {'W', 'A', 'V', 0, 0};
    memcpy(s->ext, WAV, sizeof WAV);
    s->limit = DEFAULT_LIMIT_MB;
  }
  sound.initialized = 1;
  return 0;
}

int sound_func(mw_cmd_t code, int32_t instance, int32_t arg)
{
  rec_sound_inst_t *s = rec_sound_get(instance);
  if (s == nullptr)
    return -1;
  const uint32_t *a = mw_cmd_ptr<const uint32_t>(arg);
  switch (code) {
  case MW_REC_GET_STATE: return s->head.state;
  case MW_REC_SET_FILE_FORMAT:
    // The argument is an array of words: word 1 is the format and word 3 the address of the
    // extension. A zero address keeps the extension already set.
    if (a) {
      s->format = int32_t(a[1]);
      if (a[3])
        rec_copy_ext(s->ext, mw_cmd_ptr<const uint16_t>(int32_t(a[3])));
    }
    return -1;
  case MW_REC_SET_STREAM:
    if (a)
      s->stream = int32_t(a[1]);
    return -1;
  case MW_REC_SET_SOUND: {
    int rc = rec_sound_settings_to_record(mw_cmd_ptr<const void>(arg), s->audio);
    // The sound file's own kinds (PCM, IMA-ADPCM) record at the rate given.
    const auto *g = mw_cmd_ptr<const rec_audio_set_t>(arg);
    if (rc == 0 && (g->type == 0 || g->type == 0x60))
      s->audio->sample_rate = g->sample_rate;
    return rc;
  }
  case MW_REC_SET_AUDIO_BYTE:
    // The wait takes the lock and setting the same flag gives it back, so every path after a
    // successful wait has to set it.
    if (recorder_wait_flags(REC_LOCK_PREPROC, REC_LOCK_LONG_MS) < 0)
      return -1;
    s->audio->byte_39 = uint8_t(arg);
    (void)recorder_set_flags(REC_LOCK_PREPROC);
    return -1;
  case MW_REC_SET_SOUND_LIMIT:
    if (recorder_wait_flags(REC_LOCK_PREPROC, REC_LOCK_LONG_MS) < 0)
      return -1;
    // The unsigned cast comes first, so a negative argument also ends at 3750. The cap keeps the
    // limit in KB (3840000), and even in bytes, within 32 bits.
    s->limit = uint32_t(arg) > 3750 ? 3750 : uint32_t(arg);
    (void)recorder_set_flags(REC_LOCK_PREPROC);
    return -1;
  default: return -1;
  }
}

int32_t idx(const rec_sound_inst_t *s) { return s->head.index; }

// The audio encoder's set-up record of the recording.
void fill_setup(const rec_sound_inst_t *s, uint8_t *rec)
{
  // Fills the whole record first; the bytes set below override it, so they have to come after.
  rec_audio_setup_record(s->audio, s->obj, rec);
  // The encoder tells the mux queue of its frames about once a second.
  rec[11] = 1;
  // The number of frames between two notifications: 48000 / 1024 gives 46.
  put_le32(rec + 12, s->audio->sample_rate / 1024);
  // No video encoder arms the receiver at its start: the input does.
  put_le32(rec + 16, 1);
}

// Moves from idle to recording. The event bits are cleared before the mux is armed, so that a bit
// left by an earlier recording cannot end a later wait early. Until the mux is armed, a failure
// gives everything back and returns -1; from then on problems are only printed, and to_idle does
// the clean-up.
int to_record(rec_sound_inst_t *s)
{
  if (request(MW_RES_RECORD) != 0)
    printk("REC_state: Can't get resource to audio record\n");
  (void)rec_module_clr_flag(&sound, idx(s), SND_EV_FILE_STARTED | SND_EV_FILE_CLOSED);
  rec_sound_req_t q{};
  q.type = s->audio->type;
  q.frame_size = aenc_get_frame_size(s->audio->type);
  q.sample_rate = s->audio->sample_rate;
  q.mux_q = mmgr_queue_id;
  s->enough_space = uint8_t(rec_check_sound_space(s->format, s->stream));
  // Without room the set-up is not even tried, so there is no bit-stream object to delete on this
  // path.
  if (!s->enough_space || rec_setup_sound_recorder(0, &q) != 0) {
    if (!s->enough_space)
      printk("REC_state: no room for the sound file\n");
    (void)release(MW_RES_RECORD);
    return -1;
  }
  s->obj = q.obj;
  uint8_t setup[REC_AUDIO_SETUP_BYTES];
  fill_setup(s, setup);
  audio_encode_hook();
  // The encoder is set up before a mux context is taken. Both read the same set-up record, from
  // which the mux gets the type, the rate, the channels and the object. The record lives on this
  // stack, and mmgr_sound_init copies what it needs during the call.
  if (setup_audio_encode(setup) != 0 ||
      mmgr_sound_init(setup, s->format, s->stream, s, s->limit * 1024u) != 0) {
    printk("REC_state: the sound recording was not set up\n");
    (void)iavobj_delete(s->obj);
    // Zero means that the instance has no object. The mux clears the field the same way when it
    // deletes the object at the end of the stream.
    s->obj = 0;
    (void)release(MW_RES_RECORD);
    return -1;
  }
  // The encoder takes its start once its set-up has run.
  if (audio_encode_chksta_rdy() != 0)
    printk("REC_state: the audio encoder is not ready, going on\n");
  (void)mw_mmgr_post(SND_MUX_ARM, uint32_t(idx(s)));
  // The arm message is posted before this start because the mux ignores frame notifications while
  // its context is idle. The encoding mark is set only when the start succeeds, and to_idle stops
  // the encoder only if it is set.
  if (rec_start_sound_recorder(&q, rec_stm_get_queue(), s->enough_space) == 0)
    s->encoding = 1;
  // The mux sets this bit as it begins to open the file at the first frames, and also when it
  // backs out because its gate is held. It therefore ends the wait but does not prove that a file
  // is open.
  if (rec_module_wait_flag(&sound, idx(s), SND_EV_FILE_STARTED) != 0)
    printk("REC_state: the sound file was not started, going on\n");
  return 0;
}

// Moves from recording to idle. The order matters: the encoder stops first, so that its end marker
// reaches the object, then the mux is prompted to write up to that marker and close the file, and
// only then are the object, the encoder hook and the resource given up.
int to_idle(rec_sound_inst_t *s)
{
  printk("recsoundfctl_vorecord_to_idle 1");
  printk("recsoundfctl_vorecord_to_idle 2");
  if (s->encoding) {
    (void)rec_stop_sound_recorder(s->enough_space);
    s->encoding = 0;
  }
  // The frames up to the encoder's end marker, so that the mux sees it.
  (void)mw_mmgr_post(SND_MUX_FRAMES, 0);
  printk("recsoundfctl_vorecord_to_idle 3");
  // The mux sets this bit after it has released the stream and the format, and the object too if
  // it saw the end of the stream. The object must not be deleted before this wait, as the mux may
  // still be reading frames from it.
  if (rec_module_wait_flag(&sound, idx(s), SND_EV_FILE_CLOSED) != 0)
    printk("REC_state: the sound file did not close in time, going on");
  printk("recsoundfctl_vorecord_to_idle 4");
  if (s->obj) {
    // The mux did not take the end of the stream: the object goes here.
    (void)iavobj_delete(s->obj);
    s->obj = 0;
  }
  (void)audio_encode_exit();
  printk("recsoundfctl_vorecord_to_idle 5");
  // The mux gates free again: every file of the recorder is closed.
  constexpr uint32_t GATES = MMGR_GATE_PRI | MMGR_GATE_SEC | MMGR_GATE_PIV;
  // Used only as a barrier: the gates are taken and given straight back. After a failed wait they
  // are not set, since they were not obtained here.
  if (recorder_wait_flags(GATES, REC_LOCK_LONG_MS) == 0)
    (void)recorder_set_flags(GATES);
  else
    printk("REC_state: the mux gates were not free, going on");
  printk("recsoundfctl_vorecord_to_idle byebye");
  (void)release(MW_RES_RECORD);
  // Timeouts above do not fail the move, so recsoundfctl always records the idle state after it.
  return 0;
}

}  // namespace

// The cast relies on head being the first member of rec_sound_inst_t.
rec_sound_inst_t *rec_sound_get(int32_t instance)
{
  return reinterpret_cast<rec_sound_inst_t *>(rec_module_inst(&sound, instance));
}

// The sound mux calls this to report the file's start and close, for which to_record and to_idle
// wait.
int rec_sound_set_flag(int32_t instance, uint32_t bits)
{
  return rec_module_set_flag(&sound, instance, bits);
}

// Only idle to record and record to idle are carried out. Any other pair gives -1 and leaves the
// state alone, so an end-of-audio message that arrives after the recording has stopped does not
// stop it twice.
int recsoundfctl(rec_sound_inst_t *s, uint32_t target, uint32_t flags)
{
  int res = -1;
  if (s->head.state == SND_ST_IDLE && target == SND_ST_RECORD)
    res = to_record(s);
  else if (s->head.state == SND_ST_RECORD && target == SND_ST_IDLE)
    res = to_idle(s);
  if (res == 0) {
    // Changed only after the move has succeeded, so a failed start leaves the recorder idle and
    // posts no event.
    s->head.state = uint8_t(target);
    if (!(flags & REC_TF_SILENT))
      post(target);
  }
  // Set after a failed or refused move as well; otherwise a caller waiting for the transition
  // would be left waiting. The bit says that the attempt is over, not that it succeeded.
  if (flags & REC_TF_WAIT)
    (void)rec_module_set_flag(&sound, idx(s), REC_EV_TRANSIT_DONE);
  return res;
}

int recsound_msg_handler(uint32_t code, uint32_t param, int32_t instance)
{
  rec_sound_inst_t *s = rec_sound_get(instance);
  if (s == nullptr)
    return -1;
  switch (code) {
  case REC_STM_TRANSIT:
    // The token is held around the move so that transitions do not overlap. The low 16 bits of
    // param are the target and bits 16 to 23 the flags: 0x10009 asks for state 9 with flag
    // 0x10000.
    if (rec_module_wait_flag(&sound, instance, REC_EV_TOKEN) != 0)
      printk("recsound_msg_handler: the state machine's token was not free, going on\n");
    (void)recsoundfctl(s, param & 0xffffu, param & 0xff0000u);
    (void)rec_module_set_flag(&sound, instance, REC_EV_TOKEN);
    return 0;
  case SND_MSG_WRITE_ERROR: post(SND_EVT_WRITE_ERROR); return 0;
  case SND_MSG_FILE_FULL:
    // The application gets this event in place of the idle one, as the move that follows is
    // silent. The mux sends the message but keeps its context, so to_idle can still have the file
    // finished and closed.
    post(SND_EVT_FILE_FULL);
    (void)recsoundfctl(s, SND_ST_IDLE, REC_TF_SILENT);
    return 0;
  case SND_MSG_NO_SPACE:
    // A recorder parked by the webcam mode does not report missing space.
    if (s->head.state != SND_ST_PARKED)
      post(SND_EVT_NO_SPACE);
    return 0;
  case SND_MSG_AUDIO_END:
    post(SND_EVT_AUDIO_END);
    (void)recsoundfctl(s, SND_ST_IDLE, REC_TF_SILENT);
    return 0;
  default: return -1;
  }
}

namespace {

int sound_create(int32_t owner) { return rec_module_create(&sound, owner); }
int sound_release(int32_t i) { return rec_module_release(&sound, i); }
// Generic set and get are refused here; settings arrive as commands through sound_func.
int sound_set(int32_t, uint32_t, int32_t) { return -1; }
int sound_get(int32_t, uint32_t, int32_t *) { return -1; }
int sound_mux(uint32_t c, uint32_t p, mmgr_entry *e) { return mmgr_sound_handler(c, p, e); }
int sound_state(uint32_t c, uint32_t p, int32_t i) { return recsound_msg_handler(c, p, i); }
int sound_wait(int32_t i, uint32_t bits) { return rec_module_wait_flag(&sound, i, bits); }
int sound_setflag(int32_t i, uint32_t bits) { return rec_module_set_flag(&sound, i, bits); }

}  // namespace

// Filled by position, so the order has to follow the members of mw_rec_ops_t.
const mw_rec_ops_t rec_sound_ops = {sound_init, sound_create, sound_release, sound_set,     sound_get,
                                    sound_mux,  sound_state,  sound_wait,    sound_setflag, sound_func};
