// The edit-list commands on a stand-in editor manager: the clean of each
// type and its refusal outside 0..5, a picture that cannot be listed (no
// orientation written), and a failed orientation write that still leaves
// the list clean and returns its own error. The write itself on a card is
// PlayRotate's (exiftool).
#include "app_fixture.h"

#include "app/app_edit.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/mw.h"

using namespace apptest;

namespace {

struct edit_log {
  std::vector<std::pair<mw_cmd_t, int32_t>> sent;  // command, instance
  int add_result = 0, clean_result = 0;
} fake;

int fake_func(int32_t inst, mw_cmd_t cmd, int32_t)
{
  fake.sent.push_back({cmd, inst});
  if (cmd == MW_EDITOR_ADD_FILE)
    return fake.add_result;
  if (cmd == MW_EDITOR_CLEAN_LIST)
    return fake.clean_result;
  return 0;
}
const edtmgr_ops_t FAKE_EDITOR = {nullptr, nullptr, nullptr, nullptr, nullptr, fake_func, nullptr};

mw_impl_ids_t saved_ids;

void install()
{
  fake = {};
  saved_ids = mw_impl_ids;
  mw_ctx.editor = &FAKE_EDITOR;
  mw_impl_ids.editor_iso = 10, mw_impl_ids.edit_fmt[1] = 11, mw_impl_ids.editor_ts = 12;
  mw_impl_ids.editor_avi = 13, mw_impl_ids.editor_exif = 14;
}

const uint16_t NAME[] = {'D', ':', '\\', 'A', '.', 'J', 'P', 'G', 0};

TEST(AppEdit, EachTypeCleansItsEditorsListAndOtherTypesAreRefused)
{
  run([] {
    install();
    fake.clean_result = 3;
    const int32_t inst[] = {10, 11, 12, 13, 14, -1};
    for (int t = 0; t < APP_EDIT_TYPES; t++) {
      fake.sent.clear();
      EXPECT_EQ(app_edit_clean_list(t), t == 5 ? -1 : 3) << t << ": the editor's result";
      if (t < 5) {
        ASSERT_EQ(fake.sent.size(), 1u) << t;
        EXPECT_EQ(fake.sent[0].first, MW_EDITOR_CLEAN_LIST);
        EXPECT_EQ(fake.sent[0].second, inst[t]);
      }
    }
    for (int t : {-1, 6, 99}) {
      fake.sent.clear();
      size_t from = ring().size();
      EXPECT_EQ(app_edit_clean_list(t), -1) << t;
      EXPECT_TRUE(fake.sent.empty()) << t;
      EXPECT_NE(ring().find("ERROR: do not support this editting !!!", from), std::string::npos) << t;
    }
    mw_ctx.editor = nullptr;
    mw_impl_ids = saved_ids;
  });
}

TEST(AppEdit, APictureThatCannotBeListedGetsNoOrientation)
{
  run([] {
    install();
    fake.add_result = -5;
    size_t from = ring().size();
    EXPECT_EQ(app_edit_set_orientation(NAME, 6), -5);
    ASSERT_EQ(fake.sent.size(), 1u) << "only the add";
    EXPECT_EQ(fake.sent[0].first, MW_EDITOR_ADD_FILE);
    EXPECT_EQ(fake.sent[0].second, 14) << "the still editor's instance";
    EXPECT_NE(ring().find("Cannot add ediit list", from), std::string::npos);
    EXPECT_EQ(ring().find("Cannot set orientation", from), std::string::npos);
    mw_ctx.editor = nullptr;
    mw_impl_ids = saved_ids;
  });
}

TEST(AppEdit, AFailedOrientationStillCleansTheListAndReturnsItsOwnError)
{
  run([] {
    install();
    fake.clean_result = 0;
    // The stand-in lists the file, but no still editor instance holds it:
    // the write fails.
    size_t from = ring().size();
    EXPECT_EQ(app_edit_set_orientation(NAME, 8), -1);
    ASSERT_EQ(fake.sent.size(), 2u);
    EXPECT_EQ(fake.sent[0].first, MW_EDITOR_ADD_FILE);
    EXPECT_EQ(fake.sent[1].first, MW_EDITOR_CLEAN_LIST);
    EXPECT_EQ(fake.sent[1].second, 14);
    EXPECT_NE(ring().find("Cannot set orientation", from), std::string::npos);
    mw_ctx.editor = nullptr;
    mw_impl_ids = saved_ids;
  });
}

}  // namespace
