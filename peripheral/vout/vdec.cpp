// The video decoder's queries through its registry entry; an empty slot
// answers as no decoder (lock 0x80: the input cannot be detected).
#include "peripheral/vout/vout_dev.h"
#include "peripheral/vout/vout_reg.h"

// The input standard the decoder detects now: its format byte, or -1 when
// nothing is detected, the decoder is not configured yet or there is none.
int vdec_op_get_mode(void)
{
  uint32_t format = 0xff;
  if (vdec_op_detect_signal(&format) != 0 || format >= 0xff)
    return -1;
  return int(format);
}
int vdec_op_get_lock(void)
{
  const vdec_dev_t *d = vdec_get_device();
  return d->get_lock ? d->get_lock() : 0x80;
}
int vdec_op_get_aux(void)
{
  const vdec_dev_t *d = vdec_get_device();
  return d->aux ? d->aux() : -1;
}
int vdec_op_config(uint32_t mode, uint32_t param)
{
  const vdec_dev_t *d = vdec_get_device();
  return d->config ? d->config(mode, param) : -1;
}
int vdec_op_get_info(uint8_t *buf)
{
  const vdec_dev_t *d = vdec_get_device();
  if (!d->get_info)
    return -1;
  (void)d->get_info(buf);
  return 0;
}
