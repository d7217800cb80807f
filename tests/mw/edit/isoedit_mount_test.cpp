// An edit the power cut off is finished when the card is mounted, before
// any editor request: the card is copied in the middle of a partial
// delete's plan, then the whole firmware with its application boots with
// that card; once it is taken, the card holds the edited file alone
// (ffmpeg's framemd5, mdir, fsck.fat).
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/edit/edit_fixture.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "system/app_board.h"

namespace {

using namespace isotest;
using namespace edittest;

constexpr uint32_t FRAMES = 60, GOP = 15, TICK = 3003;

TEST(IsoEditPowerCut, AnEditCutOffIsFinishedWhenTheCardIsMounted)
{
  video_es v = make_video("640x360", 30000, 1001, FRAMES, GOP, "-preset ultrafast -b:v 2000k");
  unlink(v.path.c_str());
  audio_es a = make_audio(FRAMES * 1001 / 30000.0 + 0.2);
  std::string img = sdsys::make_card("512M", "-F 32 -s 8");
  image_of = img;
  copies.clear();
  aiotest::boot(img, [&] {
    rec_opts o;
    o.name = "D:\\MOV00001.MP4";
    o.video = &v;
    o.audio = &a;
    o.budget = 8;
    ASSERT_EQ(record(o).close_rc, 0);
    (void)storage_setup();
    int32_t inst = mw_impl_ids.editor_iso;
    (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
    auto p = w(o.name);
    edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
    ASSERT_EQ(mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add)), 0);
    (void)mw_edit_cmd(MW_EDITOR_MARK_A, inst, int32_t((20 * TICK + TICK / 2) / 90));
    (void)mw_edit_cmd(MW_EDITOR_MARK_B, inst, int32_t((40 * TICK + TICK / 2) / 90));
    edtjrnl_observer = copy_card;
    (void)mw_edit_cmd(MW_EDITOR_PARTIAL_DELETE | MW_EDITOR_WAIT, inst, 0);
    edtjrnl_observer = nullptr;
  });
  ASSERT_GE(copies.size(), 8u);
  // A copy from the middle of the plan: its journal holds the steps left.
  std::string cut = copies[copies.size() / 2];
  std::string mid = run_out("mdir -b -i " + cut + " ::/");
  EXPECT_NE(mid.find("EDIT.JNL"), std::string::npos) << mid;

  appboard::board b("512M");
  b.card.image = cut.c_str();
  std::string log = b.boot([&] {
    static const uint16_t JOURNAL[] = {'D', ':', '\\', 'E', 'D', 'I', 'T', '.', 'J', 'N', 'L', 0};
    EXPECT_TRUE(sdsys::wait_until(
        [] {
          ff_stat_t st{};
          return appboard::ring_since(0).find("Card inserted") != std::string::npos &&
                 ff_fstat(JOURNAL, &st) != 0;
        },
        60000));
  });
  EXPECT_EQ(log, "");
  std::string out;
  EXPECT_EQ(imgdisk::fsck(cut, &out), 0) << out;
  std::string files = run_out("mdir -b -i " + cut + " ::/");
  EXPECT_EQ(files.find(".edt"), std::string::npos) << files;
  EXPECT_EQ(files.find("EDIT.JN"), std::string::npos) << files;
  std::string file = pull(cut, "MOV00001.MP4");
  std::vector<std::string> want(v.md5.begin(), v.md5.begin() + 15);
  want.insert(want.end(), v.md5.begin() + 30, v.md5.end());
  EXPECT_EQ(framemd5(file, "-map 0:v"), want);
  unlink(file.c_str());
  for (const std::string &c : copies)
    unlink(c.c_str());
  unlink(img.c_str());
}

}  // namespace
