// The ISO editor's edit-manager operations: the segment table of a split
// recording and where each mark falls in it, the checks of the marks and
// of the free space, the choice between an edit inside a file, a cut at a
// segment border and a divide that keeps one side, the names of the
// results and the media-file database kept in step.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/edtmgr/edtmgr_steps.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/iso/fmt_isoedit_ops.h"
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

segment segs[ISOEDIT_SEGMENTS];
uint32_t nsegs;
int32_t stream_id = -1;

// The names a divide leaves: the part before the mark and the part behind
// it (empty when that part was dropped). A crop or partial delete over
// two segments reads them between its steps.
uint16_t left_result[EDTMGR_PATH_LEN], right_result[EDTMGR_PATH_LEN];

int32_t arg(const uint16_t *w) { return mw_cmd_arg(w); }

// The database forgets a file (or a recording's tail) and removes it.
int db_del_file(int32_t name)
{
  isoedit_release_files();
  return VXP_dmf_del_file(2, name);
}

// Measures one file of the table from its own sample tables.
int measure(segment *g)
{
  isoedit_src_t *s = nullptr;
  if (isoedit_open_source(g->name, &s) != 0)
    return -1;
  const isoedit_track_t &v = s->trk[s->video];
  g->tick = isoedit_frame_ticks(s);
  g->frames = v.samples;
  uint32_t last = 0, second = v.samples;
  if (g->tick == 0 || g->frames == 0 || isoedit_last_key(s, &last) != 0)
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
  g->first_idr = g->start + uint64_t(g->tick) * second;
  g->last_idr = g->start + uint64_t(g->tick) * last;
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
  if (n > ISOEDIT_SEGMENTS) {
    printk("%s(): %d segments are more than the editor's %d", who, n, int(ISOEDIT_SEGMENTS));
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
  isoedit_release_files();
  if (ff_fstat(name, &st) == 0 && st.size_lo == 0)
    (void)ff_remove(name);
}

void drop_touched_segments(uint32_t from, uint32_t to)
{
  for (uint32_t j = from; j < to; j++)
    drop_touched(segs[j].name);
}

// The removes and renames of a recording's other files are steps of the
// edit's journal: after a power cut the card holds the old names or the
// new ones, never a mix. They are planned here and run either behind the
// file-level edit's own steps (edit_then_tail) or alone (run_tail).
edtjrnl_plan_t tail;
bool tail_bad;
static_assert(ISOEDIT_SEGMENTS + EDTJRNL_EDIT_STEPS <= EDTJRNL_STEPS,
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
  printk("edtmgr_iso: Rename %s to %s", mw_wcs_to_str(a, from), mw_wcs_to_str(b, to));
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
  isoedit_release_files();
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
    speed_check_off quiet;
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
  drop_touched_segments(from, nsegs);
}

// A divide of the recording at a segment border b (0 < b < nsegs): no
// media file is edited.
int divide_at_border(uint32_t b, uint32_t mode)
{
  const char *who = "edtmgr_iso_divide";
  switch (mode) {
  case 1:
    printk("edtmgr_iso_divide(): delete left");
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
  const char *who = "edtmgr_iso_divide";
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
    rc = edit_then_tail(who, [&] { return iso_divide(at, g.name, nullptr, g.name); });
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
    rc = edit_then_tail(who, [&] { return iso_divide(at, g.name, g.name, nullptr); });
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
      printk("edtmgr_iso_divide(): no name for the part behind the mark");
      return -1;
    }
    tail_begin();
    if (tail_to_new_object(k + 1) != 0)
      return -1;
    rc = edit_then_tail(who, [&] { return iso_divide(at, g.name, g.name, fresh); });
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
  memset(left_result, 0, sizeof left_result);
  memset(right_result, 0, sizeof right_result);
  if (!edtmgr_space_ok("edtmgr_iso_divide"))
    return -2;
  if (edtmgr_list_ok(in, "edtmgr_iso_divide", "divided") != 0)
    return -1;
  if (build_segments("edtmgr_iso_divide", name) != 0)
    return -1;
  if (mark < segs[0].first_idr) {
    printk("edtmgr_iso_divide(): Mark_A < 1st IDR %d %d", int(mark), int(segs[0].first_idr));
    return -3;
  }
  if (mark > segs[nsegs - 1].last_idr) {
    printk("edtmgr_iso_divide(): Mark_A > last IDR %d %d", int(mark), int(segs[nsegs - 1].last_idr));
    return -3;
  }
  uint32_t k = segment_of(mark);
  printk("edtmgr_iso_divide(): found seg=%d %d mark_a=%d %d", int(k), int(segs[k].start), int(mark),
         int(segs[k].end));
  if (k > 0 && mark < segs[k].first_idr) {
    printk("edtmgr_iso_divide(): Mark_A < 1st IDR of seg %d, %d %d", int(k), int(mark),
           int(segs[k].first_idr));
    *cut = segs[k].start;
    return divide_at_border(k, mode);
  }
  if (k + 1 < nsegs && mark > segs[k].last_idr) {
    printk("edtmgr_iso_divide(): Mark_A > last IDR of seg %d, %d %d", int(k), int(mark),
           int(segs[k].last_idr));
    *cut = segs[k + 1].start;
    return divide_at_border(k + 1, mode);
  }
  // The key frame the cut falls on.
  isoedit_src_t *s = nullptr;
  uint32_t idr = 0, x = 0;
  if (isoedit_open_source(segs[k].name, &s) != 0 || isoedit_target(s, mark - segs[k].start, &idr, &x) != 0)
    return -1;
  *cut = segs[k].start + uint64_t(segs[k].tick) * idr;
  return divide_in_segment(k, mark, mode);
}

}  // namespace

void isoedit_use_stream(int32_t id) { stream_id = id; }

speed_check_off::speed_check_off()
{
  if (stream_id < 0)
    return;
  const uint32_t get[3] = {0, MW_STREAM_SPEED_CHECK, uint32_t(mw_cmd_arg(&value))};
  if (mw_stream_cmd_get_param(stream_id, get) != 0)
    value = 0;
  if (value) {
    const uint32_t set[3] = {0, MW_STREAM_SPEED_CHECK, 0};
    (void)mw_stream_cmd_set_param(stream_id, set);
  }
}

speed_check_off::~speed_check_off()
{
  if (value) {
    const uint32_t set[3] = {0, MW_STREAM_SPEED_CHECK, 1};
    (void)mw_stream_cmd_set_param(stream_id, set);
  }
}

int edtmgr_iso_divide(edtmgr_inst_t *in, const uint16_t *name, uint32_t mark, uint32_t mode)
{
  uint64_t cut = 0;
  return divide(in, name, mark, mode, &cut);
}

namespace {

// The messages of an operation between two marks.
struct mark_op {
  const char *who;
  const char *done;    // what the file is, for the list check
  const char *same;    // the marks are equal
  const char *low;     // the marks lie less than a GOP apart
  const char *before;  // mark A lies before the first IDR
  const char *past;    // mark B lies at or past the last IDR (printed with the marks), or none
};

enum { MARKS_INSIDE = 0, MARKS_BEFORE_FIRST = 1, MARKS_PAST_LAST = 2 };

// Checks the space, the list and the ordered marks of an operation on the
// first listed recording (its segment table is built): where the marks
// lie (MARKS_*), or the operation's negative answer.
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

// Segments of both marks; -3 when both fall where no key frame lies
// between them (mark B before its segment's second key frame, mark A
// behind its segment's last one).
int mark_segments(const char *who, uint32_t a, uint32_t b, uint32_t *i, uint32_t *j)
{
  *i = segment_of(a);
  *j = segment_of(b);
  printk("%s(): %d %d mark_a=%d %d", who, int(*i), int(segs[*i].start), int(a), int(segs[*i].end));
  printk("%s(): %d %d mark_b=%d %d", who, int(*j), int(segs[*j].start), int(b), int(segs[*j].end));
  if (*i != *j && b < segs[*j].first_idr) {
    printk("%s(): Mark_B < 1st IDR of seg %d, %d %d", who, int(*j), int(b), int(segs[*j].first_idr));
    if (a > segs[*i].last_idr) {
      printk("%s(): Mark_A > last IDR of seg %d, %d %d", who, int(*i), int(a), int(segs[*i].last_idr));
      printk("%s(): Interval too small", who);
      return -3;
    }
  }
  return 0;
}

}  // namespace

int edtmgr_iso_crop(edtmgr_inst_t *in)
{
  static const mark_op op = {"edtmgr_iso_crop",
                             "cropped",
                             "crop Mark_A = Mark_B! Crop what?",
                             "crop Interval too low",
                             "crop Mark_A < 1st IDR",
                             "Mark_B > last IDR"};
  const char *who = op.who;
  uint32_t a = 0, b = 0;
  int rc = marks_check(in, op, &a, &b);
  static uint16_t name[EDTMGR_PATH_LEN];
  mw_wcscpy(name, in->list[0]);
  if (rc == MARKS_BEFORE_FIRST)
    return edtmgr_iso_divide(in, name, b, 2);
  if (rc == MARKS_PAST_LAST)
    return edtmgr_iso_divide(in, name, a, 1);
  if (rc < 0)
    return rc;
  uint32_t i = 0, j = 0;
  if (mark_segments(who, a, b, &i, &j) != 0)
    return -3;
  if (i != j) {
    // The part behind A first, then of it the part before B, on the time
    // line of what the first divide kept.
    uint64_t cut = 0;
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
  rc = edit_then_tail(who, [&] { return iso_crop(a - g.start, b - g.start, g.name, g.name); });
  if (rc != 0)
    return rc;
  forget_segments(1);
  return 0;
}

int edtmgr_iso_partial_delete(edtmgr_inst_t *in)
{
  static const mark_op op = {
      "edtmgr_iso_partial_delete", "partial deleted",   "Mark_A = Mark_B! partial delete what?",
      " Interval too low",         " Mark_A < 1st IDR", nullptr};
  const char *who = op.who;
  uint32_t a = 0, b = 0;
  int rc = marks_check(in, op, &a, &b);
  static uint16_t name[EDTMGR_PATH_LEN];
  mw_wcscpy(name, in->list[0]);
  if (rc == MARKS_BEFORE_FIRST)
    return edtmgr_iso_divide(in, name, b, 1);
  if (rc == MARKS_PAST_LAST)
    return edtmgr_iso_divide(in, name, a, 2);
  if (rc < 0)
    return rc;
  uint32_t i = 0, j = 0;
  if (mark_segments(who, a, b, &i, &j) != 0)
    return -3;
  // An MSMP4 movie's parts are not joined again: refused before any part
  // of the recording is cut.
  isoedit_src_t *s = nullptr;
  rc = isoedit_open_source(segs[i].name, &s);
  isoedit_release_files();
  if (rc != 0)
    return -1;
  if (s->kind == ISOEDIT_MSMP4) {
    printk("%s(): an MSMP4 movie has no partial delete", who);
    return -1;
  }
  if (i == j) {
    const segment &g = segs[i];
    speed_check_off quiet;
    return iso_partial_delete(a - g.start, b - g.start, g.name, g.name);
  }
  // Both parts kept as two objects, the deleted span cut off the front of
  // the second, then the two joined again.
  uint64_t cut = 0;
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
  return edtmgr_iso_merge_two_files(left, right);
}

int edtmgr_iso_merge_two_files(const uint16_t *first, const uint16_t *second)
{
  char a[192], b[192];
  ff_stat_t s1{}, s2{};
  if (ff_fstat(first, &s1) != 0 || ff_fstat(second, &s2) != 0) {
    printk("edtmgr_iso_merge_two_files(): cannot find the files");
    return -1;
  }
  int rc = iso_merge_check(first, second);
  if (rc != 0)
    return rc;
  bool split = dmf_get_segment_num(2, arg(first)) > 1 || dmf_get_segment_num(2, arg(second)) > 1;
  if (split || uint64_t(s1.size_lo / 1024) + s2.size_lo / 1024 > MERGE_MAX_KB) {
    // Split recordings, or too large for one file: the database makes them
    // one object.
    isoedit_release_files();
    rc = dmf_merge_file(2, mw_cmd_arg(first), mw_cmd_arg(second));
  } else {
    {
      speed_check_off quiet;
      rc = iso_merge(first, second, first);
    }
    if (rc == 0) {
      (void)edtmgr_touch_dmf_entry(second);
      (void)db_del_file(arg(second));
      drop_touched(second);
    }
  }
  printk("edtmgr_iso_merge_two_files(): merge2: %s %s", mw_wcs_to_str(a, first), mw_wcs_to_str(b, second));
  return rc;
}

int edtmgr_iso_merge(edtmgr_inst_t *in)
{
  return edtmgr_merge_list(in, "edtmgr_iso_merge", edtmgr_iso_merge_two_files);
}
