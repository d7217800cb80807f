// Card files of the application.
#include "app/app_card_files.h"

#include <string.h>

#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/mw_dmf.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int SEEK_SET_ORIGIN = 0, SEEK_END_ORIGIN = 2;
constexpr uint32_t ATTR_READ_ONLY = 0x1, ATTR_HIDDEN = 0x2;
constexpr int32_t PLAYER_MIN_FREE_KB = 3072;

// Widens an 8-bit path to the 16-bit string the ff calls take. The cast through uint8_t keeps a
// byte such as 0x80 at 0x0080 where a signed char would give 0xff80. Text past 127 characters is
// cut, leaving room for the terminator.
struct wide_path {
  uint16_t w[128];
  explicit wide_path(const char *s)
  {
    size_t i = 0;
    for (; s[i] && i < 127; i++)
      w[i] = uint8_t(s[i]);
    w[i] = 0;
  }
};

// Closes its file on every way out of the scope, so the early error returns of app_copy_file need
// no cleanup. It may hold the null of a failed open.
struct closer {
  ff_file_t *f;
  ~closer()
  {
    if (f)
      (void)ff_fclose(f);
  }
};

const uint16_t MODE_R[] = {'r', 0}, MODE_W[] = {'w', 0};

}  // namespace

void app_param_record(uint8_t out[APP_PARAM_FILE_SIZE])
{
  memset(out, 0, APP_PARAM_FILE_SIZE);
  static constexpr uint8_t HEAD[] = {0x0e, 0x01, 0x52, 0x50, 0xf2, 0x01};
  static constexpr uint8_t TAIL[] = {0x50, 0x0e, 0x05, 0x53};
  memcpy(out, HEAD, sizeof HEAD);
  // The low six bits of the mode go into bits 1 to 6, so mode 5 is stored as 0x0a and bit 0 stays
  // 0.
  out[6] = uint8_t((app_pref_get32(PREF_MODE) & 0x3fu) << 1);
  out[7] = app_pref_get8(PREF_TIME_ZONE);
  out[8] = uint8_t(app_pref_get32(PREF_SHOCK_Y));
  out[9] = uint8_t(app_pref_get32(PREF_SHOCK_Z));
  out[10] = uint8_t(app_pref_get32(PREF_SHOCK_X));
  // The tail fills bytes 124 to 127; bytes 11 to 123 keep the zeros of the memset.
  memcpy(out + APP_PARAM_FILE_SIZE - sizeof TAIL, TAIL, sizeof TAIL);
}

int app_write_param_file(void)
{
  wide_path p("D:\\setup.cfg");
  ff_file_t *f = ff_fopen(p.w, MODE_W);
  if (!f)
    return -1;
  uint8_t rec[APP_PARAM_FILE_SIZE];
  app_param_record(rec);
  // A short write is not turned into -1: the file is still closed and hidden, and the caller gets
  // the smaller count to compare with APP_PARAM_FILE_SIZE.
  int n = int(ff_fwrite(rec, 1, sizeof rec, f));
  (void)ff_fclose(f);
  (void)ff_set_file_mode(p.w, ATTR_HIDDEN);
  printk(">>>>> Created param file! %d", n);
  return n;
}

int app_copy_file(const char *src, const char *dst, uint8_t *buf)
{
  wide_path s(src), d(dst);
  closer in{ff_fopen(s.w, MODE_R)};
  if (!in.f) {
    printk("app_copy_file: Open src file failed! %s", src);
    return -3;
  }
  (void)ff_fseek(in.f, 0, SEEK_END_ORIGIN);
  int64_t size = ff_ftell(in.f);
  (void)ff_fseek(in.f, 0, SEEK_SET_ORIGIN);
  closer out{ff_fopen(d.w, MODE_W)};
  if (!out.f) {
    printk("app_copy_file: Create dst file failed! %s", dst);
    return -4;
  }
  int last = 0;
  // One pass more than the whole blocks, for the remainder: 300000 bytes give 2 + 1 passes, of
  // 131072, 131072 and 37856 bytes, and 37856 is returned. With an exact multiple the extra pass
  // reads nothing and breaks, so the last full block's count stands. A negative size counts as 0.
  for (int64_t i = 0; i < (size < 0 ? 0 : size) / APP_COPY_BUF_SIZE + 1; i++) {
    uint32_t got = ff_fread(buf, 1, APP_COPY_BUF_SIZE, in.f);
    if (got == 0)
      break;
    uint32_t put = ff_fwrite(buf, 1, got, out.f);
    // Every write must take all that was read: a short one is a full card.
    if (put != got) {
      printk("app_copy_file: I/O error");
      return -5;
    }
    last = int(put);
  }
  return last;
}

int app_copy_player(void)
{
  if (sys_status.storage != APP_STORAGE_D || app_free_space() < PLAYER_MIN_FREE_KB)
    return -1;
  VP buf = nullptr;
  // One buffer serves all four copies and goes back to the pool only after the last.
  if (pget_mpl(HEAP_MPL_ID, APP_COPY_BUF_SIZE, &buf) != E_OK || !buf) {
    printk("app_copy_file: out of memory!");
    return -1;
  }
  wide_path dir("D:\\ZmPlayer");
  (void)ff_mkdir(dir.w);
  static constexpr const char *FILES[4][2] = {{"Z:\\ZmPlayer.exe", "D:\\ZmPlayer\\ZmPlayer.exe"},
                                              {"Z:\\msvcr71.dll", "D:\\ZmPlayer\\msvcr71.dll"},
                                              {"Z:\\msvcp71.dll", "D:\\ZmPlayer\\msvcp71.dll"},
                                              {"Z:\\mfc71u.dll", "D:\\ZmPlayer\\mfc71u.dll"}};
  for (const auto &f : FILES)
    (void)app_copy_file(f[0], f[1], static_cast<uint8_t *>(buf));
  (void)rel_mpl(HEAP_MPL_ID, buf);
  return 0;
}

void app_check_debug_flag(void)
{
  wide_path p("D:\\zk42bdbgenable");
  ff_stat_t st = {};
  // Only the file's presence matters; its contents are never read.
  if (ff_fstat(p.w, &st) == 0)
    printk_rtos_msg_on();
}

int app_protect_file(const char *path, int on)
{
  wide_path p(path);
  ff_stat_t st = {};
  (void)ff_fstat(p.w, &st);
  uint32_t mode = st.attr;
  printk(">>>>> app_set_file_protect  get mode is:0x%X\tfilename:%s", unsigned(mode), path);
  // Only the read-only bit changes, so a hidden file (0x2) becomes 0x3 when protected and 0x2
  // again when released.
  mode = on ? (mode | ATTR_READ_ONLY) : (mode & ~ATTR_READ_ONLY);
  int r = ff_set_file_mode(p.w, mode);
  printk(">>>>> app_set_file_protect  set mode:0x%X\tfilename:%s", unsigned(mode), path);
  if (r == -1)
    printk("chmod failed (%d)", r);
  else
    printk("chmod passed");
  return r;
}

int app_set_file_protect(int which, int on)
{
  int32_t root = app_rec_root();
  uint16_t name[64] = {};
  // The lookup starts at the newest recording and then steps at most once, back for 0 or forward
  // for values other than 0 and 1. A failure here skips the step, and its code is what the caller
  // gets.
  int r = VXP_dmf_get_last_file(root, name, 64);
  if (r >= 0 && which == 0)
    r = VXP_dmf_get_prev_file(root, name, 64);
  else if (r >= 0 && which != 1)
    r = VXP_dmf_get_next_file(root, name, 64);
  if (r < 0) {
    printk("Get file failed! type:%d  rval:%d", which, r);
    return r;
  }
  char path[64];
  size_t i = 0;
  for (; name[i] && i + 1 < sizeof path; i++)
    path[i] = char(name[i]);
  path[i] = 0;
  r = app_protect_file(path, on);
  printk("Set file protect! %s %d", path, on);
  return r;
}

void app_split_protect_tick(int why)
{
  // Calls for any reason but a tick must not protect a file; the first tick does the work and then
  // unsubscribes.
  if (why != APP_TIMER_TICK)
    return;
  (void)app_set_file_protect(0, 1);
  (void)app_timer_unsubscribe(APP_GROUP_5S, app_split_protect_tick);
}
