// JPEG quantisation tables from a quality factor, the callback list, the
// transfer-speed arithmetic and the trivial service entries.
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// ITU-T T.81 Annex K tables K.1 (luminance) and K.2 (chrominance) in
// zig-zag order.
constexpr uint8_t JPEG_BASE[128] = {
    16, 11,  12, 14, 12, 10, 16,  14,  13,  14, 18, 17,  16,  19,  24,  40,  26, 24,  22,  22, 24, 49,
    35, 37,  29, 40, 58, 51, 61,  60,  57,  51, 56, 55,  64,  72,  92,  78,  64, 68,  87,  69, 55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99, 17, 18,
    18, 24,  21, 24, 47, 26, 26,  47,  99,  66, 56, 66,  99,  99,  99,  99,  99, 99,  99,  99, 99, 99,
    99, 99,  99, 99, 99, 99, 99,  99,  99,  99, 99, 99,  99,  99,  99,  99,  99, 99,  99,  99, 99, 99,
    99, 99,  99, 99, 99, 99, 99,  99,  99,  99, 99, 99,  99,  99,  99,  99,  99, 99};

constexpr int CB_SLOTS = 4;
mw_cb_rec_t *cb_list[CB_SLOTS];

}  // namespace

void mw_jpeg_make_qtable(uint8_t *dst, int quality)
{
  int scale = quality <= 0 ? 5000 : quality >= 100 ? 0 : quality >= 50 ? 200 - 2 * quality : 5000 / quality;
  for (int i = 0; i < 128; i++) {
    int v = (scale * JPEG_BASE[i] + 50) / 100;
    dst[i] = uint8_t(v <= 0 ? 1 : v > 255 ? 255 : v);
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(dst) & ~uintptr_t(31);
  clean_d_cache_region(reinterpret_cast<void *>(start), 160);
}

int mw_cb_list_add(mw_cb_rec_t *rec)
{
  for (mw_cb_rec_t *&e : cb_list)
    if (e == nullptr) {
      e = rec;
      return 0;
    }
  return -1;
}

int mw_cb_list_remove(mw_cb_rec_t *rec)
{
  for (mw_cb_rec_t *&e : cb_list)
    if (e == rec)
      e = nullptr;
  return 0;
}

int mw_cb_list_call(int kind)
{
  if (kind != 1 && kind != 2)
    return -1;
  for (mw_cb_rec_t *e : cb_list) {
    if (e == nullptr)
      continue;
    if (kind == 1 && e->arg1 && e->fn1)
      e->fn1(reinterpret_cast<void *>(e->fn1), e->arg1);
    if (kind == 2 && e->arg2 && e->fn2)
      e->fn2(reinterpret_cast<void *>(e->fn2), e->arg2);
  }
  return 0;
}

uint32_t mw_speed_bps(uint32_t bytes, uint32_t ms)
{
  uint64_t v = uint64_t(bytes) * 1000u / (ms ? ms : 1u);
  return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

int mw_time_ms(uint32_t *ms)
{
  SYSTIM t{};
  if (get_tim(&t) != E_OK)
    return -1;
  *ms = t.ltime;
  return 0;
}

int mw_nop(void) { return 0; }

int mw_unsupported(void) { return -1; }

// The update from a package file (the storage services' firmware update),
// which takes 8-bit paths: the UTF-16 path is narrowed (a package path is
// ASCII; anything else is refused) and the task's path form set for the
// update's duration.
static int run_update(const uint16_t *path, uint32_t flags)
{
  char narrow[256];
  size_t n = 0;
  for (; path[n]; n++) {
    if (n + 1 >= sizeof narrow || path[n] > 0x7e || path[n] < 0x20) {
      printk("mw_firmware_update: the package path is not a short ASCII path");
      return -1;
    }
    narrow[n] = char(path[n]);
  }
  narrow[n] = 0;
  int mode = ff_get_code_mode();
  (void)ff_set_code_mode(FF_CODE_8BIT);
  int rc = fwupdate_from_file(narrow, flags, nullptr, nullptr);
  (void)ff_set_code_mode(mode);
  return rc;
}

int mw_firmware_update(uint32_t mode, const uint16_t *path)
{
  uint32_t flags = mode == 0x40000u ? 0 : 0xcu;
  ff_stat_t st{};
  int rc = path ? ff_fstat(path, &st) : -1;
  if (rc == 0)
    rc = run_update(path, flags);
  if (rc == 0)
    (void)mw_call_event_cb(MW_EVENT_ASYNC_DONE);
  else if (rc < 0)
    (void)mw_call_event_cb(MW_EVENT_ASYNC_FAIL);
  else
    printk("mw_firmware_update: non handdle state!!(rval=%d)", rc);
  return rc;
}
