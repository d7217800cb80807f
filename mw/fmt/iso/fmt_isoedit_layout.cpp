// The outputs of an edit on the card: each output's head (the source's
// file-type box, the new movie box, a 'free' box and the 'mdat' header) is
// written into a file of whole clusters first; then one journal plan cuts
// the sources at the ranges' ends, joins each output's ranges behind its
// head, removes what no output keeps and gives the outputs their names.
// Every media byte keeps its offset within its cluster, so only the chunk
// offsets of the tables change.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/edtmgr/edtmgr_cuts.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/fmt_isoedit.h"
#include "mw/mw_util.h"

namespace {

constexpr uint32_t MAX_CUTS = 4;  // boundaries of one source's kept ranges
static_assert(MAX_CUTS <= EDTCUT_MAX && ISOEDIT_NAME_LEN == EDTCUT_NAME_LEN, "the plan's cut files");
const uint16_t MODE_W[] = {'w', 0};
const uint16_t LETTERS[ISOEDIT_SOURCES][MAX_CUTS] = {{'U', 'V', 'W', 'X'}, {'Q', 'R', 'S', 'T'}};
const uint16_t HEADS[ISOEDIT_OUTPUTS] = {'H', 'I'};

edtjrnl_plan_t plan;
alignas(8) uint8_t zeros[512];

// The layout of an output: its head clusters, data start, the deltas of its
// ranges and its size.
int lay_out(isoedit_edit_t *e, isoedit_output_t *o)
{
  const isoedit_src_t *s0 = e->src[o->range[0].src];
  uint32_t cs = e->cs;
  if (isoedit_moov(e, o, nullptr, &o->moov_size) != 0)
    return -1;
  uint32_t used = isoedit_lead_bytes(s0) + o->moov_size;  // bytes before the 'free' box
  uint32_t r = o->range[0].from % cs;
  uint32_t n = edtcut_round_up(used + 8, cs) / cs;
  while (uint64_t(n) * cs + r < uint64_t(used) + 8 + 12)
    n++;
  o->head_clusters = n;
  o->data_start = n * cs + r;
  uint64_t len = 0;  // bytes behind the head
  for (uint32_t i = 0; i < o->nranges; i++) {
    isoedit_range_t &p = o->range[i];
    uint64_t start = i == 0 ? 0 : edtcut_round_up(uint32_t(len), cs);
    uint64_t at = uint64_t(n) * cs + start + p.from % cs;
    p.delta = int64_t(at) - int64_t(p.from);
    len = start + p.from % cs + (p.to - p.from);
  }
  uint64_t size = uint64_t(n) * cs + len;
  if (size > 0xffffffffu) {
    printk("ISO_EDIT: the output would pass 4 GB");
    return -1;
  }
  o->file_size = uint32_t(size);
  return 0;
}

// The head file: file-type box, movie box, 'free' box up to the 'mdat'
// header (which the plan writes, as it may lie in the first media cluster).
int write_head(isoedit_edit_t *e, isoedit_output_t *o, const uint16_t *name)
{
  const isoedit_src_t *s0 = e->src[o->range[0].src];
  char n[ISOEDIT_NAME_LEN * 3];
  (void)mw_wcs_to_str(n, name);
  ff_file_t *f = ff_fopen(name, MODE_W);
  if (f == nullptr) {
    printk("ISO_EDIT: file open %s fail", n);
    return -1;
  }
  bool ok = true;
  isoedit_reader r;
  if (isoedit_reader_open(&r, s0, 0) != 0) {
    (void)ff_fclose(f);
    return -1;
  }
  uint8_t b[256];
  uint32_t lead = isoedit_lead_bytes(s0);
  for (uint32_t done = 0; done < lead && ok;) {
    uint32_t k = lead - done < sizeof b ? lead - done : sizeof b;
    r.seek(s0->ftyp_pos + done);
    for (uint32_t i = 0; i < k; i++)
      b[i] = r.byte();
    ok = !r.bad && ff_fwrite(b, 1, k, f) == k;
    done += k;
  }
  isoedit_reader_close(&r);
  uint32_t moov = 0;
  ok = ok && isoedit_moov(e, o, f, &moov) == 0 && moov == o->moov_size;
  uint32_t at = lead + moov, end = o->head_clusters * e->cs;
  uint8_t fr[8];
  put_be32(fr, o->data_start - 8 - at);
  put_be32(fr + 4, iso_fourcc("free"));
  ok = ok && ff_fwrite(fr, 1, 8, f) == 8;
  for (at += 8; at < end && ok; at += sizeof zeros < end - at ? sizeof zeros : end - at) {
    uint32_t k = sizeof zeros < end - at ? sizeof zeros : end - at;
    ok = ff_fwrite(zeros, 1, k, f) == k;
  }
  ok = ok && ff_fsync(f) == 0;
  if (ff_fclose(f) != 0 || !ok) {
    printk("ISO_EDIT: cannot write the head of %s", n);
    (void)ff_remove(name);
    return -1;
  }
  return 0;
}

}  // namespace

int isoedit_temp_name(const uint16_t *path, uint16_t letter, uint16_t *out)
{
  static const uint16_t DOT[] = {'.', 0};
  uint32_t len = mw_wcslen(path);
  const uint16_t *dot = nullptr;
  for (const uint16_t *p = mw_wcsstr(path, DOT); p; p = mw_wcsstr(p + 1, DOT))
    dot = p;
  const uint16_t *base = path;
  for (const uint16_t *p = path; *p; p++)
    if (*p == '\\' || *p == ':')
      base = p + 1;
  if (dot == nullptr || dot < base || dot - base < 8 || len >= ISOEDIT_NAME_LEN || path + len - dot != 4) {
    char n[ISOEDIT_NAME_LEN * 3];
    printk("ISO_EDIT: %s: a temporary name needs eight characters before the extension",
           mw_wcs_to_str(n, path));
    return -1;
  }
  mw_wcscpy(out, path);
  uint32_t d = uint32_t(dot - path);
  out[d - 8] = letter;
  out[d + 1] = 'e', out[d + 2] = 'd', out[d + 3] = 't';
  return 0;
}

namespace {

// A journal of an unfinished edit (or its undo journal) on the drive.
bool journal_left(uint16_t drive)
{
  uint16_t name[16];
  for (int undo = 0; undo < 2; undo++) {
    edtjrnl_name(drive, name, undo);
    if (edtcut_exists(name))
      return true;
  }
  return false;
}

}  // namespace

int isoedit_run(isoedit_edit_t *e)
{
  // An edit the power stopped is finished first: its ranges carry the
  // temporary names this one would take. Its steps may touch the source
  // the readers hold.
  if (e->nsrc && journal_left(e->src[0]->name[0]))
    isoedit_release_files();
  if (e->nsrc == 0 || edtjrnl_resume(e->src[0]->name[0]) != 0) {
    printk("ISO_EDIT: an earlier edit is not finished");
    return -1;
  }
  static edtcut_src_t cut[ISOEDIT_SOURCES];
  static uint16_t head[ISOEDIT_OUTPUTS][EDTCUT_NAME_LEN];
  auto bounds = [e](uint32_t si) {
    return edtcut_bounds_t{e->src[si]->mdat_pos + 8, e->src[si]->size, e->src[si]->size};
  };
  auto name = [e](uint32_t si, uint32_t i, uint16_t *out) {
    return isoedit_temp_name(e->src[si]->name, LETTERS[si][i], out);
  };
  if (edtcut_collect(e, cut, MAX_CUTS, "ISO_EDIT", bounds, name) != 0)
    return -1;
  for (uint32_t oi = 0; oi < e->nout; oi++)
    if (isoedit_temp_name(e->src[e->out[oi].range[0].src]->name, HEADS[oi], head[oi]) != 0 ||
        lay_out(e, &e->out[oi]) != 0 || edtcut_output_free(e, oi, "ISO_EDIT") != 0)
      return -1;
  // The heads go again if the power is cut before the plan is written.
  edtjrnl_init(&plan);
  int undo_bad = 0;
  for (uint32_t oi = 0; oi < e->nout; oi++)
    undo_bad |= edtjrnl_add(&plan, EDTJRNL_REMOVE, head[oi], nullptr, 0);
  if (undo_bad || edtjrnl_prepare(&plan) != 0)
    return -1;
  edtcut_remove_leftovers(e, cut, head);
  for (uint32_t oi = 0; oi < e->nout; oi++)
    if (write_head(e, &e->out[oi], head[oi]) != 0) {
      isoedit_release_files();
      // The undo journal takes the heads away again.
      (void)edtjrnl_resume(e->src[0]->name[0]);
      return -1;
    }
  // The sources are read for the last time: the plan cuts them.
  isoedit_release_files();
  if (edtjrnl_observer)
    edtjrnl_observer(EDTJRNL_BEFORE_PLAN);
  // Behind each output's head its 'mdat' box takes the joined size.
  auto no_mid = [](uint32_t, uint32_t, const uint16_t **) -> uint32_t { return 0; };
  auto fix = [e](uint32_t oi, const uint16_t *h) {
    const isoedit_output_t &o = e->out[oi];
    uint8_t mdat[8];
    put_be32(mdat, o.file_size - (o.data_start - 8));
    put_be32(mdat + 4, iso_fourcc("mdat"));
    return edtjrnl_add_write(&plan, h, o.data_start - 8, mdat, 8);
  };
  return edtcut_plan_run(&plan, e, cut, head, "ISO_EDIT", no_mid, fix);
}
