// AVI recordings cut off mid-way (the card image copied while the muxer
// writes) are rebuilt from their index files through the public recovery
// entry and the AVI editor, and pass the checks of a closed recording,
// ending on the last whole group the index covers for every stream; a
// discard leaves neither the movie nor its index. The index file's
// snapshot holds the context and the instance, each padded with zeros to
// its slot.
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/avi/avi_fixture.h"
#include "mw/vxp/vxp.h"

namespace {

using namespace avitest;

std::vector<uint32_t> events;
int on_event(uint32_t e)
{
  events.push_back(e);
  return 0;
}

const video_es &long_stream()
{
  // More than one index page (1024 frames), so that the index file holds
  // the snapshot.
  static video_es v = make_video("640x360", 30000, 1001, 1100, 15, "-preset ultrafast -b:v 400k");
  return v;
}

struct recover_case {
  const char *label;
  char audio;  // 0 none, 'a' AAC
  uint8_t at_close;
};

const recover_case CASES[] = {
    {"AacHeaderAtClose", 'a', 1},
    {"AacHeaderAtOpen", 'a', 0},
    {"VideoOnlyHeaderAtClose", 0, 1},
};

class AviRecover : public ::testing::TestWithParam<recover_case> {};

void PrintTo(const recover_case &c, std::ostream *os) { *os << c.label; }
std::string case_name(const ::testing::TestParamInfo<recover_case> &i) { return i.param.label; }

TEST_P(AviRecover, CutOffRecordingIsRebuiltOnItsLastWholeGroup)
{
  const recover_case &c = GetParam();
  const video_es &v = long_stream();
  audio_es a;
  if (c.audio)
    a = make_audio(1100 * 1001 / 30000.0 + 0.3);
  std::string img = sdsys::make_card("128M", "-F 16 -s 8");
  rec_result r;
  std::vector<uint8_t> snapshot;
  aiotest::boot(img, [&] {
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_HDR_AT_CLOSE, c.at_close);
    rec_opts o = avi_rec("D:\\CUT.AVI", &v, c.audio ? &a : nullptr);
    o.budget = 16;
    o.cut_at = {1031, 1077};
    o.image = img;
    o.close = false;  // the power goes before the stop
    o.at_end = [&](fmt_handle_t *, ctx_format_t &ctx) {
      snapshot.resize(AVIMUX_IDX_CTX_SLOT + AVIMUX_IDX_INST_SLOT);
      EXPECT_GE(ctx.index_ops->read(ctx.index_handle, 0, uint32_t(snapshot.size()), snapshot.data()), 0);
    };
    r = record(o);
  });
  ASSERT_EQ(r.open_rc, 0);
  ASSERT_EQ(r.copies.size(), 2u);
  // Nothing past the context or the instance is in their slots.
  ASSERT_EQ(snapshot.size(), size_t(AVIMUX_IDX_CTX_SLOT + AVIMUX_IDX_INST_SLOT));
  for (size_t i = sizeof(ctx_format_t); i < AVIMUX_IDX_CTX_SLOT; i++)
    ASSERT_EQ(snapshot[i], 0) << i;
  for (size_t i = AVIMUX_IDX_INST + sizeof(avimux_inst_t); i < snapshot.size(); i++)
    ASSERT_EQ(snapshot[i], 0) << i;
  EXPECT_EQ(get_le32(&snapshot[AVIMUX_IDX_INST]) >> 8 & 0xff, 1u) << "the saved instance is in use";

  for (const std::string &copy : r.copies) {
    SCOPED_TRACE(copy);
    std::string discard = copy + ".discard";
    ASSERT_EQ(imgdisk::sh("cp --sparse=always " + copy + " " + discard), 0);
    int rc = -99;
    aiotest::boot(copy, [&] {
      (void)storage_setup();
      (void)mw_set_event_cb(on_event);
      events.clear();
      auto p = w("D:\\CUT.AVI");
      rc = movie_recover(p.data());
    });
    EXPECT_EQ(rc, 0);
    // The AVI editor rebuilt it; without a media-file database on this
    // board its entry cannot be added, which the editor reports.
    std::string log = sdsys::last.ring;
    EXPECT_NE(log.find("vexa_editor_avi_task(): dmf_add_obj failed"), std::string::npos)
        << log.substr(log.size() > 1500 ? log.size() - 1500 : 0);
    EXPECT_EQ(events.size(), 1u);
    std::string out;
    EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
    std::string file = pull(copy, "CUT.AVI");
    // The snapshot covers the first page of 1024 video entries (the group
    // that key frame 1021 opens is not whole in it) and, with sound, the
    // first page of 1024 sound entries: about 654 frames' worth.
    uint32_t covered = c.audio ? uint32_t(1024 * (1024.0 / 48000) / (1001.0 / 30000)) : 1023;
    check_avi(file, v, c.audio != 0, covered / 15 * 15, 1);
    unlink(file.c_str());
    unlink(copy.c_str());
    aiotest::boot(discard, [&] {
      (void)storage_setup();
      auto q = w("D:\\CUT.AVI");
      (void)app_video_unsaved_movie_delete(2, q.data());
    });
    // Without a media-file database on this board the entry's removal
    // fails; the files are gone.
    EXPECT_EQ(imgdisk::fsck(discard, &out), 0) << out;
    EXPECT_EQ(run_out("mdir -b -i " + discard + " ::/"), "");
    unlink(discard.c_str());
  }
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, AviRecover, ::testing::ValuesIn(CASES), case_name);

}  // namespace
