// The ISO editor's edits of a recording split into three MP4 files (the
// shared table of split_fixture.h): the marks count over the whole
// recording, a cut falls inside the segment that holds its mark or on a
// segment border, and the later segments and the media-file database
// follow. Each outcome is checked with ffmpeg (packet CRCs of every file
// equal to the source's kept frames, a silent decode), mdir and fsck.fat.
#include "mw/edit/split_fixture.h"
#include "mw/fmt/iso/iso_fixture.h"

namespace {

using namespace isotest;
using namespace splitdb;

// The segments' pictures, each at another rate with the same parameter
// sets.
const video_es &stream(int seg)
{
  static const video_es v[3] = {segment_video("640x360", "-b:v 2000k"),
                                segment_video("640x360", "-b:v 1500k"),
                                segment_video("640x360", "-b:v 1000k")};
  return v[seg];
}

// The three segments recorded once; each case edits a copy of the card.
const std::string &recorded()
{
  static const std::string img = record_segments("MP4", [](int k, const char *name) {
    rec_opts o;
    o.mux = 7;
    o.name = name;
    o.video = &stream(k);
    o.audio = &segment_aac();
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
  });
  return img;
}

const crc_lists &recorded_crcs()
{
  static crc_lists c = splitdb::recorded_crcs(recorded());
  return c;
}

class IsoEditSplit : public ::testing::TestWithParam<split_case> {};

TEST_P(IsoEditSplit, MarksOverTheWholeRecordingEditTheRightFiles)
{
  const split_case &c = GetParam();
  const std::string &src = recorded();
  const crc_lists &src_crc = recorded_crcs();
  for (const auto &l : src_crc)
    ASSERT_EQ(l.size(), FRAMES);
  ext = "MP4";
  std::string img = src + "." + c.label;
  ASSERT_EQ(imgdisk::sh("cp --sparse=always " + src + " " + img), 0);
  reset();
  aiotest::boot(img, [&] { edit_split(mw_impl_ids.editor_iso, c, nullptr); });
  const std::string &r = sdsys::last.ring;
  std::string log = r.substr(r.size() > 4000 ? r.size() - 4000 : 0);
  EXPECT_EQ(events(), std::vector<uint32_t>{c.event}) << log;
  expect_case_outcome(img, c, src_crc, log);
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, IsoEditSplit, ::testing::ValuesIn(CASES), case_name);

TEST(IsoEditSplitPowerCut, EveryCutLeavesTheOldFilesOrTheNewOnes)
{
  const std::string &src = recorded();
  const crc_lists &src_crc = recorded_crcs();
  ext = "MP4";
  expect_power_cuts_leave_old_or_new(src, src_crc, mw_impl_ids.editor_iso);
}

TEST(IsoEditSplitMerge, AMergeTheIndexCannotHoldJoinsTheFilesInTheDatabase)
{
  const std::string &src = recorded();
  const crc_lists &src_crc = recorded_crcs();
  ext = "MP4";
  expect_merge_joins_in_database_when_the_index_is_small(src, src_crc, mw_impl_ids.editor_iso);
}

// A recording of the most files an object may have (99): a divide inside
// its second file, both parts kept, renames the 97 files behind it to the
// new object's names in the same journal as the file's own edit. The plan
// takes them all (the edit is not refused), and the card and the database
// end with both objects whole.
TEST(IsoEditSplitLong, ADivideOfANinetyNineFileRecordingRenamesEveryLaterFile)
{
  const std::string &src = recorded();
  const crc_lists &src_crc = recorded_crcs();
  constexpr size_t FILES = 99;
  ext = "MP4";
  std::string img = src + ".long";
  ASSERT_EQ(imgdisk::sh("cp --sparse=always " + src + " " + img), 0);
  std::string third = pull(img, "VE020001.MP4");
  std::vector<std::string> old_object = {segment_path(0), segment_path(1), segment_path(2)};
  for (size_t k = 3; k < FILES; k++) {
    std::string n = segment_name(1, k);
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + third + " ::/" + n.substr(3)), 0);
    old_object.push_back(n);
  }
  unlink(third.c_str());
  objects = {old_object};
  next_object = 2;
  const split_case &c = case_named("DivideKeepBothInsideTheSecondSegment");
  aiotest::boot(img, [&] { edit_split(mw_impl_ids.editor_iso, c, nullptr); });
  const std::string &r = sdsys::last.ring;
  std::string log = r.substr(r.size() > 4000 ? r.size() - 4000 : 0);
  EXPECT_EQ(events(), std::vector<uint32_t>{MW_EDITOR_EVT_DONE}) << log;
  std::vector<std::string> second = {"D:\\VEXI0002.MP4"};
  for (size_t k = 1; k + 1 < FILES; k++)
    second.push_back(segment_name(2, k));
  EXPECT_EQ(objects, (std::vector<std::vector<std::string>>{{segment_path(0), segment_path(1)}, second}))
      << log;
  std::vector<std::string> want_files = {"VE010001.MP4", "VEXI0001.MP4"};
  for (const std::string &n : second)
    want_files.push_back(n.substr(3));
  std::sort(want_files.begin(), want_files.end());
  EXPECT_EQ(files_on(img), want_files);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  // The cut file's right part and the last renamed file hold their frames.
  std::string right = pull(img, "VEXI0002.MP4"), last = pull(img, segment_name(2, FILES - 2).substr(3));
  EXPECT_EQ(crcs(right, 0), std::vector<std::string>(src_crc[1].begin() + 30, src_crc[1].end()));
  EXPECT_EQ(crcs(last, 0), src_crc[2]);
  unlink(right.c_str());
  unlink(last.c_str());
  unlink(img.c_str());
}

}  // namespace
