// The video decoder's queries through its registry entry; an empty slot
// answers as no decoder (lock 0x80: the input cannot be detected).
#include "peripheral/vout/vout_dev.h"
#include "peripheral/vout/vout_reg.h"

int vdec_op_get_mode(void) { return -1; }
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
