// Temporary index files: two instances over the file API.
#include "mw/idxtemp/idx_temp.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int NAME_LEN = 64;
constexpr int MOVIE_NAME_LEN = 128;
constexpr uint32_t FILL_PIECE = 32768;

struct idx_inst {
  uint32_t index;
  ff_file_t *file;
  uint32_t used;
  uint16_t name[NAME_LEN];
};
static_assert(sizeof(idx_inst) == 140, "a temporary index instance is 140 bytes");

// Every member has its initialiser: the module is constant data, as each
// power-on finds it.
struct idx_module {
  uint32_t inited = 0;
  uint32_t count = 2;
  idx_inst *inst = nullptr;
  ID mutex = 0;
  uint32_t max_size = IDX_TEMP_MAX_SIZE;
};
idx_module mod;

// Created for update: the muxer reads back the sectors it completes.
const uint16_t MODE_W[] = {'w', '+', 0};
const uint16_t MODE_RP[] = {'r', '+', 0};

idx_inst *inst_of(ctx_index_t *h)
{
  if (h == nullptr) {
    printk("ctx_index_t is NULL");
    return nullptr;
  }
  return static_cast<idx_inst *>(h->inst);
}

int idx_init()
{
  if (mod.inited) {
    printk("VEXA temp index was inited before");
    return -1;
  }
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("VEXA temp index can't create mutex");
    return -1;
  }
  mod.mutex = m;
  void *block = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, mod.count * sizeof(idx_inst)) != 0) {
    printk("INDEX: allocate contex fail");
    return -1;
  }
  mod.inst = static_cast<idx_inst *>(block);
  memset(mod.inst, 0, mod.count * sizeof(idx_inst));
  mod.inited = 1;
  return 0;
}

int idx_set(ctx_index_t *h, uint32_t param, uint32_t value)
{
  if (h == nullptr || param != IDX_TEMP_PARAM_MAX_SIZE)
    return -1;
  mtx_guard g(mod.mutex);
  mod.max_size = value;
  return 0;
}

int idx_get(ctx_index_t *h, uint32_t param, uint32_t *value)
{
  if (h == nullptr) {
    printk("ctx_index_t is NULL");
    return -1;
  }
  if (value == nullptr || (param != 1 && param != 2)) {
    printk("idx_temp_get parameter error");
    return -1;
  }
  *value = param == 1 ? mod.max_size : mod.max_size / mod.count;
  return 0;
}

// Reserves the file's space with zeros in pieces of FILL_PIECE.
bool fill(ff_file_t *f, uint32_t length)
{
  void *zero = nullptr;
  uint32_t piece = length < FILL_PIECE ? length : FILL_PIECE;
  if (piece == 0)
    return true;
  if (mw_mpl_get(MW_POOL_HEAP, &zero, nullptr, piece) != 0)
    return false;
  memset(zero, 0, piece);
  bool ok = true;
  for (uint32_t done = 0; ok && done < length; done += piece) {
    uint32_t n = length - done < piece ? length - done : piece;
    ok = ff_fwrite(zero, 1, n, f) == n;
  }
  (void)mw_mpl_rel(MW_POOL_HEAP, zero);
  return ok;
}

int32_t idx_open(ctx_index_t *h, const uint16_t *path, int32_t size)
{
  if (h == nullptr) {
    printk("pls check ctx_index_t(if null) and offset(multiple  of 512)");
    return -1;
  }
  if (path == nullptr) {
    printk("No asign index temp file");
    return 0;
  }
  if (size <= 0 || !mod.inited)
    return 0;
  mtx_guard g(mod.mutex);
  idx_inst *s = nullptr;
  for (uint32_t i = 0; i < mod.count && !s; i++)
    if (!mod.inst[i].used)
      s = &mod.inst[i];
  if (s == nullptr) {
    printk("VEXA temp index has too many instances");
    return 0;
  }
  memset(s, 0, sizeof *s);
  s->index = uint32_t(s - mod.inst);
  if (idx_temp_name(s->name, path) != 0) {
    printk("No asign index temp file");
    return 0;
  }
  ff_stat_t st{};
  if (ff_fstat(s->name, &st) == 0) {
    // A leftover index of an interrupted recording: reopen it as it is.
    s->file = ff_fopen(s->name, MODE_RP);
    if (s->file == nullptr)
      return 0;
    s->used = 1;
    h->inst = s;
    return 0;
  }
  uint32_t length = (uint32_t(size) + 1023) & ~1023u;
  if (length > mod.max_size)
    length = mod.max_size;
  int32_t free_kb = VXP_system_cmd(MW_SYS_GET_FREE_SPACE, path[0], 0);
  if (free_kb <= 0)
    return 0;
  if (length / 1024 > uint32_t(free_kb))
    length = uint32_t(free_kb) * 1024;
  s->file = ff_fopen(s->name, MODE_W);
  if (s->file == nullptr) {
    printk("VEXA temp index can't open real file");
    return 0;
  }
  if (!fill(s->file, length)) {
    printk("VEXA temp index can't open real file");
    (void)ff_fclose(s->file);
    (void)ff_remove(s->name);
    s->file = nullptr;
    return 0;
  }
  s->used = 1;
  h->inst = s;
  return int32_t(length);
}

int idx_close(ctx_index_t *h)
{
  idx_inst *s = inst_of(h);
  if (s == nullptr)
    return -1;
  mtx_guard g(mod.mutex);
  int rc = ff_fclose(s->file);
  if (rc == 0)
    rc = ff_remove(s->name);
  memset(s, 0, sizeof *s);
  h->inst = nullptr;
  return rc;
}

int32_t idx_move(ctx_index_t *h, uint32_t offset, uint32_t n, void *buf, bool write)
{
  idx_inst *s = inst_of(h);
  if (s == nullptr || offset % 512 != 0) {
    printk("pls check ctx_index_t(if null) and offset(multiple  of 512)");
    return -1;
  }
  if (n == 0)
    return 0;
  if (ff_fseek(s->file, int32_t(offset), 0) != 0)
    return -1;
  uint32_t moved = write ? ff_fwrite(buf, 1, n, s->file) : ff_fread(buf, 1, n, s->file);
  return moved == n ? int32_t(n) : -1;
}

int32_t idx_read(ctx_index_t *h, uint32_t offset, uint32_t n, void *buf)
{
  return idx_move(h, offset, n, buf, false);
}

int32_t idx_write(ctx_index_t *h, uint32_t offset, uint32_t n, const void *buf)
{
  return idx_move(h, offset, n, const_cast<void *>(buf), true);
}

int idx_flush(ctx_index_t *h)
{
  idx_inst *s = inst_of(h);
  if (s == nullptr)
    return -1;
  (void)ff_fsync(s->file);
  return 0;
}

// The recovery check: the index file of the last movie of the active
// drive, when it still carries the recording mark, names the slot of the
// interrupted recording. An index without the mark is a leftover that a
// later open would take for a recording's, so it goes; the movie stays
// whatever state its index is in (a missing or unreadable index only means
// it cannot be repaired).
int idx_check()
{
  int32_t id = mw_dmf_find(dmf_cur_drive, 2);
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  printk("slot=%d", int(slot));
  ff_vol_t vol{};
  if (slot == -1 || id < 0 || ff_getvol(index_to_drive(slot), &vol) != 0)
    return -1;
  // Room for the longest name the media files give (a movie context's).
  uint16_t movie[MOVIE_NAME_LEN + 1] = {};
  if (VXP_dmf_get_last_file(2, movie, 0) < 0 || movie[0] == 0)
    return -1;
  movie[MOVIE_NAME_LEN] = 0;
  uint16_t name[NAME_LEN];
  if (idx_temp_name(name, movie) != 0)
    return -1;
  ff_file_t *f = ff_fopen(name, MODE_RP);
  if (f == nullptr)
    return -1;
  uint8_t head[IDX_TEMP_SLOT_OFFSET + 1];
  bool read = ff_fread(head, 1, sizeof head, f) == sizeof head;
  (void)ff_fclose(f);
  if (read && get_le32(head) == IDX_TEMP_RECORDING) {
    printk("abnormal slot = %c", head[IDX_TEMP_SLOT_OFFSET]);
    return head[IDX_TEMP_SLOT_OFFSET];
  }
  if (read)
    (void)ff_remove(name);
  return -1;
}

int idx_func(mw_cmd_t cmd, int32_t, int32_t)
{
  if (cmd != MW_INDEX_RECOVERY_CHECK || !mod.inited)
    return -1;
  mtx_guard g(mod.mutex);
  return idx_check();
}

}  // namespace

int idx_temp_name(uint16_t *dst, const uint16_t *movie)
{
  uint32_t len = mw_wcslen(movie);
  if (len + 4 >= NAME_LEN)
    return -1;
  mw_wcscpy(dst, movie);
  uint16_t *dot = mw_wcsrchr(dst, '.');
  uint16_t *slash = mw_wcsrchr(dst, '\\');
  uint16_t *base = slash ? slash + 1 : dst;
  if (dot == nullptr || dot < base) {
    dot = dst + len;
    *dot = '.';
  }
  if (dot == base)
    return -1;
  dot[1] = 'I';
  dot[2] = 'D';
  dot[3] = 'X';
  dot[4] = 0;
  // The eighth character before the dot (the first of a DCF name); a
  // shorter base name has its first character changed, never the folder's.
  uint16_t *mark = dot - base >= 8 ? dot - 8 : base;
  *mark = 'U';
  return 0;
}

const mw_index_ops_t idx_temp_ops = {idx_init, idx_set,   idx_get,   idx_open, idx_close,
                                     idx_read, idx_write, idx_flush, idx_func};
