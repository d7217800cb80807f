// The edit journal: plans of file operations written to the drive before
// they run, and run again from their next step after a power cut.
#include "mw/edtmgr/edtmgr_journal.h"

#include <string.h>

#include "base/crc.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/mw_util.h"

namespace {

constexpr uint32_t MAGIC = 0x4a524e4cu;  // "JRNL"
// This must match the layout of edtjrnl_plan: magic and steps take four bytes each, so next begins
// at byte 8.
constexpr uint32_t NEXT_AT = 8;          // offset of the next-step word in the file

const uint16_t MODE_W[] = {'w', 0};
const uint16_t MODE_R[] = {'r', 0};
const uint16_t MODE_RP[] = {'r', '+', 0};

// The plan of a run or a resume: one edit at a time, on the editor task.
edtjrnl_plan_t loaded;

// The steps the next run appends to its plan (null: none).
const edtjrnl_plan_t *following;

int errnum()
{
  int cls = 0, code = 0;
  ff_get_last_error(&cls, &code);
  return code;
}

bool exists(const uint16_t *path, uint32_t *size = nullptr)
{
  ff_stat_t st{};
  if (ff_fstat(path, &st) != 0)
    return false;
  if (size)
    *size = st.size_lo;
  return true;
}

uint32_t plan_crc(const edtjrnl_plan_t *p)
{
  // The sum leaves out the header, so write_next can change the next-step word in place without
  // making the journal invalid.
  return crc32_update(0, p->step, sizeof(edtjrnl_step_t) * p->steps);
}

int write_plan(const uint16_t *jname, const edtjrnl_plan_t *p)
{
  ff_file_t *f = ff_fopen(jname, MODE_W);
  if (f == nullptr) {
    printk("edtjrnl: cannot create the journal (%d)", errnum());
    return -1;
  }
  // The file holds the 16-byte header and the used steps, not the whole array: a plan of two steps
  // takes 16 + 2 * 272 = 560 bytes.
  uint32_t n = 16 + sizeof(edtjrnl_step_t) * p->steps;
  // The sync must succeed before the caller goes on, because the first step may change the card
  // only once the plan can be read back.
  bool ok = ff_fwrite(p, 1, n, f) == n && ff_fsync(f) == 0;
  if (ff_fclose(f) != 0 || !ok) {
    printk("edtjrnl: cannot write the journal (%d)", errnum());
    (void)ff_remove(jname);
    return -1;
  }
  return 0;
}

int write_next(const uint16_t *jname, uint32_t next)
{
  ff_file_t *f = ff_fopen(jname, MODE_RP);
  if (f == nullptr)
    return -1;
  // Opening with r+ keeps the steps already in the file; four bytes at NEXT_AT are replaced.
  bool ok = ff_fseek(f, NEXT_AT, FF_SEEK_SET) == 0 && ff_fwrite(&next, 1, 4, f) == 4 && ff_fsync(f) == 0;
  // The close stands first in the condition so that the file is closed even when the write failed.
  return ff_fclose(f) == 0 && ok ? 0 : -1;
}

// Runs one step unless what it leaves is there already (it was done before
// the power went): 0, or -1.
int run_step(const edtjrnl_step_t &s)
{
  char an[EDTJRNL_NAME_LEN * 3], bn[EDTJRNL_NAME_LEN * 3];
  (void)mw_wcs_to_str(an, s.a);
  (void)mw_wcs_to_str(bn, s.b);
  uint32_t size = 0;
  switch (s.op) {
  case EDTJRNL_DIVIDE:
    if (exists(s.b, &size)) {
      // A finished divide leaves a with exactly arg bytes. For a file of 1000000 bytes cut at
      // 400000, a size of 400000 means done, while 1000000 with an empty b means the divide can be
      // run again.
      uint32_t a_size = 0;
      if (exists(s.a, &a_size) && a_size == s.arg)
        return 0;
      // The new name was made but no cluster moved to it yet.
      if (size != 0 || ff_remove(s.b) != 0) {
        printk("edtjrnl: %s exists before %s is divided", bn, an);
        return -1;
      }
    }
    if (ff_divide(s.a, s.b, s.arg) != 0) {
      printk("edtjrnl: divide %s at %u into %s fail(%d)", an, unsigned(s.arg), bn, errnum());
      return -1;
    }
    return 0;
  case EDTJRNL_COMBINE:
    // The size tells whether the join was done, so arg must be the exact size after it. In
    // edtcut_plan_run, with clusters of 32768 bytes, 10000 bytes joined behind 40000 give 65536 +
    // 10000 = 75536, as the first part is rounded up to whole clusters.
    if (exists(s.a, &size) && size == s.arg) {
      if (exists(s.b))
        printk("edtjrnl: %s still has a name after its combine", bn);
      return 0;
    }
    if (!exists(s.b)) {
      printk("edtjrnl: %s to combine with %s is missing", bn, an);
      return -1;
    }
    if (ff_combine(s.a, s.b) != 0) {
      printk("edtjrnl: combine %s and %s fail(%d)", an, bn, errnum());
      return -1;
    }
    return 0;
  case EDTJRNL_REMOVE:
    // A missing file counts as removed, which lets the step be repeated.
    if (exists(s.a) && ff_remove(s.a) != 0) {
      printk("edtjrnl: cannot remove %s (%d)", an, errnum());
      return -1;
    }
    return 0;
  case EDTJRNL_RENAME:
    // With the old name gone and the new one there, the rename was done before.
    if (!exists(s.a) && exists(s.b))
      return 0;
    if (ff_rename(s.a, s.b) != 0) {
      printk("edtjrnl: cannot rename %s to %s (%d)", an, bn, errnum());
      return -1;
    }
    return 0;
  case EDTJRNL_WRITE: {
    ff_file_t *f = ff_fopen(s.a, MODE_RP);
    if (f == nullptr) {
      printk("edtjrnl: cannot open %s (%d)", an, errnum());
      return -1;
    }
    // No check for earlier work is needed here: repeating the step puts the same bytes at the same
    // offset.
    bool ok = ff_fseek(f, int32_t(s.arg), FF_SEEK_SET) == 0 && ff_fwrite(s.data, 1, s.len, f) == s.len &&
              ff_fsync(f) == 0;
    if (ff_fclose(f) != 0 || !ok) {
      printk("edtjrnl: cannot write %s at %u (%d)", an, unsigned(s.arg), errnum());
      return -1;
    }
    return 0;
  }
  default: printk("edtjrnl: unknown step %u", unsigned(s.op)); return -1;
  }
}

int run_from(const uint16_t *jname, edtjrnl_plan_t *p)
{
  while (p->next < p->steps) {
    if (edtjrnl_observer)
      edtjrnl_observer(p->next);
    // The step runs before its successor is noted. A power cut between the two makes the next
    // start repeat this step, which is why run_step recognises finished work.
    if (run_step(p->step[p->next]) != 0)
      return -1;
    p->next++;
    // The count after the last step is not noted, since load refuses a journal whose next is not
    // below steps. A plan of three steps notes 1 and 2, then the journal is removed.
    if (p->next < p->steps && write_next(jname, p->next) != 0) {
      printk("edtjrnl: cannot note step %u (%d)", unsigned(p->next), errnum());
      return -1;
    }
  }
  if (ff_remove(jname) != 0) {
    printk("edtjrnl: cannot remove the journal (%d)", errnum());
    return -1;
  }
  if (edtjrnl_observer)
    edtjrnl_observer(p->steps);
  return 0;
}

// At most 63 characters fit, leaving room for the terminator; a null name passes because b is
// optional.
bool fits(const uint16_t *s) { return s == nullptr || mw_wcslen(s) < EDTJRNL_NAME_LEN; }

}  // namespace

void (*edtjrnl_observer)(uint32_t next);

// out needs room for 12 wide characters. The undo name differs in its last letter, index 10:
// EDIT.JNU beside EDIT.JNL.
void edtjrnl_name(uint16_t drive_letter, uint16_t *out, int undo)
{
  static const char NAME[] = "?:\\EDIT.JNL";
  for (uint32_t i = 0; i < sizeof NAME; i++)
    out[i] = uint16_t(uint8_t(NAME[i]));
  out[0] = drive_letter;
  if (undo)
    out[10] = 'U';
}

void edtjrnl_init(edtjrnl_plan_t *p)
{
  memset(p, 0, sizeof *p);
  p->magic = MAGIC;
}

int edtjrnl_add(edtjrnl_plan_t *p, uint32_t op, const uint16_t *a, const uint16_t *b, uint32_t arg)
{
  if (p->steps >= EDTJRNL_STEPS || a == nullptr || !fits(a) || !fits(b)) {
    printk("edtjrnl: the plan cannot take another step");
    return -1;
  }
  edtjrnl_step_t &s = p->step[p->steps++];
  // Clearing the step leaves b empty when none is given and gives the unused bytes, which the CRC
  // covers too, a fixed value.
  memset(&s, 0, sizeof s);
  s.op = uint8_t(op);
  s.arg = arg;
  mw_wcscpy(s.a, a);
  if (b)
    mw_wcscpy(s.b, b);
  return 0;
}

int edtjrnl_add_write(edtjrnl_plan_t *p, const uint16_t *a, uint32_t at, const uint8_t *data, uint32_t len)
{
  // The length is checked first, so data over 8 bytes add no step to the plan.
  if (len > sizeof(p->step[0].data) || edtjrnl_add(p, EDTJRNL_WRITE, a, nullptr, at) != 0)
    return -1;
  edtjrnl_step_t &s = p->step[p->steps - 1];
  s.len = uint8_t(len);
  memcpy(s.data, data, len);
  return 0;
}

int edtjrnl_prepare(edtjrnl_plan_t *undo)
{
  // Without steps there is no name to take the drive letter from, and nothing to undo.
  if (undo->steps == 0)
    return 0;
  uint16_t jname[16];
  edtjrnl_name(undo->step[0].a[0], jname, 1);
  undo->next = 0;
  undo->crc = plan_crc(undo);
  return write_plan(jname, undo);
}

// Just the pointer is kept, so the tail must stay unchanged until a run copies it or
// edtjrnl_unfollowed hands it back.
void edtjrnl_follow(const edtjrnl_plan_t *tail) { following = tail; }

const edtjrnl_plan_t *edtjrnl_unfollowed(void)
{
  const edtjrnl_plan_t *t = following;
  following = nullptr;
  return t;
}

int edtjrnl_run(edtjrnl_plan_t *p)
{
  // Taking the tail also clears it, so a later run cannot append it again.
  if (const edtjrnl_plan_t *t = edtjrnl_unfollowed(); t != nullptr && p->steps != 0) {
    if (p->steps + t->steps > EDTJRNL_STEPS) {
      printk("edtjrnl: the plan cannot take the %u steps that follow it", unsigned(t->steps));
      (void)edtjrnl_resume(p->step[0].a[0]);  // the undo journal takes the edit's own files away
      return -1;
    }
    memcpy(&p->step[p->steps], t->step, sizeof(edtjrnl_step_t) * t->steps);
    p->steps += t->steps;
  } else if (t != nullptr) {
    // An empty plan gives the tail back, so that edit_then_tail finds it unfollowed and runs it
    // alone.
    following = t;
  }
  if (p->steps == 0)
    return 0;
  uint16_t jname[16], uname[16];
  edtjrnl_name(p->step[0].a[0], jname, 0);
  edtjrnl_name(p->step[0].a[0], uname, 1);
  p->next = 0;
  // The CRC is taken after the tail is appended, as it has to cover those steps too.
  p->crc = plan_crc(p);
  // The plan must be on the drive before the undo journal goes. A cut between the two leaves both,
  // and edtjrnl_resume then prefers the plan; in the other order the edit's own files could be
  // left with no journal naming them.
  if (write_plan(jname, p) != 0)
    return -1;
  if (exists(uname) && ff_remove(uname) != 0) {
    printk("edtjrnl: cannot remove the undo journal (%d)", errnum());
    return -1;
  }
  return run_from(jname, p);
}

// Reads a journal: true when its plan was written whole.
bool load(const uint16_t *jname, edtjrnl_plan_t *p)
{
  memset(p, 0, sizeof *p);
  ff_file_t *f = ff_fopen(jname, MODE_R);
  if (f == nullptr) {
    printk("edtjrnl: cannot open the journal (%d)", errnum());
    return false;
  }
  uint32_t got = ff_fread(p, 1, sizeof *p, f);
  (void)ff_fclose(f);
  // The order of the tests matters: steps is bounded before plan_crc uses it as a length. The file
  // may be shorter than the structure, so the bytes read are compared with what its steps need.
  bool whole = got >= 16 && p->magic == MAGIC && p->steps > 0 && p->steps <= EDTJRNL_STEPS &&
               got >= 16 + sizeof(edtjrnl_step_t) * p->steps && p->next < p->steps && p->crc == plan_crc(p);
  for (uint32_t i = 0; whole && i < p->steps; i++) {
    p->step[i].a[EDTJRNL_NAME_LEN - 1] = 0;
    p->step[i].b[EDTJRNL_NAME_LEN - 1] = 0;
    if (p->step[i].len > sizeof(p->step[i].data))
      p->step[i].len = sizeof(p->step[i].data);
  }
  return whole;
}

int edtjrnl_resume(uint16_t drive_letter)
{
  uint16_t jname[16], uname[16];
  edtjrnl_name(drive_letter, jname, 0);
  edtjrnl_name(drive_letter, uname, 1);
  edtjrnl_plan_t *p = &loaded;
  if (exists(jname)) {
    if (load(jname, p)) {
      printk("edtjrnl: finishing an edit from step %u of %u", unsigned(p->next), unsigned(p->steps));
      // Once the plan is valid the undo steps no longer apply, as they would take away files the
      // plan still uses.
      if (exists(uname))
        (void)ff_remove(uname);
      return run_from(jname, p);
    }
    printk("edtjrnl: the journal was not written whole, nothing of it was done");
    // After the removal control falls through to the undo journal; if the removal fails, the undo
    // is not tried.
    if (ff_remove(jname) != 0)
      return -1;
  }
  if (!exists(uname))
    return 0;
  if (!load(uname, p)) {
    printk("edtjrnl: the undo journal was not written whole");
    return ff_remove(uname) == 0 ? 0 : -1;
  }
  printk("edtjrnl: an edit stopped before its plan: its own files are removed");
  // The undo journal has the same format, so run_from also notes its progress there and removes it
  // at the end.
  return run_from(uname, p);
}
