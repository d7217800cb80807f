// The ISO editor's edit-manager operations: the editor's part of the edits
// of a (split) recording, which the editor manager maps onto the
// recording's files: how one file is measured, where its key frames are,
// its file-level edits, and that an MSMP4 movie is not joined again.
#include "comsvc/print/printk.h"
#include "mw/edtmgr/edtmgr_split.h"
#include "mw/edtmgr/edtmgr_steps.h"
#include "mw/fmt/iso/fmt_isoedit_ops.h"

namespace {

// Measures one file from its own sample tables.
int measure(const uint16_t *name, edtmgr_seg_measure_t *m)
{
  isoedit_src_t *s = nullptr;
  if (isoedit_open_source(name, &s) != 0)
    return -1;
  const isoedit_track_t &v = s->trk[s->video];
  m->tick = isoedit_frame_ticks(s);
  m->frames = v.samples;
  uint32_t last = 0, second = v.samples;
  if (m->tick == 0 || m->frames == 0 || isoedit_last_key(s, &last) != 0)
    return -1;
  if (v.stss.pos && v.stss.count > 1) {
    isoedit_reader r;
    if (isoedit_reader_open(&r, s, 1) != 0)
      return -1;
    r.seek(v.stss.pos + 20);
    second = r.be32() - 1;
    isoedit_reader_close(&r);
    if (r.bad)
      return -1;
  } else if (!v.stss.pos) {
    second = 1;
  }
  m->second_key = second;
  m->last_key = last;
  return 0;
}

int key_frame(const uint16_t *name, uint64_t at, uint32_t *frame)
{
  isoedit_src_t *s = nullptr;
  uint32_t x = 0;
  if (isoedit_open_source(name, &s) != 0 || isoedit_target(s, at, frame, &x) != 0)
    return -1;
  return 0;
}

// An MSMP4 movie's parts are not joined again.
int no_rejoin(const uint16_t *name)
{
  isoedit_src_t *s = nullptr;
  if (isoedit_open_source(name, &s) != 0)
    return -1;
  if (s->kind == ISOEDIT_MSMP4) {
    printk("edtmgr_iso_partial_delete(): an MSMP4 movie has no partial delete");
    return -1;
  }
  return 0;
}

const edtmgr_seg_fmt_t ISO = {
    "edtmgr_iso_divide",
    "edtmgr_iso_merge_two_files",
    {"edtmgr_iso_crop", "cropped", "crop Mark_A = Mark_B! Crop what?", "crop Interval too low",
     "crop Mark_A < 1st IDR", "Mark_B > last IDR"},
    {"edtmgr_iso_partial_delete", "partial deleted", "Mark_A = Mark_B! partial delete what?",
     " Interval too low", " Mark_A < 1st IDR", nullptr},
    measure,
    key_frame,
    iso_divide,
    iso_crop,
    iso_partial_delete,
    iso_merge_check,
    iso_merge,
    no_rejoin,
    isoedit_release_files,
};

}  // namespace

int edtmgr_iso_divide(edtmgr_inst_t *in, const uint16_t *name, uint32_t mark, uint32_t mode)
{
  return edtmgr_seg_divide(&ISO, in, name, mark, mode);
}

int edtmgr_iso_crop(edtmgr_inst_t *in) { return edtmgr_seg_crop(&ISO, in); }

int edtmgr_iso_partial_delete(edtmgr_inst_t *in) { return edtmgr_seg_partial_delete(&ISO, in); }

int edtmgr_iso_merge_two_files(const uint16_t *first, const uint16_t *second)
{
  return edtmgr_seg_merge_two(&ISO, first, second);
}

int edtmgr_iso_merge(edtmgr_inst_t *in)
{
  return edtmgr_merge_list(in, "edtmgr_iso_merge", edtmgr_iso_merge_two_files);
}
