// AVI recordings cut off mid-way (the card image copied while the muxer
// writes) are rebuilt from their index files through the public recovery
// entry and the AVI editor, and pass the checks of a closed recording,
// ending on the last whole group the index covers for every stream; a
// discard leaves neither the movie nor its index. The index file's
// snapshot holds the context and the instance, each padded with zeros to
// its slot.
#include <algorithm>
#include <random>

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

// The index file's writes during a recording, through the real index.
namespace spill {
const mw_index_ops_t *real;
uint32_t writes, snapshots;
int32_t write(ctx_index_t *h, uint32_t offset, uint32_t n, const void *buf)
{
  writes++;
  snapshots += offset == 0 ? 1 : 0;
  return real->write(h, offset, n, buf);
}
mw_index_ops_t ops;
void arm(ctx_format_t &c)
{
  real = c.index_ops;
  ops = *real;
  ops.write = write;
  writes = snapshots = 0;
  c.index_ops = &ops;
}
}  // namespace spill

// A recording of 1023 frames fits the first index page: nothing goes to
// the index file (no page, no snapshot) and the close takes every entry
// from memory; two frames more and the page, with the snapshot, goes to
// the index file. Both files pass the checks of a finished recording.
TEST(AviRecoverIndex, ARecordingOf1023FramesNeverSpills)
{
  // No B pictures: the first frames of the stream decode alone.
  video_es v = make_video("320x240", 30000, 1001, 1025, 15, "-preset ultrafast -b:v 300k", 1);
  for (uint32_t frames : {1023u, 1025u}) {
    SCOPED_TRACE(frames);
    std::string img = sdsys::make_card("128M", "-F 16 -s 8");
    rec_result r;
    uint32_t writes = 0, snapshots = 0;
    aiotest::boot(img, [&] {
      rec_opts o = avi_rec("D:\\PAGE.AVI", &v, nullptr);
      o.budget = 16;
      o.frames = frames;
      o.tune = spill::arm;
      r = record(o);
      writes = spill::writes;
      snapshots = spill::snapshots;
    });
    EXPECT_EQ(r.close_rc, 0);
    EXPECT_EQ(r.frames, frames);
    EXPECT_EQ(writes == 0, frames == 1023) << writes;
    EXPECT_EQ(snapshots == 0, frames == 1023) << snapshots;
    std::string file = pull(img, "PAGE.AVI");
    check_avi(file, v, false, frames, 1);
    unlink(file.c_str());
    unlink(img.c_str());
  }
  unlink(v.path.c_str());
}

// Cut-off recordings at cut points a seeded generator picks over more
// than two index pages: each is rebuilt on a whole group the index file
// covers (no more than was recorded, at most a page and two groups less)
// and passes the checks of a finished recording.
TEST(AviRecoverIndex, RecordingsCutAtSeededPointsAreRebuiltOnWholeGroups)
{
  static video_es v = make_video("320x240", 30000, 1001, 2600, 15, "-preset ultrafast -b:v 300k");
  std::mt19937 rng(20261221);
  std::vector<uint32_t> cuts;
  for (int i = 0; i < 4; i++)
    cuts.push_back(1100 + uint32_t(rng() % 1450));
  std::sort(cuts.begin(), cuts.end());
  std::string img = sdsys::make_card("128M", "-F 16 -s 8");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o = avi_rec("D:\\CUT.AVI", &v, nullptr);
    o.budget = 16;
    o.cut_at = cuts;
    o.image = img;
    o.close = false;
    r = record(o);
  });
  ASSERT_EQ(r.open_rc, 0);
  ASSERT_EQ(r.copies.size(), cuts.size());
  for (size_t i = 0; i < r.copies.size(); i++) {
    const std::string &copy = r.copies[i];
    SCOPED_TRACE(std::to_string(cuts[i]) + " " + copy);
    int rc = -99;
    aiotest::boot(copy, [&] {
      (void)storage_setup();
      auto p = w("D:\\CUT.AVI");
      rc = movie_recover(p.data());
    });
    EXPECT_EQ(rc, 0);
    std::string out;
    EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
    std::string file = pull(copy, "CUT.AVI");
    std::vector<uint8_t> f = slurp(file);
    std::vector<chunk> cs = chunks(f);
    const chunk *ix00 = find(cs, "ix00");
    ASSERT_NE(ix00, nullptr);
    uint32_t kept = uint32_t(ix(f, *ix00).size());
    EXPECT_EQ(kept % 15, 0u) << kept;
    EXPECT_LE(kept, cuts[i]);
    EXPECT_GE(kept + 1024 + 30, cuts[i]) << kept;
    check_avi(file, v, false, kept, 1);
    unlink(file.c_str());
    unlink(copy.c_str());
  }
  unlink(img.c_str());
  unlink(v.path.c_str());
}

}  // namespace
