// The AVI editor's edit-manager operations: the editor's part of the edits
// of a (split) recording, which the editor manager maps onto the
// recording's files: how one file is measured from its private data's
// key-frame list, where its key frames are, and its file-level edits.
#include "mw/edtmgr/edtmgr_split.h"
#include "mw/edtmgr/edtmgr_steps.h"
#include "mw/fmt/avi/fmt_aviedit_ops.h"

namespace {

int measure(const uint16_t *name, edtmgr_seg_measure_t *m)
{
  aviedit_src_t *s = nullptr;
  if (aviedit_open_source(name, &s) != 0)
    return -1;
  m->tick = aviedit_frame_ticks(s);
  m->frames = s->v.count;
  aviedit_reader r;
  if (m->tick == 0 || s->keys == 0 || r.open(s) != 0)
    return -1;
  // The key-frame numbers count from 1.
  m->second_key = s->keys > 1 ? r.be32(s->key_pos + 4) - 1 : s->v.count;
  m->last_key = r.be32(s->key_pos + 4 * (s->keys - 1)) - 1;
  bool bad = r.bad;
  r.close();
  return bad ? -1 : 0;
}

int key_frame(const uint16_t *name, uint64_t at, uint32_t *frame)
{
  aviedit_src_t *s = nullptr;
  uint32_t chunk = 0;
  if (aviedit_open_source(name, &s) != 0 || aviedit_target(s, at, frame, &chunk) != 0)
    return -1;
  return 0;
}

const edtmgr_seg_fmt_t AVI = {
    "edtmgr_avi_divide",
    "edtmgr_avi_merge_two_files",
    {"edtmgr_avi_crop", "cropped", "crop Mark_A = Mark_B! Crop what?", "crop interval is too short",
     "crop Mark_A < 1st IDR", "Mark_B > last IDR"},
    {"edtmgr_avi_partial_delete", "partial deleted", "Mark_A = Mark_B! partial delete what?",
     " Interval too low", " Mark_A < 1st IDR", nullptr},
    measure,
    key_frame,
    avi_divide,
    avi_crop,
    avi_partial_delete,
    avi_merge_check,
    avi_merge,
    nullptr,
    nullptr,
};

}  // namespace

int edtmgr_avi_divide(edtmgr_inst_t *in, const uint16_t *name, uint32_t mark, uint32_t mode)
{
  return edtmgr_seg_divide(&AVI, in, name, mark, mode);
}

int edtmgr_avi_crop(edtmgr_inst_t *in) { return edtmgr_seg_crop(&AVI, in); }

int edtmgr_avi_partial_delete(edtmgr_inst_t *in) { return edtmgr_seg_partial_delete(&AVI, in); }

int edtmgr_avi_merge_two_files(const uint16_t *first, const uint16_t *second)
{
  return edtmgr_seg_merge_two(&AVI, first, second);
}

int edtmgr_avi_merge(edtmgr_inst_t *in)
{
  return edtmgr_merge_list(in, "edtmgr_avi_merge", edtmgr_avi_merge_two_files);
}
