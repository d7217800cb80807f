// The AVI editor as the editor manager sees it: its operation table, the
// process frame that runs one code per request (after finishing an edit a
// power cut interrupted), recovery and discard of an unfinished recording,
// the maker data in the comment text and the thumbnail in the header's
// thumbnail slot.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/edtmgr/edtmgr_internal.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/edtmgr/edtmgr_steps.h"
#include "mw/fmt/avi/fmt_avi.h"
#include "mw/fmt/avi/fmt_aviedit_ops.h"
#include "mw/fmt/avi/fmt_avimux.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_dmf.h"
#include "mw/mw_index.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/vxp/vxp.h"

namespace {

const uint16_t MODE_RP[] = {'r', '+', 0};

uint8_t inited;

int aviedit_init() { return mw_init_once(&inited, "aviedit"); }
int aviedit_nop(void *) { return 0; }
int aviedit_set(void *, uint32_t id, uint32_t value)
{
  if (id == MW_FMT_SET_AVI_AVIX_LIMIT)
    aviedit_riff_limit_mb = value;
  return 0;
}
int aviedit_get(void *, uint32_t, uint32_t *) { return 0; }

// Rebuilds the movie whose recording never closed from the index file the
// muxer kept beside it.
int avi_recover(const uint16_t *path, uint32_t index_type)
{
  static avimux_inst_t mux;
  static uint8_t slot[AVIMUX_IDX_CTX_SLOT];
  const edtmgr_saved_mux_t saved = {
      AVIMUX_IDX_CTX,
      AVIMUX_IDX_CTX_SLOT,
      AVIMUX_IDX_INST,
      AVIMUX_IDX_INST_SLOT,
      &mux,
      sizeof mux,
      slot,
      [](void *m, ctx_format_t *c) { return fmt_avimux_recover(static_cast<avimux_inst_t *>(m), c); }};
  return edtmgr_recover_saved("avi_recover", path, index_type, &saved);
}

int finish(const uint16_t *path) { return edtmgr_finish_recovery("vexa_editor_avi_task", path); }

// The maker data: the comment text of the INFO list, the string then zeros
// up to the slot's size.
int add_maker_data(edtmgr_inst_t *in, const char *text)
{
  char n[192];
  const uint16_t *name = in->count ? in->list[0] : nullptr;
  aviedit_src_t *s = nullptr;
  if (text == nullptr || name == nullptr || aviedit_open_source(name, &s) != 0 || s->icmt_pos == 0) {
    printk("edtmgr_avi_add_maker_data(): Opening file %s failed", name ? mw_wcs_to_str(n, name) : "-");
    return -1;
  }
  uint32_t len = uint32_t(strlen(text));
  if (len > s->icmt_size) {
    printk("edtmgr_avi_add_maker_data(): Maker data string too long!");
    return -1;
  }
  ff_file_t *f = ff_fopen(name, MODE_RP);
  if (f == nullptr) {
    printk("edtmgr_avi_add_maker_data(): Opening file %s failed", mw_wcs_to_str(n, name));
    return -1;
  }
  if (ff_fseek(f, int32_t(s->icmt_pos), FF_SEEK_SET) != 0) {
    printk("edtmgr_avi_add_maker_data(): Seeking file %s failed", mw_wcs_to_str(n, name));
    (void)ff_fclose(f);
    return -1;
  }
  static const uint8_t zeros[256] = {};
  bool ok = ff_fwrite(text, 1, len, f) == len;
  for (uint32_t left = s->icmt_size - len; ok && left;) {
    uint32_t k = left < sizeof zeros ? left : uint32_t(sizeof zeros);
    ok = ff_fwrite(zeros, 1, k, f) == k;
    left -= k;
  }
  if (!ok)
    printk("edtmgr_avi_add_maker_data(): Writing to file %s failed", mw_wcs_to_str(n, name));
  if (ff_fclose(f) != 0 || !ok)
    return -1;
  in->count = 0;
  return 0;
}

// The thumbnail slot of the header's JUNK chunk: its little-endian size,
// the picture, zeros to the slot's end.
int update_thumbnail(edtmgr_inst_t *in, const edtmgr_thumb_src_t *src)
{
  char n[192];
  const uint16_t *name = in->count ? in->list[0] : nullptr;
  aviedit_src_t *s = nullptr;
  bits_info_t *d = src ? iavobj_peek_next_frame(src->bits, 1) : nullptr;
  if (d == nullptr || name == nullptr || aviedit_open_source(name, &s) != 0) {
    printk("edtmgr_avi_add_maker_data(): Opening file %s failed", name ? mw_wcs_to_str(n, name) : "-");
    printk("edtmgr_avi_update_thumbnail(): file operation failed");
    return -1;
  }
  uint32_t size = d->size_type >> 8;
  // The slot: its 8-byte header, then the size word and the picture.
  uint32_t room = s->thm_size >= 12 ? s->thm_size - 12 : 0;
  uint8_t *base = src->ring_base, *limit = src->ring_limit;
  auto *start = reinterpret_cast<uint8_t *>(uintptr_t(d->addr));
  if (s->thm_pos == 0 || size > room || start < base || start >= limit || size > uint32_t(limit - base)) {
    printk("edtmgr_avi_update_thumbnail(): thm size %d is larger than reserved size %d!", int(size),
           int(room));
    return -1;
  }
  ff_file_t *f = ff_fopen(name, MODE_RP);
  uint8_t word[4];
  put_le32(word, size);
  bool ok = f && ff_fseek(f, int32_t(s->thm_pos + 8), FF_SEEK_SET) == 0 && ff_fwrite(word, 1, 4, f) == 4;
  uint32_t first = uint32_t(limit - start) < size ? uint32_t(limit - start) : size;
  ok = ok && ff_fwrite(start, 1, first, f) == first;
  ok = ok && (first == size || ff_fwrite(base, 1, size - first, f) == size - first);
  if (f && !ok)
    printk("edtmgr_avi_update_thumbnail(): fmt_write_stream() failed.");
  static const uint8_t zeros[256] = {};
  for (uint32_t left = room - size; ok && left;) {
    uint32_t k = left < sizeof zeros ? left : uint32_t(sizeof zeros);
    ok = ff_fwrite(zeros, 1, k, f) == k;
    left -= k;
  }
  if ((f && ff_fclose(f) != 0) || !ok) {
    printk("edtmgr_avi_update_thumbnail(): file operation failed");
    return -1;
  }
  in->count = 0;
  return 0;
}

// The recovery request: the recording it names (or the edit list's first
// entry) rebuilt from its index, or deleted with its index.
int recover_request(edtmgr_inst_t *in, uint32_t arg)
{
  // The recording named by the edit list's first entry (or the request's).
  auto *rec = mw_cmd_ptr<VXP_movie_recover_t>(arg);
  const uint16_t *path = rec ? rec->path : (in->count ? in->list[0] : nullptr);
  uint32_t type = rec && rec->index >= 0 ? uint32_t(rec->index) : in->index_type;
  int rc = -1;
  if (rec && rec->drop) {
    rc = edtmgr_discard("avi_discard", path, type);
  } else {
    edtmgr_speed_check_off quiet;
    rc = avi_recover(path, type);
  }
  return rc == 0 && path ? finish(path) : rc;
}

const edtmgr_editor_t EDITOR = {"fmt_aviedit_process",
                                "edtmgr_avi_divide()",
                                "avi_discard",
                                "vexa_editor_avi_task",
                                edtmgr_avi_divide,
                                edtmgr_avi_crop,
                                edtmgr_avi_partial_delete,
                                edtmgr_avi_merge,
                                recover_request,
                                add_maker_data,
                                update_thumbnail};

int aviedit_process(void *, uint32_t op, uint32_t inst, uint32_t arg)
{
  return edtmgr_process(&EDITOR, op, inst, arg);
}

int aviedit_func(uint32_t cmd, uint32_t arg)
{
  static const uint16_t AVI[] = {'A', 'V', 'I', 0};
  if (cmd == MW_FMT_CHECK_FILE_NAME) {
    const uint16_t *e = fmt_get_extension(mw_cmd_ptr<const uint16_t>(arg));
    return e && mw_wcsicmp(e, AVI) == 0 ? 0 : -1;
  }
  if (cmd == MW_FMT_GET_CAPABILITY)
    return 4;
  printk("AVIEDIT fmt_aviedit_func() no such command 0x%x", unsigned(cmd));
  return -1;
}

}  // namespace

uint32_t aviedit_riff_limit_mb = 0xffffffffu;

const fmt_ops_t fmt_aviedit_ops = {aviedit_init, aviedit_set,     aviedit_get, aviedit_nop,
                                   aviedit_nop,  aviedit_process, aviedit_func};
