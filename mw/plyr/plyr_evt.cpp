// The player manager's event bits raised by the audio tasks.
#include "mw/plyr/plyr_evt.h"

#include "audio/audio_play.h"
#include "platform/kernel/itron.h"

namespace {

// Wraps one kernel event flag, created on the first init and kept on later ones. Until it exists,
// setting and clearing do nothing and the waits return 0 at once.
ID evt_flag;

void set_bits(uint32_t bits)
{
  // The kernel needs the iset_flg form outside task context.
  if (evt_flag > 0)
    (void)(sns_ctx() ? iset_flg(evt_flag, FLGPTN(bits)) : set_flg(evt_flag, FLGPTN(bits)));
}

void from_audio(uint32_t bits) { set_bits(bits); }

}  // namespace

int plyr_evt_init(void)
{
  if (evt_flag <= 0) {
    T_CFLG f = {TA_TFIFO | TA_WMUL, 0};
    ER_ID id = acre_flg(&f);
    if (id <= 0)
      return -1;
    evt_flag = id;
  }
  audio_set_plyr_evt_fn(from_audio);
  return 0;
}

void plyr_set_evt_0x10(void) { set_bits(PLYR_EVT_AUDIO_SYNC); }
void plyr_set_evt_0x100(void) { set_bits(PLYR_EVT_AUDIO_ONLY); }
void plyr_set_evt_0x200(void) { set_bits(PLYR_EVT_AUDIO_STOP); }

uint32_t plyr_evt_wait(uint32_t bits, int32_t ms)
{
  FLGPTN got = 0;
  // Any one bit ends the wait, and only the bits seen are cleared: waiting for 0x310 with 0x110
  // set clears 0x110 and leaves 0x200.
  if (evt_flag <= 0 || twai_flg(evt_flag, FLGPTN(bits), TWF_ORW, &got, TMO(ms)) != E_OK)
    return 0;
  (void)clr_flg(evt_flag, ~(got & FLGPTN(bits)));
  return uint32_t(got & bits);
}

int plyr_wait_evt(uint32_t bits)
{
  FLGPTN got = 0;
  // Waits without a time limit until all bits are set together.
  if (evt_flag <= 0 || wai_flg(evt_flag, FLGPTN(bits), TWF_ANDW, &got) != E_OK)
    return 0;
  (void)clr_flg(evt_flag, ~FLGPTN(bits));
  return 0;
}

int plyr_clr_wait_evt(uint32_t bits)
{
  plyr_evt_clear(bits);
  return plyr_wait_evt(bits);
}

int plyr_set_evt(uint32_t bits)
{
  set_bits(bits);
  return 0;
}

void plyr_evt_clear(uint32_t bits)
{
  if (evt_flag > 0)
    (void)clr_flg(evt_flag, ~FLGPTN(bits));
}
