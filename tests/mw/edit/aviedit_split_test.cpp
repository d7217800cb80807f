// The AVI editor's edits of a recording split into three AVI files (the
// shared table of split_fixture.h, the same as the ISO editor's): the
// marks count over the whole recording, a cut falls inside the segment
// that holds its mark or on a segment border, and the later segments and
// the media-file database follow. The second segment carries an 'AVIX'
// RIFF from its second half on. Each file left is checked with ffmpeg
// (packet CRCs equal to the source's kept frames, a decode without an
// error), ffprobe (frame count and duration of its header), mdir and
// fsck.fat; a power cut at every step leaves the old files or the new ones.
#include "mw/edit/split_fixture.h"
#include "mw/fmt/avi/avi_fixture.h"

namespace {

using namespace avitest;
using namespace splitdb;

// The segments' pictures at other rates with the same picture size, so
// that a file's packets tell which segment they are of; the second's
// (about 1.4 MB) is above the 'AVIX' limit of 1 MB.
const video_es &stream(int seg)
{
  static const video_es v[3] = {segment_video("800x450", "-b:v 2000k"), segment_video("800x450", "-qp 10"),
                                segment_video("800x450", "-b:v 1000k")};
  return v[seg];
}

// The three segments recorded once, the second with an 'AVIX' RIFF; each
// case edits a copy of the card.
const std::string &recorded()
{
  static const std::string img = record_segments("AVI", [](int k, const char *name) {
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, k == 1 ? 1 : 0xffffffffu);
    rec_opts o = avi_rec(name, &stream(k), &segment_aac());
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, 0xffffffffu);
  });
  return img;
}

const crc_lists &recorded_crcs()
{
  static crc_lists c = splitdb::recorded_crcs(recorded());
  return c;
}

// The duration of the file's video and the frames its header counts, as
// ffprobe reads them: "seconds,frames".
std::string probed(const std::string &file)
{
  return run_out("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames,duration -of csv=p=0 " +
                 file);
}

std::string expected_probe(uint32_t frames)
{
  char b[64];
  snprintf(b, sizeof b, "%.6f,%u\n", frames * 1001 / 30000.0, unsigned(frames));
  return b;
}

TEST(AviEditSplitSource, TheSecondSegmentSpansTwoRiffs)
{
  const std::string &img = recorded();
  std::string f = pull(img, segment_path(1).substr(3));
  std::vector<uint8_t> d = slurp(f);
  std::vector<chunk> cs = chunks(d);
  const chunk *second = find(cs, "RIFF", 1);
  ASSERT_NE(second, nullptr) << d.size() << " bytes";
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&d[second->data]), 4), "AVIX");
  // The 'AVIX' RIFF starts in the second half of the segment, where the
  // divides and crops of the table cut.
  std::vector<ix_entry> ve = ix(d, *find(cs, "ix00"));
  ASSERT_EQ(ve.size(), FRAMES);
  uint32_t in_first = 0;
  while (in_first < ve.size() && ve[in_first].pos < second->data)
    in_first++;
  EXPECT_GT(in_first, 30u);
  ASSERT_LT(in_first, 60u);
  EXPECT_TRUE(ve[in_first].key);
  EXPECT_EQ(probed(f), expected_probe(FRAMES));
  unlink(f.c_str());
}

class AviEditSplit : public ::testing::TestWithParam<split_case> {};

TEST_P(AviEditSplit, MarksOverTheWholeRecordingEditTheRightFiles)
{
  const split_case &c = GetParam();
  const std::string &src = recorded();
  const crc_lists &src_crc = recorded_crcs();
  for (const auto &l : src_crc)
    ASSERT_EQ(l.size(), FRAMES);
  ext = "AVI";
  std::string img = src + "." + c.label;
  ASSERT_EQ(imgdisk::sh("cp --sparse=always " + src + " " + img), 0);
  reset();
  aiotest::boot(img, [&] { edit_split(mw_impl_ids.editor_avi, c, nullptr); });
  const std::string &r = sdsys::last.ring;
  std::string log = r.substr(r.size() > 4000 ? r.size() - 4000 : 0);
  EXPECT_EQ(events(), std::vector<uint32_t>{c.event}) << log;
  expect_case_outcome(img, c, src_crc, log);
  // Each file's header counts its frames and gives their duration; one
  // that kept an 'AVIX' RIFF is OpenDML to mediainfo.
  for (const auto &obj : c.after)
    for (const auto &f : obj) {
      SCOPED_TRACE(f.first);
      std::string file = pull(img, file_of(f.first));
      const part &pt = f.second;
      EXPECT_EQ(probed(file), expected_probe(pt.to - pt.from + pt.to2 - pt.from2));
      std::vector<uint8_t> d = slurp(file);
      std::vector<chunk> cs = chunks(d);
      if (find(cs, "RIFF", 1)) {
        EXPECT_NE(run_out("mediainfo --Inform='General;%Format_Profile%' " + file).find("OpenDML"),
                  std::string::npos);
      }
      unlink(file.c_str());
    }
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, AviEditSplit, ::testing::ValuesIn(CASES), case_name);

TEST(AviEditSplitPowerCut, EveryCutLeavesTheOldFilesOrTheNewOnes)
{
  const std::string &src = recorded();
  const crc_lists &src_crc = recorded_crcs();
  ext = "AVI";
  expect_power_cuts_leave_old_or_new(src, src_crc, mw_impl_ids.editor_avi);
}

TEST(AviEditSplitMerge, AMergeTheIndexCannotHoldJoinsTheFilesInTheDatabase)
{
  const std::string &src = recorded();
  const crc_lists &src_crc = recorded_crcs();
  ext = "AVI";
  expect_merge_joins_in_database_when_the_index_is_small(src, src_crc, mw_impl_ids.editor_avi);
}

}  // namespace
