// The AVI editor's edit-manager operations: the checks of the marks and of
// the free space, the choice between an edit inside the file and a divide
// that keeps one side, the names of the results and the media-file
// database kept in step.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/edtmgr/edtmgr_steps.h"
#include "mw/fmt/avi/fmt_aviedit_ops.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"

namespace {

constexpr uint64_t MERGE_MAX_KB = 3840000;  // a physical merge stays below 4 GB

// The times of a file's key frames an edit needs: the second key frame (the
// first place a cut leaves something in front), the last one and the
// length of the first group.
struct quantities {
  uint64_t first_idr, last_idr, gop;
};

int measure(const uint16_t *name, quantities *q)
{
  aviedit_src_t *s = nullptr;
  if (aviedit_open_source(name, &s) != 0)
    return -1;
  uint32_t tick = aviedit_frame_ticks(s);
  aviedit_reader r;
  if (tick == 0 || r.open(s) != 0)
    return -1;
  uint32_t second = s->keys > 1 ? r.be32(s->key_pos + 4) - 1 : s->v.count;
  uint32_t last = r.be32(s->key_pos + 4 * (s->keys - 1)) - 1;
  bool bad = r.bad;
  r.close();
  if (bad)
    return -1;
  q->first_idr = uint64_t(tick) * second;
  q->last_idr = uint64_t(tick) * last;
  q->gop = q->first_idr;
  return 0;
}

// Files of the recording whose first file is name (1 when it is not split).
int segments_of(const uint16_t *name)
{
  int n = dmf_get_segment_num(2, mw_cmd_arg(name));
  return n < 1 ? 1 : n;
}

// The editor cuts one file; the files behind it of a split recording would
// stay with the wrong part, so such a recording is refused before any
// change: true when refused (printed).
bool split_refused(const char *who, const uint16_t *name)
{
  int n = segments_of(name);
  printk("%s(): segments = %d", who, n);
  if (n == 1)
    return false;
  printk("%s(): a recording of %d files is not cut (only single files are)", who, n);
  return true;
}

// The name of the part behind a divide's mark: a new object's from the
// media-file database, else the file's name with "edtB" before the '.'.
int new_object_name(const uint16_t *name, uint16_t *out)
{
  memset(out, 0, EDTMGR_PATH_LEN * sizeof(uint16_t));
  if (dmf_create_file(2, 0, out, EDTMGR_PATH_LEN, 0) >= 0 && out[0] && mw_wcsicmp(out, name) != 0)
    return 0;
  static const uint16_t DOT[] = {'.', 0};
  const uint16_t *dot = nullptr;
  for (const uint16_t *p = mw_wcsstr(name, DOT); p; p = mw_wcsstr(p + 1, DOT))
    dot = p;
  uint32_t d = dot ? uint32_t(dot - name) : 0;
  if (d < 4 || mw_wcslen(name) >= EDTMGR_PATH_LEN)
    return -1;
  mw_wcscpy(out, name);
  out[d - 4] = 'e', out[d - 3] = 'd', out[d - 2] = 't', out[d - 1] = 'B';
  return 0;
}

// The messages of an operation between two marks.
struct mark_op {
  const char *who;
  const char *done;
  const char *same;
  const char *low;
  const char *before;
  const char *past;
};

enum { MARKS_INSIDE = 0, MARKS_BEFORE_FIRST = 1, MARKS_PAST_LAST = 2 };

int marks_check(edtmgr_inst_t *in, const mark_op &op, uint32_t *pa, uint32_t *pb)
{
  if (!edtmgr_space_ok(op.who))
    return -2;
  if (edtmgr_list_ok(in, op.who, op.done) != 0)
    return -1;
  uint32_t a = in->mark_a, b = in->mark_b;
  if (b < a) {
    uint32_t t = a;
    a = b, b = t;
  }
  *pa = a, *pb = b;
  if (a == b) {
    printk("%s(): %s", op.who, op.same);
    return -3;
  }
  quantities q{};
  if (measure(in->list[0], &q) != 0)
    return -1;
  if (b - a < q.gop) {
    printk("%s(): %s", op.who, op.low);
    return -3;
  }
  if (a < q.first_idr) {
    printk("%s(): %s", op.who, op.before);
    if (b > q.last_idr) {
      printk(" && Mark_B > last IDR");
      return -3;
    }
    return MARKS_BEFORE_FIRST;
  }
  if (b >= q.last_idr) {
    if (op.past)
      printk("%s(): %s %d %d %d", op.who, op.past, int(a), int(b), int(q.last_idr));
    return MARKS_PAST_LAST;
  }
  return MARKS_INSIDE;
}

}  // namespace

int edtmgr_avi_divide(edtmgr_inst_t *in, const uint16_t *name, uint32_t mark, uint32_t mode)
{
  if (!edtmgr_space_ok("edtmgr_avi_divide"))
    return -2;
  if (edtmgr_list_ok(in, "edtmgr_avi_divide", "divided") != 0)
    return -1;
  if (split_refused("edtmgr_avi_divide", name))
    return -1;
  quantities q{};
  if (measure(name, &q) != 0)
    return -1;
  if (mark < q.first_idr) {
    printk("edtmgr_avi_divide(): Mark_A < 1st IDR %d %d", int(mark), int(q.first_idr));
    return -3;
  }
  if (mark > q.last_idr) {
    printk("edtmgr_avi_divide(): Mark_A > last IDR %d %d", int(mark), int(q.last_idr));
    return -3;
  }
  switch (mode) {
  case 1: return avi_divide(mark, name, nullptr, name);
  case 2: return avi_divide(mark, name, name, nullptr);
  default: {
    static uint16_t right[EDTMGR_PATH_LEN];
    if (new_object_name(name, right) != 0) {
      printk("edtmgr_avi_divide(): no name for the part behind the mark");
      return -1;
    }
    int rc = avi_divide(mark, name, name, right);
    if (rc == 0)
      (void)edtmgr_touch_dmf_entry(right);
    return rc;
  }
  }
}

int edtmgr_avi_crop(edtmgr_inst_t *in)
{
  static const mark_op op = {"edtmgr_avi_crop",
                             "cropped",
                             "crop Mark_A = Mark_B! Crop what?",
                             "crop interval is too short",
                             "crop Mark_A < 1st IDR",
                             "Mark_B > last IDR"};
  if (in->count > 0 && split_refused(op.who, in->list[0]))
    return -1;
  uint32_t a = 0, b = 0;
  int rc = marks_check(in, op, &a, &b);
  const uint16_t *name = in->list[0];
  if (rc == MARKS_BEFORE_FIRST)
    return edtmgr_avi_divide(in, name, b, 2);
  if (rc == MARKS_PAST_LAST)
    return edtmgr_avi_divide(in, name, a, 1);
  return rc < 0 ? rc : avi_crop(a, b, name, name);
}

int edtmgr_avi_partial_delete(edtmgr_inst_t *in)
{
  static const mark_op op = {
      "edtmgr_avi_partial_delete", "partial deleted",   "Mark_A = Mark_B! partial delete what?",
      " Interval too low",         " Mark_A < 1st IDR", nullptr};
  if (in->count > 0 && split_refused(op.who, in->list[0]))
    return -1;
  uint32_t a = 0, b = 0;
  int rc = marks_check(in, op, &a, &b);
  const uint16_t *name = in->list[0];
  if (rc == MARKS_BEFORE_FIRST)
    return edtmgr_avi_divide(in, name, b, 1);
  if (rc == MARKS_PAST_LAST)
    return edtmgr_avi_divide(in, name, a, 2);
  return rc < 0 ? rc : avi_partial_delete(a, b, name, name);
}

int edtmgr_avi_merge_two_files(const uint16_t *first, const uint16_t *second)
{
  char a[192], b[192];
  ff_stat_t s1{}, s2{};
  if (ff_fstat(first, &s1) != 0 || ff_fstat(second, &s2) != 0) {
    printk("edtmgr_avi_merge_two_files(): cannot find the files");
    return -1;
  }
  int rc = avi_merge_check(first, second);
  if (rc != 0)
    return rc;
  bool split = segments_of(first) > 1 || segments_of(second) > 1;
  if (split || uint64_t(s1.size_lo / 1024) + s2.size_lo / 1024 > MERGE_MAX_KB) {
    // Split recordings, or too large for one file: the database makes them
    // one object.
    rc = dmf_merge_file(2, mw_cmd_arg(first), mw_cmd_arg(second));
  } else {
    rc = avi_merge(first, second, first);
    if (rc == 0)
      (void)VXP_dmf_del_file(2, mw_cmd_arg(second));
  }
  printk("edtmgr_avi_merge_two_files(): merge2: %s %s", mw_wcs_to_str(a, first), mw_wcs_to_str(b, second));
  return rc;
}

int edtmgr_avi_merge(edtmgr_inst_t *in)
{
  return edtmgr_merge_list(in, "edtmgr_avi_merge", edtmgr_avi_merge_two_files);
}
