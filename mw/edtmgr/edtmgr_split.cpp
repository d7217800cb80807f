// The edit-manager operations over a split recording (see the header).
#include "mw/edtmgr/edtmgr_split.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/edtmgr/edtmgr_steps.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"

namespace {

constexpr uint64_t MERGE_MAX_KB = 3840000;  // a physical merge stays below 4 GB

// One file of a recording on the recording's time line (90 kHz ticks):
// where it starts and ends, its second key frame (the first place a cut
// leaves something in front) and its last key frame.
struct segment {
  uint16_t name[EDTMGR_PATH_LEN];
  uint32_t tick, frames;
  uint64_t start, end, first_idr, last_idr;
};

segment segs[EDTMGR_SEGMENTS];
uint32_t nsegs;
const edtmgr_seg_fmt_t *fmt;
const char *cur_who = "";  // the running operation, for the rename messages

// The names a divide leaves: the part before the mark and the part behind
// it (empty when that part was dropped). A crop or partial delete over
// two segments reads them between its steps.
uint16_t left_result[EDTMGR_PATH_LEN], right_result[EDTMGR_PATH_LEN];

int32_t arg(const uint16_t *w) { return mw_cmd_arg(w); }

void release()
{
  if (fmt->release)
    fmt->release();
}

// The database forgets a file (or a recording's tail) and removes it.
int db_del_file(int32_t name)
{
  release();
  return VXP_dmf_del_file(2, name);
}

// Measures one file of the table.
int measure(segment *g)
{
  edtmgr_seg_measure_t m{};
  if (fmt->measure(g->name, &m) != 0 || m.tick == 0 || m.frames == 0)
    return -1;
  g->tick = m.tick;
  g->frames = m.frames;
  g->first_idr = g->start + uint64_t(g->tick) * m.second_key;
  g->last_idr = g->start + uint64_t(g->tick) * m.last_key;
  g->end = g->start + uint64_t(g->tick) * g->frames;
  return 0;
}

// The segment table of the recording whose first file is name: 0, or -1.
// Each file starts where the one before it ends.
int build_segments(const char *who, const uint16_t *name)
{
  int n = dmf_get_segment_num(2, arg(name));
  if (n < 1)
    n = 1;
  printk("%s(): segments = %d", who, n);
  if (n > EDTMGR_SEGMENTS) {
    printk("%s(): %d segments are more than the editor's %d", who, n, int(EDTMGR_SEGMENTS));
    return -1;
  }
  nsegs = 0;
  for (int k = 0; k < n; k++) {
    segment &g = segs[k];
    memset(&g, 0, sizeof g);
    if (k == 0) {
      if (mw_wcslen(name) >= EDTMGR_PATH_LEN)
        return -1;
      mw_wcscpy(g.name, name);
    } else if (dmf_get_split_file(2, arg(name), g.name, EDTMGR_PATH_LEN, k) < 0 || g.name[0] == 0) {
      printk("%s(): no name for segment %d", who, k);
      return -1;
    }
    g.name[EDTMGR_PATH_LEN - 1] = 0;
    g.start = k ? segs[k - 1].end : 0;
    if (measure(&g) != 0) {
      char b[192];
      printk("%s(): cannot read segment %d %s", who, k, mw_wcs_to_str(b, g.name));
      return -1;
    }
    nsegs++;
  }
  return 0;
}

// The segment whose time holds a mark (the last one for a mark behind it).
uint32_t segment_of(uint64_t mark)
{
  for (uint32_t k = 0; k + 1 < nsegs; k++)
    if (mark < segs[k].end)
      return k;
  return nsegs - 1;
}

// The name of a new object of the database (next = 0) or of its next
// segment (next = 1). For the first, without a database, the file's name
// with "edtB" before the '.'.
int new_object_name(const uint16_t *name, int next, uint16_t *out)
{
  memset(out, 0, EDTMGR_PATH_LEN * sizeof(uint16_t));
  if (dmf_create_file(2, 0, out, EDTMGR_PATH_LEN, next) >= 0 && out[0] && mw_wcsicmp(out, name) != 0) {
    out[EDTMGR_PATH_LEN - 1] = 0;
    return 0;
  }
  if (next)
    return -1;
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

// A name touched for the database's delete that the database left on the
// card (one that does not know the name): the empty file goes.
void drop_touched(const uint16_t *name)
{
  ff_stat_t st{};
  release();
  if (ff_fstat(name, &st) == 0 && st.size_lo == 0)
    (void)ff_remove(name);
}

// The removes and renames of a recording's other files are steps of the
// edit's journal: after a power cut the card holds the old names or the
// new ones, never a mix. They are planned here and run either behind the
// file-level edit's own steps (edit_then_tail) or alone (run_tail).
edtjrnl_plan_t tail;
bool tail_bad;
static_assert(EDTMGR_SEGMENTS + EDTJRNL_EDIT_STEPS <= EDTJRNL_STEPS,
              "a journal holds one file's edit and the renames of every other file of the recording");

void tail_begin()
{
  edtjrnl_init(&tail);
  tail_bad = false;
}

void tail_remove(const uint16_t *name)
{
  tail_bad |= edtjrnl_add(&tail, EDTJRNL_REMOVE, name, nullptr, 0) != 0;
}

void tail_rename(const uint16_t *from, const uint16_t *to)
{
  char a[192], b[192];
  printk("%s(): Rename %s to %s", cur_who, mw_wcs_to_str(a, from), mw_wcs_to_str(b, to));
  tail_bad |= edtjrnl_add(&tail, EDTJRNL_RENAME, from, to, 0) != 0;
}

// Segments [from, nsegs) take the names of the segments `by` places lower.
void tail_shift_down(uint32_t from, uint32_t by)
{
  for (uint32_t j = from; j < nsegs; j++)
    tail_rename(segs[j].name, segs[j - by].name);
}

// Segments [from, nsegs) become the next segments of the new object just
// made: 0, or -1 when the database gives no name.
int tail_to_new_object(uint32_t from)
{
  static uint16_t next[EDTMGR_PATH_LEN];
  for (uint32_t j = from; j < nsegs; j++) {
    if (new_object_name(segs[j].name, 1, next) != 0)
      return -1;
    tail_rename(segs[j].name, next);
  }
  return 0;
}

int run_tail(const char *who)
{
  if (tail_bad) {
    printk("%s(): the recording has more files than one edit can rename", who);
    return -1;
  }
  release();
  return edtjrnl_run(&tail) == 0 ? 0 : -1;
}

// A file-level edit whose journal takes the planned steps behind its own.
template <typename F>
int edit_then_tail(const char *who, F edit)
{
  if (tail_bad) {
    printk("%s(): the recording has more files than one edit can rename", who);
    return -1;
  }
  edtjrnl_follow(tail.steps ? &tail : nullptr);
  int rc;
  {
    edtmgr_speed_check_off quiet;
    rc = edit();
  }
  bool left = edtjrnl_unfollowed() != nullptr;
  if (rc != 0 || !left)
    return rc;
  return run_tail(who);  // the edit ran no plan of its own
}

// The database forgets segments [from, nsegs) of the old object, whose
// names the journal moved or removed.
void forget_segments(uint32_t from)
{
  if (from >= nsegs)
    return;
  for (uint32_t j = from; j < nsegs; j++)
    (void)edtmgr_touch_dmf_entry(segs[j].name);
  (void)db_del_file(arg(segs[from].name));
  for (uint32_t j = from; j < nsegs; j++)
    drop_touched(segs[j].name);
}

// A divide of the recording at a segment border b (0 < b < nsegs): no
// media file is edited.
int divide_at_border(uint32_t b, uint32_t mode)
{
  const char *who = fmt->divide;
  switch (mode) {
  case 1:
    printk("%s(): delete left", who);
    tail_begin();
    for (uint32_t j = 0; j < b; j++)
      tail_remove(segs[j].name);
    tail_shift_down(b, b);
    if (run_tail(who) != 0)
      return -1;
    forget_segments(nsegs - b);
    mw_wcscpy(right_result, segs[0].name);
    return 0;
  case 2:
    // The files behind the border go in one journal, so that a power cut
    // leaves all of them or none; then the database forgets them.
    tail_begin();
    for (uint32_t j = b; j < nsegs; j++)
      tail_remove(segs[j].name);
    if (run_tail(who) != 0)
      return -1;
    forget_segments(b);
    mw_wcscpy(left_result, segs[0].name);
    return 0;
  default: {
    static uint16_t fresh[EDTMGR_PATH_LEN];
    tail_begin();
    if (new_object_name(segs[b].name, 0, fresh) != 0)
      return -1;
    tail_rename(segs[b].name, fresh);
    if (tail_to_new_object(b + 1) != 0 || run_tail(who) != 0)
      return -1;
    forget_segments(b);
    mw_wcscpy(left_result, segs[0].name);
    mw_wcscpy(right_result, fresh);
    return 0;
  }
  }
}

// A divide inside segment k at a mark on the recording's time line.
int divide_in_segment(uint32_t k, uint64_t mark, uint32_t mode)
{
  const char *who = fmt->divide;
  const segment &g = segs[k];
  uint64_t at = mark - g.start;
  int rc = 0;
  switch (mode) {
  case 1: {
    tail_begin();
    for (uint32_t j = 0; j < k; j++)
      tail_remove(segs[j].name);
    if (k > 0) {
      tail_rename(g.name, segs[0].name);
      tail_shift_down(k + 1, k);
    }
    rc = edit_then_tail(who, [&] { return fmt->divide_file(at, g.name, nullptr, g.name); });
    if (rc != 0)
      return rc;
    if (k > 0)
      forget_segments(nsegs - k);
    mw_wcscpy(right_result, segs[0].name);
    return 0;
  }
  case 2:
    // The later files are removed by the divide's own journal: a power cut
    // leaves the recording whole or cut at the mark.
    tail_begin();
    for (uint32_t j = k + 1; j < nsegs; j++)
      tail_remove(segs[j].name);
    rc = edit_then_tail(who, [&] { return fmt->divide_file(at, g.name, g.name, nullptr); });
    if (rc != 0)
      return rc;
    if (k + 1 < nsegs) {
      char b[192];
      printk("VXP_dmf_del_file %s", mw_wcs_to_str(b, segs[k + 1].name));
      forget_segments(k + 1);
    }
    mw_wcscpy(left_result, segs[0].name);
    return 0;
  default: {
    static uint16_t fresh[EDTMGR_PATH_LEN];
    if (new_object_name(g.name, 0, fresh) != 0) {
      printk("%s(): no name for the part behind the mark", who);
      return -1;
    }
    tail_begin();
    if (tail_to_new_object(k + 1) != 0)
      return -1;
    rc = edit_then_tail(who, [&] { return fmt->divide_file(at, g.name, g.name, fresh); });
    if (rc != 0)
      return rc;
    (void)edtmgr_touch_dmf_entry(fresh);
    forget_segments(k + 1);
    mw_wcscpy(left_result, segs[0].name);
    mw_wcscpy(right_result, fresh);
    return 0;
  }
  }
}

// The divide behind the operations: the table of the recording of name,
// the checks of the mark, then a cut at a border or inside a segment. The
// time at which the kept right part begins on the old time line goes to
// *cut (a crop or partial delete moves its second mark by it).
int divide(edtmgr_inst_t *in, const uint16_t *name, uint64_t mark, uint32_t mode, uint64_t *cut)
{
  const char *who = fmt->divide;
  cur_who = who;
  memset(left_result, 0, sizeof left_result);
  memset(right_result, 0, sizeof right_result);
  if (!edtmgr_space_ok(who))
    return -2;
  if (edtmgr_list_ok(in, who, "divided") != 0)
    return -1;
  if (build_segments(who, name) != 0)
    return -1;
  if (mark < segs[0].first_idr) {
    printk("%s(): Mark_A < 1st IDR %d %d", who, int(mark), int(segs[0].first_idr));
    return -3;
  }
  if (mark > segs[nsegs - 1].last_idr) {
    printk("%s(): Mark_A > last IDR %d %d", who, int(mark), int(segs[nsegs - 1].last_idr));
    return -3;
  }
  uint32_t k = segment_of(mark);
  printk("%s(): found seg=%d %d mark_a=%d %d", who, int(k), int(segs[k].start), int(mark), int(segs[k].end));
  if (k > 0 && mark < segs[k].first_idr) {
    printk("%s(): Mark_A < 1st IDR of seg %d, %d %d", who, int(k), int(mark), int(segs[k].first_idr));
    *cut = segs[k].start;
    return divide_at_border(k, mode);
  }
  if (k + 1 < nsegs && mark > segs[k].last_idr) {
    printk("%s(): Mark_A > last IDR of seg %d, %d %d", who, int(k), int(mark), int(segs[k].last_idr));
    *cut = segs[k + 1].start;
    return divide_at_border(k + 1, mode);
  }
  // The key frame the cut falls on.
  uint32_t idr = 0;
  if (fmt->key_frame(segs[k].name, mark - segs[k].start, &idr) != 0)
    return -1;
  *cut = segs[k].start + uint64_t(segs[k].tick) * idr;
  return divide_in_segment(k, mark, mode);
}

enum { MARKS_INSIDE = 0, MARKS_BEFORE_FIRST = 1, MARKS_PAST_LAST = 2 };

// Checks the space, the list and the ordered marks of an operation on the
// first listed recording (its segment table is built): where the marks
// lie (MARKS_*), or the operation's negative answer.
int marks_check(edtmgr_inst_t *in, const edtmgr_seg_mark_op_t &op, uint32_t *pa, uint32_t *pb)
{
  cur_who = op.who;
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
  if (build_segments(op.who, in->list[0]) != 0)
    return -1;
  const segment &first = segs[0], &last = segs[nsegs - 1];
  if (b - a < first.first_idr) {
    printk("%s(): %s", op.who, op.low);
    return -3;
  }
  if (a < first.first_idr) {
    printk("%s(): %s", op.who, op.before);
    if (b > last.last_idr) {
      printk(" && Mark_B > last IDR");
      return -3;
    }
    return MARKS_BEFORE_FIRST;
  }
  if (b >= last.last_idr) {
    if (op.past)
      printk("%s(): %s %d %d %d", op.who, op.past, int(a), int(b), int(last.last_idr));
    return MARKS_PAST_LAST;
  }
  return MARKS_INSIDE;
}

// Segments of both marks; 1 when both fall where no key frame lies
// between them (mark B before its segment's second key frame, mark A
// behind its segment's last one: `small` is printed then, when given).
int mark_segments(const char *who, const char *small, uint32_t a, uint32_t b, uint32_t *i, uint32_t *j)
{
  *i = segment_of(a);
  *j = segment_of(b);
  printk("%s(): %d %d mark_a=%d %d", who, int(*i), int(segs[*i].start), int(a), int(segs[*i].end));
  printk("%s(): %d %d mark_b=%d %d", who, int(*j), int(segs[*j].start), int(b), int(segs[*j].end));
  if (*i != *j && b < segs[*j].first_idr) {
    printk("%s(): Mark_B < 1st IDR of seg %d, %d %d", who, int(*j), int(b), int(segs[*j].first_idr));
    if (a > segs[*i].last_idr) {
      printk("%s(): Mark_A > last IDR of seg %d, %d %d", who, int(*i), int(a), int(segs[*i].last_idr));
      if (small)
        printk("%s(): %s", who, small);
      return 1;
    }
  }
  return 0;
}

// The checks and the ends of an operation between two marks on the first
// listed recording (the name goes to name): 1 with the marks and their
// segments when the operation runs between them, else its result; a mark
// A before the first key frame makes it the divide at mark B of
// `before_mode`, a mark B at or past the last one the divide at mark A of
// `past_mode`; marks in two segments with no key frame between them end
// it with `nothing` (printing `small` when given).
int between_marks(edtmgr_inst_t *in, const edtmgr_seg_mark_op_t &op, uint32_t before_mode, uint32_t past_mode,
                  int nothing, const char *small, uint16_t *name, uint32_t *a, uint32_t *b, uint32_t *i,
                  uint32_t *j)
{
  int rc = marks_check(in, op, a, b);
  if (rc < 0)
    return rc;
  mw_wcscpy(name, in->list[0]);
  uint64_t cut = 0;
  if (rc == MARKS_BEFORE_FIRST)
    return divide(in, name, *b, before_mode, &cut);
  if (rc == MARKS_PAST_LAST)
    return divide(in, name, *a, past_mode, &cut);
  return mark_segments(op.who, small, *a, *b, i, j) == 0 ? 1 : nothing;
}

}  // namespace

int edtmgr_seg_divide(const edtmgr_seg_fmt_t *f, edtmgr_inst_t *in, const uint16_t *name, uint64_t mark,
                      uint32_t mode)
{
  fmt = f;
  uint64_t cut = 0;
  return divide(in, name, mark, mode, &cut);
}

int edtmgr_seg_crop(const edtmgr_seg_fmt_t *f, edtmgr_inst_t *in)
{
  fmt = f;
  const char *who = f->crop.who;
  static uint16_t name[EDTMGR_PATH_LEN];
  uint32_t a = 0, b = 0, i = 0, j = 0;
  int rc = between_marks(in, f->crop, 2, 1, -3, "Interval too small", name, &a, &b, &i, &j);
  if (rc != 1)
    return rc;
  uint64_t cut = 0;
  if (i != j) {
    // The part behind A first, then of it the part before B, on the time
    // line of what the first divide kept.
    rc = divide(in, name, a, 1, &cut);
    if (rc != 0)
      return rc;
    static uint16_t kept[EDTMGR_PATH_LEN];
    mw_wcscpy(kept, right_result);
    return divide(in, kept, b - cut, 2, &cut);
  }
  const segment g = segs[i];
  // The crop is all that is left of the recording: the other segments go
  // and it takes the first segment's name.
  tail_begin();
  for (uint32_t k = 0; k < nsegs; k++)
    if (k != i)
      tail_remove(segs[k].name);
  if (i > 0)
    tail_rename(g.name, segs[0].name);
  rc = edit_then_tail(who, [&] { return f->crop_file(a - g.start, b - g.start, g.name, g.name); });
  if (rc != 0)
    return rc;
  forget_segments(1);
  return 0;
}

int edtmgr_seg_partial_delete(const edtmgr_seg_fmt_t *f, edtmgr_inst_t *in)
{
  fmt = f;
  static uint16_t name[EDTMGR_PATH_LEN];
  uint32_t a = 0, b = 0, i = 0, j = 0;
  // Nothing lies between marks with no key frame between them: the
  // recording stays as it is.
  int rc = between_marks(in, f->partial_delete, 1, 2, 0, nullptr, name, &a, &b, &i, &j);
  if (rc != 1)
    return rc;
  uint64_t cut = 0;
  // Refused before any part of the recording is cut when the format cannot
  // join the two sides again.
  if (f->no_rejoin) {
    rc = f->no_rejoin(segs[i].name);
    release();
    if (rc != 0)
      return -1;
  }
  if (i == j) {
    const segment &g = segs[i];
    edtmgr_speed_check_off quiet;
    return f->partial_delete_file(a - g.start, b - g.start, g.name, g.name);
  }
  // Both parts kept as two objects, the deleted span cut off the front of
  // the second, then the two joined again.
  rc = divide(in, name, a, 0, &cut);
  if (rc != 0)
    return rc;
  static uint16_t left[EDTMGR_PATH_LEN], right[EDTMGR_PATH_LEN];
  mw_wcscpy(left, left_result);
  mw_wcscpy(right, right_result);
  rc = divide(in, right, b - cut, 1, &cut);
  if (rc != 0)
    return rc;
  mw_wcscpy(right, right_result);
  return edtmgr_seg_merge_two(f, left, right);
}

int edtmgr_seg_merge_two(const edtmgr_seg_fmt_t *f, const uint16_t *first, const uint16_t *second)
{
  fmt = f;
  char a[192], b[192];
  ff_stat_t s1{}, s2{};
  if (ff_fstat(first, &s1) != 0 || ff_fstat(second, &s2) != 0) {
    printk("%s(): cannot find the files", f->merge_two);
    return -1;
  }
  int rc = f->merge_check(first, second);
  if (rc != 0)
    return rc;
  bool split = dmf_get_segment_num(2, arg(first)) > 1 || dmf_get_segment_num(2, arg(second)) > 1;
  if (split || uint64_t(s1.size_lo / 1024) + s2.size_lo / 1024 > MERGE_MAX_KB) {
    // Split recordings, or too large for one file: the database makes them
    // one object.
    release();
    rc = dmf_merge_file(2, arg(first), arg(second));
  } else {
    {
      edtmgr_speed_check_off quiet;
      rc = f->merge_file(first, second, first);
    }
    if (rc == 0) {
      (void)edtmgr_touch_dmf_entry(second);
      (void)db_del_file(arg(second));
      drop_touched(second);
    } else if (rc == -7) {
      // The index cannot hold the merged file: the database makes the two
      // files one object instead.
      release();
      rc = dmf_merge_file(2, arg(first), arg(second));
    }
  }
  printk("%s(): merge2: %s %s", f->merge_two, mw_wcs_to_str(a, first), mw_wcs_to_str(b, second));
  return rc;
}
