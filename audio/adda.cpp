// Codec operation layer: the codec lock and one operation per board-codec
// function.
#include "audio/adda.h"

#include "audio/i2s.h"
#include "chip/aic31.h"
#include "comsvc/print/printk.h"
#include "peripheral/aic31.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

// Audio pin and clock enables in the block at 0x7000e000.
constexpr uint32_t AUDIO_PIN_REG = 0x7000e018u;
constexpr uint32_t AUDIO_PIN_BITS = 0x3de000u;

constexpr FLGPTN LOCK_BIT = 1;

ID lock_id;

// Takes the codec lock. A time-out is printed and the wait goes on: the
// codec is never touched by two callers at once. In a handler (the clock
// object's codec poll) the lock is only polled. Before the lock exists
// (early start-up, one caller) nothing is taken. True when taken.
bool take()
{
  if (lock_id <= 0)
    return false;
  FLGPTN got = 0;
  if (sns_ctx())
    return pol_flg(lock_id, LOCK_BIT, TWF_ANDW, &got) == E_OK;
  for (;;) {
    ER er = twai_flg(lock_id, LOCK_BIT, TWF_ANDW, &got, ADDA_LOCK_TMO_MS);
    if (er == E_OK)
      return true;
    if (er != E_TMOUT) {
      printk("ERR: adda lock %d", int(er));
      return false;
    }
    printk("Wait aud adda Flag TimeOut");
  }
}

void give()
{
  ER er = sns_ctx() ? iset_flg(lock_id, LOCK_BIT) : set_flg(lock_id, LOCK_BIT);
  if (er != E_OK)
    printk("Set aud adda Flag Fail");
}

// The lock around one board-codec call.
class adda_guard {
public:
  adda_guard() : taken_(take()) {}
  ~adda_guard()
  {
    if (taken_)
      give();
  }
  adda_guard(const adda_guard &) = delete;
  adda_guard &operator=(const adda_guard &) = delete;

private:
  bool taken_;
};

constexpr uint32_t codec_rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

}  // namespace

extern "C" {

int adda_lock_create(void)
{
  T_CFLG cf = {TA_WMUL | TA_CLR, LOCK_BIT};
  ER_ID id = acre_flg(&cf);
  if (id <= 0) {
    printk("ERR: adda_lock_create %d", int(id));
    return -1;
  }
  lock_id = id;
  return 0;
}

int adda_lock(void)
{
  FLGPTN got = 0;
  if (twai_flg(lock_id, LOCK_BIT, TWF_ANDW, &got, ADDA_LOCK_TMO_MS) != E_OK) {
    printk("Wait aud adda Flag TimeOut");
    return -1;
  }
  return 0;
}

int adda_unlock(void)
{
  if (set_flg(lock_id, LOCK_BIT) != E_OK) {
    printk("Set aud adda Flag Fail");
    return -1;
  }
  return 0;
}

void adda_init(void)
{
  adda_guard g;
  writel(AUDIO_PIN_REG, readl(AUDIO_PIN_REG) | AUDIO_PIN_BITS);
  i2s_clk_gate_on();
  aic31_use_rate(i2s_cfg.hw_rate);
  aic31_init();
}

int adda_reg_read(adda_reg_rd_t *req)
{
  if (!req || !req->value)
    return -1;
  adda_guard g;
  return aic31_read_reg(uint8_t(req->reg), req->value);
}

int adda_reg_write(adda_reg_wr_t *req)
{
  if (!req || !req->value)
    return -1;
  adda_guard g;
  return aic31_write_reg(uint8_t(req->reg), uint8_t(*req->value));
}

int adda_reg_read_raw(uint16_t reg, uint16_t *value)
{
  adda_guard g;
  return aic31_read_reg(uint8_t(reg), value);
}

int adda_reg_write_raw(uint16_t reg, uint32_t value)
{
  adda_guard g;
  return aic31_write_reg(uint8_t(reg), uint8_t(value));
}

uint32_t adda_check_rate(uint32_t rate, uint8_t *resample)
{
  adda_guard g;
  if (resample)
    *resample = 0;
  for (uint32_t r : codec_rates) {
    if (r == rate)
      return rate;
  }
  return 48000;
}

void adda_set_rate(void)
{
  adda_guard g;
  aic31_use_rate(i2s_cfg.hw_rate);
  aic31_set_sample_rate();
}

void adda_set_dac_volume(uint32_t volume)
{
  adda_guard g;
  aic31_set_dac_volume(volume);
}

void adda_start(void)
{
  adda_guard g;
  aic31_start();
}

void adda_dac_off(void)
{
  adda_guard g;
  aic31_dac_off();
}

void adda_dac_on(void)
{
  adda_guard g;
  aic31_dac_on();
}

void adda_bypass_on(void)
{
  adda_guard g;
  tlv320aic31_set_bypass(1);
}

void adda_bypass_off(void)
{
  adda_guard g;
  tlv320aic31_set_bypass(0);
}

void adda_set_output_path(uint32_t flags)
{
  adda_guard g;
  aic31_set_outputs(flags);
}

void adda_reserved_mode(uint32_t mode)
{
  adda_guard g;
  aic31_reserved_mode(mode);
}

void adda_reserved_vol(uint32_t value)
{
  adda_guard g;
  aic31_reserved_vol(value);
}

void adda_get_rate_setting(uint32_t rate, uint8_t out[2])
{
  adda_guard g;
  if (!out)
    return;
  out[0] = 0xff;
  out[1] = 0xff;
  aic31_rate_code(rate, out);
}

uint8_t adda_get_rate_code(uint32_t rate)
{
  adda_guard g;
  uint8_t out[2] = {0xff, 0xff};
  aic31_rate_code(rate, out);
  return out[0];
}

int adda_poll_status(void)
{
  adda_guard g;
  return 0;
}

// Operations this codec has nothing to do for: the lock protocol alone.
#define ADDA_EMPTY(name) \
  void name(void) { adda_guard g; }
ADDA_EMPTY(adda_poll_ack)
ADDA_EMPTY(adda_extaud_setup)
ADDA_EMPTY(adda_input_hook)
ADDA_EMPTY(adda_read_status)
ADDA_EMPTY(adda_final_setup)
ADDA_EMPTY(adda_sync)
ADDA_EMPTY(adda_reserved_a_on)
ADDA_EMPTY(adda_reserved_a_off)
ADDA_EMPTY(adda_reserved_b_on)
ADDA_EMPTY(adda_reserved_b_off)
ADDA_EMPTY(adda_reserved_c_on)
ADDA_EMPTY(adda_reserved_c_off)
ADDA_EMPTY(adda_reserved_d_on)
ADDA_EMPTY(adda_reserved_d_off)
ADDA_EMPTY(adda_reserved_e)
#undef ADDA_EMPTY

void adda_reserved_f(void) {}

}  // extern "C"
