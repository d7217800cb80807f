#include "img_fakes.h"

#include <string.h>

#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img.h"
#include "mw/mw_monitor.h"
#include "mw/rec/rec.h"
#include "peripheral/vout/vout_dev.h"

namespace imgtest {

std::vector<sent> log;
vdec_state vdec;

namespace {

int32_t mon_id;

int mon_set(uint32_t param, uint32_t value)
{
  log.push_back({'M', MW_MON_SET, mon_id, int32_t(param), int32_t(value)});
  return 0;
}

int mon_cmd(mw_cmd_t cmd, int32_t arg)
{
  log.push_back({'M', cmd, mon_id, arg});
  return 0;
}

int rec_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == MW_REC_SET_SLOW_SHUTTER && p1 != 0) {
    // The two words behind the pointer, which is gone after the call.
    const auto *w = reinterpret_cast<const uint32_t *>(uintptr_t(p1));
    log.push_back({'R', cmd, int32_t(w[0]), int32_t(w[1])});
    return 0;
  }
  log.push_back({'R', cmd, p1, p2});
  return 0;
}

int sensor_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  log.push_back({'S', cmd, p1, p2});
  return int(cmd & 0xfffu);
}

const mw_monitor_ops_t fake_mon = {nullptr, mon_set, nullptr, nullptr, nullptr, mon_cmd};
const mw_rec_mgr_ops_t fake_rec = {nullptr, {}, rec_func};
const mw_ops7_t fake_sensor = {nullptr, {}, sensor_func, nullptr};

}  // namespace

void install_fakes(int32_t mon)
{
  mon_id = mon;
  mw_ctx.monitor[mon] = &fake_mon;
  mw_ctx.rec_mgr = &fake_rec;
  mw_ctx.sensor_img = &fake_sensor;
  log.clear();
  vdec = vdec_state{};
}

}  // namespace imgtest

// The video decoder: the test's own, in place of the board's (which answers
// as unregistered); every one of its queries is defined here so that the
// board's is not linked.
int vdec_op_config(uint32_t mode, uint32_t param)
{
  imgtest::log.push_back({'D', 0, int32_t(mode), int32_t(param)});
  return imgtest::vdec.rc;
}

int vdec_op_get_info(uint8_t *table)
{
  memset(table, 0, IMG_YUV_MODE_TABLE_SIZE);
  if (imgtest::vdec.fill)
    imgtest::vdec.fill(table);
  return 0;
}

int vdec_op_get_mode(void) { return -1; }
int vdec_op_get_lock(void) { return 0x80; }
int vdec_op_get_aux(void) { return -1; }
