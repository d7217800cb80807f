// The editor manager on the board: an instance bound to a format editor of
// the test's, its edit list, marks and refusals, and the operations the
// editor task runs for it, waited for or not, with their event words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fio/ff/ff.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/fmt.h"
#include "mw/mw_sys.h"
#include "platform/kernel/itron.h"

namespace {

using aiotest::w;

// One record per call of the fake process entry. The operation test copies these out after each
// command and compares them with its table.
struct op_call {
  uint32_t op, inst, arg;
  bool locked;  // between the lock and unlock entries
};

// File-scope state, because the editor's entries and the event callback are plain functions and
// take no test object. It outlives a boot and a test, so each test clears what it reads before
// using it.
std::vector<op_call> calls;
std::vector<uint32_t> events;
bool locked;
// Must be set before a command is posted, since the process entry returns whatever it holds at the
// moment it runs.
int answer;  // the process entry's result

// The comma operator sets the flag and then yields 0 as the result.
int fake_lock(void *) { return locked = true, 0; }
int fake_unlock(void *) { return locked = false, 0; }
// Stores the lock flag as it stands on entry, so a call made outside the lock would show up as
// locked == false.
int fake_process(void *, uint32_t op, uint32_t inst, uint32_t arg)
{
  calls.push_back({op, inst, arg, locked});
  return answer;
}
// The editor takes MP4 and MOV files.
int fake_func(uint32_t cmd, uint32_t arg)
{
  // Only the file name check is answered; other commands get -1.
  if (cmd != MW_FMT_CHECK_FILE_NAME)
    return -1;
  const uint16_t *e = mw_cmd_ptr<const uint16_t>(arg);
  // Stops at the first dot or at the terminator, and the letter after the dot decides.
  // "D:\MOV_0001.MP4" stops at ".MP4" and gives 0, "D:\CLIP.AVI" finds 'A' and gives -1, and a
  // name without a dot gives -1.
  while (*e && *e != '.')
    e++;
  return e[0] == '.' && (e[1] == 'M') ? 0 : -1;
}
const fmt_ops_t fake_editor = {nullptr, nullptr, nullptr, fake_lock, fake_unlock, fake_process, fake_func};

int on_event(uint32_t e)
{
  events.push_back(e);
  return 0;
}

// Leaves an empty file on the card. A failed ASSERT returns from this helper only, so the caller
// carries on and later checks fail as well.
void touch(const char *name)
{
  auto p = w(name), m = w("w");
  ff_file_t *f = ff_fopen(p.data(), m.data());
  ASSERT_NE(f, nullptr) << name;
  ASSERT_EQ(ff_fclose(f), 0);
}

// Gives the result of the add command itself. The name buffer and the argument block live until
// this function returns, which covers the call.
int add(int32_t inst, const char *name)
{
  auto p = w(name);
  edtmgr_add_t a = {p.data(), {1, 2}};
  return mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&a));
}

std::string log_tail() { return sdsys::last.ring; }

// One instance of the manager's five is given to the test's editor.
int32_t take_instance()
{
  (void)mw_edit_cmd(MW_EDITOR_RELEASE, mw_impl_ids.editor_avi, 0);
  // The AVI editor's instance is released first because all five are taken after boot; without
  // that this create would be refused, as the test's next one is.
  return mw_edit_cmd(MW_EDITOR_CREATE, mw_cmd_arg(&fake_editor), 1);
}

TEST(EditorManager, EditListMarksAndRefusals)
{
  std::string img = sdsys::make_card("64M", "-F 32");
  // Filled in during the boot and checked after it. The start values differ from the expected
  // results, and free_kb and drive_kb differ from each other, so a body that returned early cannot
  // pass.
  struct seen {
    int32_t inst = -1, sixth = 0;
    int first = -9, second = -9, third = -9, missing = -9, longer = -9, foreign = -9, merge_one = -9;
    uint32_t count_after_third = 0, count_after_foreign = 0, mark_a = 0, mark_b = 0;
    std::u16string cls;
    int info = -9, info_no_slot = -9, not_in_use = -9, clean = -9;
    uint8_t info_b1 = 0;
    bool touched = false;
    int32_t free_kb = -1, drive_kb = -2;
    uint32_t info_w2 = 0;
    std::vector<uint32_t> events;
  } s;
  aiotest::boot(
      img,
      [&] {
        (void)mw_set_event_cb(on_event);
        // Drops whatever was posted before this point, so the exact event list checked at the end
        // holds only this test's events.
        events.clear();
        touch("D:\\MOV_0001.MP4");
        touch("D:\\MOV_0002.MP4");
        touch("D:\\CLIP.AVI");
        s.inst = take_instance();
        edtmgr_inst_t *e = edtmgr_instance(s.inst);
        if (e == nullptr)
          return;
        s.sixth = mw_edit_cmd(MW_EDITOR_CREATE, mw_cmd_arg(&fake_editor), 0);
        s.missing = add(s.inst, "D:\\NONE.MP4");
        // 64 characters do not fit an entry with its terminator.
        s.longer = add(s.inst, ("D:\\" + std::string(57, 'A') + ".MP4").c_str());
        s.first = add(s.inst, "D:\\MOV_0001.MP4");
        // Takes exactly three 16-bit units, so the comparison with "MP4" does not depend on a
        // terminator.
        s.cls.assign(reinterpret_cast<const char16_t *>(e->fmt_class), 3);
        // Has to come before the second add: the refusal wanted here is that of a list with a
        // single file.
        s.merge_one = mw_edit_cmd(MW_EDITOR_CHECK_MERGE, s.inst, 0);
        s.second = add(s.inst, "D:\\MOV_0002.MP4");
        s.third = add(s.inst, "D:\\MOV_0001.MP4");
        s.count_after_third = e->count;
        // Without this the AVI file would be refused for a full list, not for its format. The add
        // that follows gives the list one entry, so a count of 0 afterwards shows that the refusal
        // emptied it.
        s.clean = mw_edit_cmd(MW_EDITOR_CLEAN_LIST, s.inst, 0);
        (void)add(s.inst, "D:\\MOV_0001.MP4");
        s.foreign = add(s.inst, "D:\\CLIP.AVI");
        s.count_after_foreign = e->count;
        (void)mw_edit_cmd(MW_EDITOR_MARK_A, s.inst, 1500);
        (void)mw_edit_cmd(MW_EDITOR_MARK_B, s.inst, 4000);
        s.mark_a = e->mark_a;
        s.mark_b = e->mark_b;
        edtmgr_mark_arg_t m = {1, 7, 0x1234, {10, 20, 30}};
        s.info = mw_edit_cmd(MW_EDITOR_MARK_INFO, s.inst, mw_cmd_arg(&m));
        // The fallback 0 differs from the 7 and 30 sent, so a missing mark slot fails the checks
        // without a null access.
        s.info_b1 = e->mark ? e->mark->b1 : 0;
        s.info_w2 = e->mark ? e->mark->w[2] : 0;
        // The ISO instance has no mark slot.
        s.info_no_slot = mw_edit_cmd(MW_EDITOR_MARK_INFO, mw_impl_ids.editor_iso, mw_cmd_arg(&m));
        s.not_in_use = mw_edit_cmd(MW_EDITOR_MARK_A, EDTMGR_INSTANCES + 2, 0);
        s.events = events;
        // A database entry's file that is missing is made, empty.
        auto t = w("D:\\MOV_0009.MP4");
        (void)edtmgr_touch_dmf_entry(t.data());
        ff_stat_t st{};
        s.touched = ff_fstat(t.data(), &st) == 0;
        // The free space is the active slot's: D: made active, as the
        // recorder's set-up leaves it.
        int32_t slot = 3;
        (void)mw_sys_cmd_set_active_slot(&slot);
        s.free_kb = edtmgr_get_free_space();
        s.drive_kb = mw_get_free_space('D');
      },
      120, nullptr, "sdspeed=high app=disable");
  ASSERT_GE(s.inst, 0);
  EXPECT_EQ(s.sixth, -1) << "a sixth instance";
  EXPECT_EQ(s.missing, -1);
  // "D:\" is 3 characters, the name 57 and ".MP4" 4: 64 in all, one over the limit of 63 that the
  // log names.
  EXPECT_EQ(s.longer, -1);
  EXPECT_EQ(s.first, 0);
  EXPECT_EQ(s.cls, u"MP4");
  EXPECT_EQ(s.merge_one, -5);
  EXPECT_EQ(s.second, 0);
  EXPECT_EQ(s.third, -1);
  EXPECT_EQ(s.count_after_third, 2u) << "a third add leaves the list";
  EXPECT_EQ(s.clean, 0);
  EXPECT_EQ(s.foreign, -1);
  EXPECT_EQ(s.count_after_foreign, 0u) << "a refused format empties the list";
  // Marks are given in milliseconds and kept in 90 kHz ticks: 1500 * 90 = 135000.
  EXPECT_EQ(s.mark_a, 1500u * 90);
  EXPECT_EQ(s.mark_b, 4000u * 90);
  EXPECT_EQ(s.info, 0);
  EXPECT_EQ(s.info_b1, 7);
  EXPECT_EQ(s.info_w2, 30u);
  EXPECT_EQ(s.info_no_slot, -1);
  EXPECT_EQ(s.not_in_use, -1);
  // Exactly two events in this order: the missing file, the overlong name and the refused mark
  // commands post none.
  EXPECT_EQ(s.events, (std::vector<uint32_t>{MW_EDITOR_EVT_LIST_FULL, MW_EDITOR_EVT_UNSUPPORTED}));
  EXPECT_TRUE(s.touched);
  EXPECT_GT(s.free_kb, 0);
  EXPECT_EQ(s.free_kb, s.drive_kb);
  const std::string &log = log_tail();
  for (const char *t :
       {"VEXA editor has too many instances",
        "edtmgr_add_edit_list: File D:\\NONE.MP4 doesn't exist! Skipping..", "is longer than 63, ignored",
        "edtmgr_set_format(): MP4", "edtmgr_check_merging_files():: Edit list index = 0",
        "edtmgr_add_edit_list: EDIT LIST FULL, ADD COMMAND IGNORED", "vexa_editor_func: EDIT LIST CLEANED",
        "edtmgr_add_edit_list: Cannot support this format on this editor",
        "vexa_editor_func: the context of mark info is NULL", "vexa_editor_func: the context is not in use",
        "edtmgr_touch_dmf_entry(): touch D:\\MOV_0009.MP4"})
    EXPECT_NE(log.find(t), std::string::npos) << t;
  unlink(img.c_str());
}

TEST(EditorManager, OperationsRunOnTheEditorTaskAndEndInTheirEvent)
{
  std::string img = sdsys::make_card("64M", "-F 32");
  struct op_case {
    mw_cmd_t cmd;
    uint32_t op;  // 0: not run
    int answer;
    uint32_t event;  // 0: none
  };
  // Pairs each answer of the fake editor with the event it must end in. 0 and the positive 9 both
  // count as done, while the negative answers listed each have their own event. The last two
  // commands never reach the editor.
  const op_case cases[] = {
      {MW_EDITOR_DIVIDE, 0x11, 0, MW_EDITOR_EVT_DONE},
      {MW_EDITOR_CROP, 0x12, -1, MW_EDITOR_EVT_FAIL},
      {MW_EDITOR_PARTIAL_DELETE, 0x13, -2, MW_EDITOR_EVT_FAIL_2},
      {MW_EDITOR_MERGE, 0x14, -3, MW_EDITOR_EVT_FAIL_3},
      {MW_EDITOR_RECOVER, 0x15, -5, MW_EDITOR_EVT_FAIL_5},
      {MW_EDITOR_DISCARD, 0x16, -6, MW_EDITOR_EVT_FAIL_6},
      {MW_EDITOR_SET_ORIENTATION, 0x18, 9, MW_EDITOR_EVT_DONE},
      {MW_EDITOR_DIVIDE_TO_TWO_NEW_FILES, 0, 0, 0},
      {0xbb0000ffu, 0, 0, 0},
  };
  struct result {
    int rc;
    std::vector<op_call> calls;
    std::vector<uint32_t> events;
    uint32_t count;
  };
  std::vector<result> got;
  int unwaited_rc = -9;
  bool unwaited_event = false, unwaited_before = true;
  aiotest::boot(
      img,
      [&] {
        (void)mw_set_event_cb(on_event);
        touch("D:\\MOV_0001.MP4");
        int32_t inst = take_instance();
        edtmgr_inst_t *e = edtmgr_instance(inst);
        if (e == nullptr)
          return;
        // Above the editor task: a posted operation runs only once the
        // caller waits or sleeps.
        (void)chg_pri(TSK_SELF, 20);
        for (const op_case &c : cases) {
          calls.clear();
          events.clear();
          answer = c.answer;
          (void)add(inst, "D:\\MOV_0001.MP4");
          // A waited command returns once the task has finished it.
          int rc = mw_edit_cmd(c.cmd | MW_EDITOR_WAIT, inst, 0x55);
          // Copied before the list is cleaned below, so the count is what the operation itself
          // left behind.
          got.push_back({rc, calls, events, e->count});
          (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
        }
        calls.clear();
        events.clear();
        answer = 0;
        unwaited_rc = mw_edit_cmd(MW_EDITOR_DIVIDE, inst, 1);
        // Read straight after the post, while this task still holds the processor. The wait on the
        // next line is what lets the editor task run.
        unwaited_before = !events.empty();
        unwaited_event = sdsys::wait_until([] { return !events.empty(); }, 10000);
      },
      120, nullptr, "sdspeed=high app=disable");
  // Also guards the indexing of cases below, and stops the test if the boot body returned early.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    const op_case &c = cases[i];
    const result &r = got[i];
    SCOPED_TRACE(testing::Message() << std::hex << c.cmd);
    // The command returns 0 even when the editor answered -6; the outcome travels only in the
    // event word.
    EXPECT_EQ(r.rc, 0);
    if (c.op) {
      ASSERT_EQ(r.calls.size(), 1u);
      EXPECT_EQ(r.calls[0].op, c.op);
      EXPECT_EQ(r.calls[0].arg, 0x55u);
      EXPECT_TRUE(r.calls[0].locked);
      EXPECT_EQ(r.count, 0u) << "the list is emptied after an operation";
    } else {
      EXPECT_TRUE(r.calls.empty());
    }
    EXPECT_EQ(r.events, c.event ? std::vector<uint32_t>{c.event} : std::vector<uint32_t>{});
  }
  EXPECT_EQ(unwaited_rc, 0);
  EXPECT_FALSE(unwaited_before) << "an unwaited post returns before the task ran it";
  EXPECT_TRUE(unwaited_event);
  const std::string &log = log_tail();
  EXPECT_NE(log.find("vexa_editor_task: MW_EDITOR_DIVIDE_TO_TWO_NEW_FILES has not been implemented"),
            std::string::npos);
  // The command is logged with its wait flag still set: 0xBB0000FF sent with MW_EDITOR_WAIT reads
  // BB0100FF.
  EXPECT_NE(log.find("vexa_editor_task: unknown command BB0100FF"), std::string::npos);
  unlink(img.c_str());
}

}  // namespace
