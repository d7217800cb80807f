// The video-input raw dumps of the sensor image commands: a video-input
// set-up at the first (video readout) or second (full readout) size of the
// video-input size record, one raw capture, its picture written to a card
// file named by the media file management with the extension "raw".
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/img/img_pipe.h"
#include "mw/img/img_raw_dump.h"
#include "mw/mw_dmf.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t NAME_CHARS = 64;
constexpr int CAPTURE_TRIES = 5;
const uint16_t EXT_RAW[4] = {'r', 'a', 'w', 0};

// The picture's rows, 2 x width bytes each, under the UTF-16 name.
int write_raw(const uint16_t *name, const img_raw_pic_t &pic)
{
  static const uint16_t MODE_W[2] = {'w', 0};
  ff_file_t *f = ff_fopen(name, MODE_W);
  if (f == nullptr) {
    printk("ERR: img_raw_vin_dump: cannot create the raw file");
    return 0;
  }
  uint32_t n = 2 * pic.width;
  bool ok = pic.pitch >= n;
  for (uint32_t y = 0; ok && y < pic.height; y++) {
    const uint8_t *row = reinterpret_cast<const uint8_t *>(uintptr_t(pic.addr)) + size_t(y) * pic.pitch;
    ok = ff_fwrite(row, 1, n, f) == n;
  }
  (void)ff_fclose(f);
  if (!ok)
    printk("ERR: img_raw_vin_dump: the raw file is short");
  return 0;
}

int dump(int second)
{
  img_vin_setup_t s{};
  s.kind = IMG_VIN_SETUP_SENSOR;
  s.width = 1280, s.height = 720, s.mode = second ? 1 : 2, s.rate = 60;
  img_vin_size_t vs{};
  (void)img_get_vin_size(&vs);
  s.width = vs.size[second ? 1 : 0][0];
  s.height = vs.size[second ? 1 : 0][1];
  printk("Width x Height = %d x %d", int(s.width), int(s.height));
  if (second)
    (void)img_rec_vin_setup(&s);
  uint16_t name[NAME_CHARS] = {};
  int made = dmf_create_file(0, int32_t(uintptr_t(EXT_RAW)), name, int32_t(NAME_CHARS), 0);
  if (!second)
    (void)img_rec_vin_setup(&s);
  img_raw_pic_t pic{};
  if (img_raw_take(second ? IMG_RAW_FULL : IMG_RAW_VIDEO, CAPTURE_TRIES, &pic) != 0)
    return -1;
  if (made < 0 || name[0] == 0)
    printk("ERR: img_raw_vin_dump: no file name (%d)", made);
  else
    (void)write_raw(name, pic);
  img_raw_leave();
  return 0;
}

}  // namespace

extern "C" {

int img_raw_vin_dump(int second)
{
  ID tid = 0;
  (void)get_tid(&tid);
  int was = ff_get_task_code_mode(int(tid));
  (void)ff_set_task_code_mode(int(tid), FF_CODE_UTF16);
  int rc = dump(second);
  (void)ff_set_task_code_mode(int(tid), was < 0 ? FF_CODE_8BIT : was);
  return rc;
}

}  // extern "C"
