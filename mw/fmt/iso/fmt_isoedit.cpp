// The ISO editor as the editor manager sees it: its operation table, the
// process frame that runs one code per request (after finishing an edit a
// power cut interrupted), recovery and discard of an unfinished recording,
// and the maker data written into a movie's user-data box.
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
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/fmt_isoedit_ops.h"
#include "mw/mw_dmf.h"
#include "mw/mw_index.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/vxp/vxp.h"

namespace {

const uint16_t MODE_RP[] = {'r', '+', 0};

uint8_t inited;

int isoedit_init() { return mw_init_once(&inited, "isoedit"); }
int isoedit_nop(void *) { return 0; }
int isoedit_set(void *, uint32_t, uint32_t) { return 0; }
int isoedit_get(void *, uint32_t, uint32_t *) { return 0; }

// Rebuilds the movie whose recording never closed from the index file the
// muxer kept beside it.
int iso_recover(const uint16_t *path, uint32_t index_type)
{
  static ctx_fmt_isomux_t mux;
  static uint8_t slot[ISOMUX_IDX_CTX_SLOT];
  static uint16_t last[EDTMGR_PATH_LEN];
  if (path == nullptr || path[0] == 0) {
    memset(last, 0, sizeof last);
    (void)VXP_dmf_get_last_file(2, last, EDTMGR_PATH_LEN);
    path = last;
  }
  const edtmgr_saved_mux_t saved = {
      ISOMUX_IDX_CTX,
      ISOMUX_IDX_CTX_SLOT,
      ISOMUX_IDX_INST,
      ISOMUX_IDX_INST_SLOT,
      &mux,
      sizeof mux,
      slot,
      [](void *m, ctx_format_t *c) { return fmt_isomux_recover(static_cast<ctx_fmt_isomux_t *>(m), c); }};
  return edtmgr_recover_saved("iso_recover", path, index_type, &saved);
}

int finish(const uint16_t *path) { return edtmgr_finish_recovery("vexa_editor_iso_task", path); }

// The payload of the box of a type in the movie's user data: 0, or -1.
int udta_box(const isoedit_src_t *s, uint32_t type, uint32_t *at, uint32_t *room)
{
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 0) != 0)
    return -1;
  uint32_t found = 0, size_of = 0;
  // The user-data box directly in the movie box, then its boxes.
  for (uint32_t pos = s->moov_pos + 8; pos + 8 <= s->moov_pos + s->moov_size && !r.bad;) {
    r.seek(pos);
    uint32_t size = r.be32(), ty = r.be32();
    if (size < 8 || size > s->moov_pos + s->moov_size - pos)
      break;
    if (ty == iso_fourcc("udta")) {
      for (uint32_t q = pos + 8; q + 8 <= pos + size && !r.bad;) {
        r.seek(q);
        uint32_t bs = r.be32(), bt = r.be32();
        if (bs < 8 || bs > pos + size - q)
          break;
        if (bt == type) {
          found = q + 8;
          size_of = bs - 8;
          break;
        }
        q += bs;
      }
      break;
    }
    pos += size;
  }
  isoedit_reader_close(&r);
  *at = found;
  *room = size_of;
  return found ? 0 : -1;
}

// The maker box of the movie's user data (the box type the demuxer notes).
int add_maker_data(edtmgr_inst_t *in, const char *text)
{
  char n[192];
  const uint16_t *name = in->list[0];
  isoedit_src_t *s = nullptr;
  if (text == nullptr || in->count == 0 || isoedit_open_source(name, &s) != 0) {
    printk("edtmgr_iso_add_maker_data(): Opening file %s failed", in->count ? mw_wcs_to_str(n, name) : "-");
    return -1;
  }
  uint32_t type = isodemux_desc.note_box ? isodemux_desc.note_box : iso_fourcc("free");
  uint32_t at = 0, room = 0;
  if (udta_box(s, type, &at, &room) != 0) {
    printk("edtmgr_iso_add_maker_data(): no maker box in %s", mw_wcs_to_str(n, name));
    return -1;
  }
  uint32_t len = uint32_t(strlen(text));
  if (len > room) {
    printk("edtmgr_iso_add_maker_data(): Maker data string too long!");
    return -1;
  }
  isoedit_release_files();
  ff_file_t *f = ff_fopen(name, MODE_RP);
  if (f == nullptr) {
    printk("edtmgr_iso_add_maker_data(): Opening file %s failed", mw_wcs_to_str(n, name));
    return -1;
  }
  bool ok = ff_fseek(f, int32_t(at), FF_SEEK_SET) == 0 && ff_fwrite(text, 1, len, f) == len;
  if (ff_fclose(f) != 0 || !ok) {
    printk("edtmgr_iso_add_maker_data(): file operation failed");
    return -1;
  }
  in->count = 0;
  return 0;
}

// The thumbnail of the movie's user data replaced by the thumbnail
// encoder's next frame: its size, the picture, zeros up to the payload's
// last 8 bytes (which keep their contents).
int update_thumbnail(edtmgr_inst_t *in, const edtmgr_thumb_src_t *src)
{
  char n[192];
  const uint16_t *name = in->list[0];
  isoedit_src_t *s = nullptr;
  bits_info_t *d = src ? iavobj_peek_next_frame(src->bits, 1) : nullptr;
  if (d == nullptr || in->count == 0 || isoedit_open_source(name, &s) != 0) {
    printk("edtmgr_iso_update_thumbnail(): Opening file %s failed", in->count ? mw_wcs_to_str(n, name) : "-");
    printk("edtmgr_iso_update_thumbnail(): file operation failed");
    return -1;
  }
  uint32_t size = d->size_type >> 8, at = 0, room = 0;
  uint8_t *base = src->ring_base, *limit = src->ring_limit;
  auto *start = reinterpret_cast<uint8_t *>(uintptr_t(d->addr));
  if (udta_box(s, 0xa974686du, &at, &room) != 0 || room < size + 12 || start < base || start >= limit ||
      size > uint32_t(limit - base)) {
    if (at)
      printk("edtmgr_iso_update_thumbnail(): thm size %d is larger than reserved size %d!", int(size),
             int(room));
    printk("edtmgr_iso_update_thumbnail(): file operation failed");
    return -1;
  }
  isoedit_release_files();
  ff_file_t *f = ff_fopen(name, MODE_RP);
  uint8_t word[4];
  put_be32(word, size);
  bool ok = f && ff_fseek(f, int32_t(at), FF_SEEK_SET) == 0 && ff_fwrite(word, 1, 4, f) == 4;
  // The picture may wrap at the ring's end.
  uint32_t first = uint32_t(limit - start) < size ? uint32_t(limit - start) : size;
  ok = ok && ff_fwrite(start, 1, first, f) == first;
  ok = ok && (first == size || ff_fwrite(base, 1, size - first, f) == size - first);
  static const uint8_t zeros[256] = {};
  for (uint32_t left = room - size - 12; ok && left;) {
    uint32_t k = left < sizeof zeros ? left : uint32_t(sizeof zeros);
    ok = ff_fwrite(zeros, 1, k, f) == k;
    left -= k;
  }
  if ((f && ff_fclose(f) != 0) || !ok) {
    printk("edtmgr_iso_update_thumbnail(): file operation failed");
    return -1;
  }
  in->count = 0;
  return 0;
}

// The recovery request: the recording it names (or the edit list's first
// entry) rebuilt from its index, or deleted with its index.
int recover_request(edtmgr_inst_t *in, uint32_t arg)
{
  auto *rec = mw_cmd_ptr<VXP_movie_recover_t>(arg);
  const uint16_t *path = rec ? rec->path : (in->count ? in->list[0] : nullptr);
  // The index the recording kept, as the recorder names it.
  uint32_t type = rec && rec->index >= 0 ? uint32_t(rec->index) : in->index_type;
  int rc = -1;
  if (rec && rec->drop) {
    rc = edtmgr_discard("iso_discard", path, type);
  } else {
    edtmgr_speed_check_off quiet;
    rc = iso_recover(path, type);
  }
  return rc == 0 && path ? finish(path) : rc;
}

const edtmgr_editor_t EDITOR = {"fmt_isoedit_process",
                                "edtmgr_iso_divide()",
                                "iso_discard",
                                "vexa_editor_iso_task",
                                edtmgr_iso_divide,
                                edtmgr_iso_crop,
                                edtmgr_iso_partial_delete,
                                edtmgr_iso_merge,
                                recover_request,
                                add_maker_data,
                                update_thumbnail};

// One request; the source the readers held is closed before the next one
// (whatever it does to the files first).
int isoedit_process(void *, uint32_t op, uint32_t inst, uint32_t arg)
{
  isoedit_release_files();
  int rc = edtmgr_process(&EDITOR, op, inst, arg);
  isoedit_release_files();
  return rc;
}

// Editor of MP4 and MOV files (by extension, in any case); capability 4.
int isoedit_func(uint32_t cmd, uint32_t arg)
{
  static const uint16_t MP4[] = {'M', 'P', '4', 0}, MOV[] = {'M', 'O', 'V', 0};
  if (cmd == MW_FMT_CHECK_FILE_NAME) {
    const uint16_t *e = fmt_get_extension(mw_cmd_ptr<const uint16_t>(arg));
    return e && (mw_wcsicmp(e, MP4) == 0 || mw_wcsicmp(e, MOV) == 0) ? 0 : -1;
  }
  if (cmd == MW_FMT_GET_CAPABILITY)
    return 4;
  printk("ISODEMUX fmt_isoedit_func() no such command 0x%x", unsigned(cmd));
  return -1;
}

}  // namespace

const fmt_ops_t fmt_isoedit_ops = {isoedit_init, isoedit_set,     isoedit_get, isoedit_nop,
                                   isoedit_nop,  isoedit_process, isoedit_func};
