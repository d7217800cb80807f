// Edits of a recording split into three files: the marks count over the
// whole recording, a cut falls inside the segment that holds its mark or on
// a segment border, and the later segments and the media-file database
// follow. A database of the test's own knows the objects and their
// segment names (and removes a tail's files when it forgets it, as the
// DCF database does). Each outcome is checked with ffmpeg (packet CRCs of
// every file equal to the source's kept frames, a silent decode), mdir and
// fsck.fat.
#include <array>

#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/edit/edit_fixture.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "mw/mw_dmf.h"

namespace {

using namespace isotest;
using namespace edittest;

constexpr uint32_t FRAMES = 60, GOP = 15, TICK = 3003;

// The segments' pictures, each other ones (at other rates) with the same
// parameter sets, so that a file's packets tell which segment they are of.
const video_es &stream(int seg)
{
  static video_es v[3];
  static const char *const rates[3] = {"2000k", "1500k", "1000k"};
  if (v[seg].aus.empty()) {
    v[seg] = make_video("640x360", 30000, 1001, FRAMES, GOP,
                        std::string("-preset ultrafast -b:v ") + rates[seg]);
    unlink(v[seg].path.c_str());
  }
  return v[seg];
}

const audio_es &aac()
{
  static audio_es a = make_audio(FRAMES * 1001 / 30000.0 + 0.2);
  return a;
}

// ---- The test's media-file database --------------------------------------------------

// Each object: its files in segment order ("D:\VEXI0001.MP4", then
// "D:\VE010001.MP4", ...).
std::vector<std::vector<std::string>> objects;
int next_object = 2;

std::string narrow(const uint16_t *c)
{
  std::string s;
  for (; c && *c; c++)
    s += char(*c);
  return s;
}

void widen(const std::string &s, uint16_t *out)
{
  for (size_t i = 0; i <= s.size(); i++)
    out[i] = i < s.size() ? uint8_t(s[i]) : 0;
}

std::string segment_name(int object, size_t k)
{
  char b[32];
  if (k == 0)
    snprintf(b, sizeof b, "D:\\VEXI%04d.MP4", object);
  else
    snprintf(b, sizeof b, "D:\\VE%02d%04d.MP4", int(k), object);
  return b;
}

// The object and segment of a name: false when no object holds it.
bool find(const std::string &n, size_t *o, size_t *k)
{
  for (size_t i = 0; i < objects.size(); i++)
    for (size_t j = 0; j < objects[i].size(); j++)
      if (objects[i][j] == n) {
        *o = i, *k = j;
        return true;
      }
  return false;
}

int object_number(const std::string &first) { return atoi(first.c_str() + 7); }

int db_init(int32_t *id)
{
  *id = 0;
  return 0;
}
int db_create(const void *) { return 0; }
int db_func(mw_cmd_t cmd, int32_t param)
{
  auto r = reinterpret_cast<const int32_t *>(uintptr_t(uint32_t(param)));
  auto name_at = [&](int i) { return reinterpret_cast<uint16_t *>(uintptr_t(uint32_t(r[i]))); };
  size_t o = 0, k = 0;
  switch (cmd) {
  case MW_DMF_GET_SEGMENT_NUM:
    if (!find(narrow(name_at(1)), &o, &k))
      return -1;
    return k == 0 ? int(objects[o].size()) : 0;
  case MW_DMF_GET_SPLIT_FILE:
    if (!find(narrow(name_at(1)), &o, &k) || k != 0 || r[4] < 0 || size_t(r[4]) >= objects[o].size())
      return -1;
    widen(objects[o][size_t(r[4])], name_at(2));
    return 0;
  case MW_DMF_CREATE_FILE: {
    // A new object, or (last word 1) the next segment of the newest one.
    std::string n;
    if (r[4] == 0) {
      n = segment_name(next_object++, 0);
      objects.push_back({n});
    } else {
      std::vector<std::string> &last = objects.back();
      n = segment_name(object_number(last[0]), last.size());
      last.push_back(n);
    }
    widen(n, name_at(2));
    return 0;
  }
  case MW_DMF_DEL_FILE: {
    // The object from this segment on, with its files.
    if (!find(narrow(name_at(1)), &o, &k))
      return -1;
    for (size_t j = k; j < objects[o].size(); j++) {
      uint16_t wn[64];
      widen(objects[o][j], wn);
      (void)ff_remove(wn);
    }
    objects[o].resize(k);
    if (k == 0)
      objects.erase(objects.begin() + long(o));
    return 0;
  }
  case MW_DMF_MERGE_FILE: {
    // The second object's files become the first's next segments.
    size_t o2 = 0, k2 = 0;
    if (!find(narrow(name_at(1)), &o, &k) || !find(narrow(name_at(2)), &o2, &k2) || k || k2 || o == o2)
      return -1;
    int num = object_number(objects[o][0]);
    for (const std::string &f : objects[o2]) {
      std::string to = segment_name(num, objects[o].size());
      uint16_t a[64], b[64];
      widen(f, a);
      widen(to, b);
      if (ff_move(a, b) != 0)
        return -1;
      objects[o].push_back(to);
    }
    objects.erase(objects.begin() + long(o2));
    return 0;
  }
  default: return 0;
  }
}
constexpr mw_dmf_ops_t db_ops = {db_init, db_create, nullptr, nullptr, nullptr, db_func};

void use_test_db()
{
  int32_t slot = 3;
  (void)mw_sys_cmd_set_active_slot(&slot);
  int32_t id = 0xff, index = -1;
  ASSERT_EQ(mw_dmf_register_ops(&db_ops, &id), 0);
  const dmf_instance_t movies = {'D', 0, 2, 0, 0};
  ASSERT_EQ(mw_dmf_create_instance(&movies, &index), 0);
}

// ---- The edits -------------------------------------------------------------------------

// Frames [from, to), then [from2, to2), of segment seg of the source
// recording.
struct part {
  uint32_t seg, from, to, from2 = 0, to2 = 0;
};

struct split_case {
  const char *label;
  mw_cmd_t cmd;
  int32_t arg;              // the divide's mode
  uint32_t mark_a, mark_b;  // frames on the recording's time line (60 a segment)
  uint32_t event;
  // The objects after the edit: each file's name and the frames it holds.
  std::vector<std::vector<std::pair<const char *, part>>> after;
};

const split_case CASES[] = {
    // Frame 10 of the second segment lies before its second key frame:
    // the cut falls on the border and no file is edited.
    {"DivideKeepBothAtABorder",
     MW_EDITOR_DIVIDE,
     0,
     70,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {0, 0, 60}}}, {{"VEXI0002.MP4", {1, 0, 60}}, {"VE010002.MP4", {2, 0, 60}}}}},
    {"DivideKeepBothInsideTheSecondSegment",
     MW_EDITOR_DIVIDE,
     0,
     100,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {0, 0, 60}}, {"VE010001.MP4", {1, 0, 30}}},
      {{"VEXI0002.MP4", {1, 30, 60}}, {"VE010002.MP4", {2, 0, 60}}}}},
    {"DivideDropLeftInsideTheSecondSegment",
     MW_EDITOR_DIVIDE,
     1,
     100,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {1, 30, 60}}, {"VE010001.MP4", {2, 0, 60}}}}},
    {"DivideDropRightInsideTheSecondSegment",
     MW_EDITOR_DIVIDE,
     2,
     100,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {0, 0, 60}}, {"VE010001.MP4", {1, 0, 30}}}}},
    // Frame 50 lies behind the first segment's last key frame (45): the
    // cut falls on the next border.
    {"DivideDropRightBehindTheLastKeyFrame",
     MW_EDITOR_DIVIDE,
     2,
     50,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {0, 0, 60}}}}},
    {"DivideDropLeftAtABorder",
     MW_EDITOR_DIVIDE,
     1,
     125,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {2, 0, 60}}}}},
    // Mark A in the first segment (14 frames behind its key frame), B in
    // the third: B counts on from the key frame A's cut keeps.
    {"CropOverSegments",
     MW_EDITOR_CROP,
     0,
     44,
     140,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {0, 30, 60}}, {"VE010001.MP4", {1, 0, 60}}, {"VE020001.MP4", {2, 0, 15}}}}},
    {"CropInsideOneSegment",
     MW_EDITOR_CROP,
     0,
     75,
     110,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {1, 15, 45}}}}},
    {"PartialDeleteInsideOneSegment",
     MW_EDITOR_PARTIAL_DELETE,
     0,
     75,
     110,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {0, 0, 60}}, {"VE010001.MP4", {1, 0, 15, 45, 60}}, {"VE020001.MP4", {2, 0, 60}}}}},
    // Deletes the second half of segment 0 and the first of segment 1: the
    // two sides are one recording again (joined in the database).
    {"PartialDeleteOverSegments",
     MW_EDITOR_PARTIAL_DELETE,
     0,
     40,
     100,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001.MP4", {0, 0, 30}}, {"VE010001.MP4", {1, 30, 60}}, {"VE020001.MP4", {2, 0, 60}}}}},
    // Mark A behind the first segment's last key frame, B before the
    // second's second one: nothing lies between them to delete.
    {"PartialDeleteOfNothingIsRefused",
     MW_EDITOR_PARTIAL_DELETE,
     0,
     50,
     70,
     MW_EDITOR_EVT_FAIL_3,
     {{{"VEXI0001.MP4", {0, 0, 60}}, {"VE010001.MP4", {1, 0, 60}}, {"VE020001.MP4", {2, 0, 60}}}}},
};

class IsoEditSplit : public ::testing::TestWithParam<split_case> {};

void PrintTo(const split_case &c, std::ostream *os) { *os << c.label; }
std::string case_name(const ::testing::TestParamInfo<split_case> &i) { return i.param.label; }

const char *const SEGMENTS[] = {"D:\\VEXI0001.MP4", "D:\\VE010001.MP4", "D:\\VE020001.MP4"};

// The three segments recorded once; each case edits a copy of the card.
const std::string &recorded()
{
  static std::string img;
  if (!img.empty())
    return img;
  img = sdsys::make_card("512M", "-F 32 -s 8");
  atexit([] { unlink(img.c_str()); });
  aiotest::boot(img, [&] {
    for (int k = 0; k < 3; k++) {
      rec_opts o;
      o.mux = 7;
      o.name = SEGMENTS[k];
      o.video = &stream(k);
      o.audio = &aac();
      o.budget = 8;
      EXPECT_EQ(record(o).close_rc, 0);
    }
  });
  return img;
}

// The packet CRCs of the recorded segments' pictures.
using crc_lists = std::array<std::vector<std::string>, 3>;
const crc_lists &recorded_crcs()
{
  static crc_lists c;
  for (int k = 0; k < 3 && c[k].empty(); k++) {
    std::string f = pull(recorded(), SEGMENTS[k] + 3);
    c[k] = crcs(f, 0);
    unlink(f.c_str());
  }
  return c;
}

// On the board: the case's edit of the recording through the editor
// manager, the journal's observer set while it runs.
void edit_split(const split_case &c, void (*observer)(uint32_t))
{
  (void)storage_setup();
  use_test_db();
  (void)mw_set_event_cb(on_event);
  events().clear();
  int32_t inst = mw_impl_ids.editor_iso;
  (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
  auto p = w(SEGMENTS[0]);
  edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
  ASSERT_EQ(mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add)), 0);
  (void)mw_edit_cmd(MW_EDITOR_MARK_A, inst, int32_t((c.mark_a * TICK + TICK / 2) / 90));
  (void)mw_edit_cmd(MW_EDITOR_MARK_B, inst, int32_t((c.mark_b * TICK + TICK / 2) / 90));
  edtjrnl_observer = observer;
  EXPECT_EQ(mw_edit_cmd(c.cmd | MW_EDITOR_WAIT, inst, c.arg), 0);
  edtjrnl_observer = nullptr;
}

TEST_P(IsoEditSplit, MarksOverTheWholeRecordingEditTheRightFiles)
{
  const split_case &c = GetParam();
  const std::string &src = recorded();
  const crc_lists &src_crc = recorded_crcs();
  for (const auto &l : src_crc)
    ASSERT_EQ(l.size(), FRAMES);

  std::string img = src + "." + c.label;
  ASSERT_EQ(imgdisk::sh("cp --sparse=always " + src + " " + img), 0);
  objects = {{SEGMENTS[0], SEGMENTS[1], SEGMENTS[2]}};
  next_object = 2;
  aiotest::boot(img, [&] { edit_split(c, nullptr); });
  const std::string &r = sdsys::last.ring;
  std::string log = r.substr(r.size() > 4000 ? r.size() - 4000 : 0);
  EXPECT_EQ(events(), std::vector<uint32_t>{c.event}) << log;

  // The database holds the objects expected, the card exactly their files.
  std::vector<std::vector<std::string>> want_db;
  std::vector<std::string> want_files;
  for (const auto &obj : c.after) {
    want_db.emplace_back();
    for (const auto &f : obj) {
      want_db.back().push_back(std::string("D:\\") + f.first);
      want_files.push_back(f.first);
    }
  }
  std::sort(want_files.begin(), want_files.end());
  EXPECT_EQ(objects, want_db) << log;
  EXPECT_EQ(files_on(img), want_files) << log;
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;

  // Every file holds exactly the source's frames of its part.
  for (const auto &obj : c.after)
    for (const auto &f : obj) {
      SCOPED_TRACE(f.first);
      std::string file = pull(img, f.first);
      const part &pt = f.second;
      const std::vector<std::string> &from = src_crc[pt.seg];
      std::vector<std::string> want(from.begin() + pt.from, from.begin() + pt.to);
      want.insert(want.end(), from.begin() + pt.from2, from.begin() + pt.to2);
      EXPECT_EQ(crcs(file, 0), want);
      EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
      unlink(file.c_str());
    }
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, IsoEditSplit, ::testing::ValuesIn(CASES), case_name);

// The card holds exactly the files of `objs`, each with its part's frames:
// true, or false with what differs in *why.
bool card_holds(const std::string &img, const std::vector<std::vector<std::pair<const char *, part>>> &objs,
                const crc_lists &src_crc, std::string *why)
{
  std::vector<std::string> want_files;
  for (const auto &obj : objs)
    for (const auto &f : obj)
      want_files.push_back(f.first);
  std::sort(want_files.begin(), want_files.end());
  std::vector<std::string> files = files_on(img);
  if (files != want_files) {
    for (const std::string &f : files)
      *why += f + " ";
    return false;
  }
  for (const auto &obj : objs)
    for (const auto &f : obj) {
      std::string file = pull(img, f.first);
      const part &pt = f.second;
      const std::vector<std::string> &from = src_crc[pt.seg];
      std::vector<std::string> want(from.begin() + pt.from, from.begin() + pt.to);
      want.insert(want.end(), from.begin() + pt.from2, from.begin() + pt.to2);
      bool same = crcs(file, 0) == want && run_out("ffmpeg -v error -i " + file + " -f null - 2>&1").empty();
      unlink(file.c_str());
      if (!same) {
        *why += std::string(f.first) + " holds other frames";
        return false;
      }
    }
  return true;
}

// A power cut at every step of an edit that removes and renames the other
// files of the recording: once the card is mounted again (the journal
// finishes or undoes the edit), it holds the three old files as they were
// or exactly the edit's files, never a mix of old and new names.
TEST(IsoEditSplitPowerCut, EveryCutLeavesTheOldFilesOrTheNewOnes)
{
  const std::string &src = recorded();
  const crc_lists &src_crc = recorded_crcs();
  const std::vector<std::vector<std::pair<const char *, part>>> before = {
      {{"VEXI0001.MP4", {0, 0, 60}}, {"VE010001.MP4", {1, 0, 60}}, {"VE020001.MP4", {2, 0, 60}}}};
  // A cut at a border edits no file: its plan is all renames and removes,
  // and every copy is taken once it is on the card (the new files then).
  const std::pair<const char *, bool> edits[] = {
      {"DivideDropLeftInsideTheSecondSegment", true},  {"DivideKeepBothInsideTheSecondSegment", true},
      {"DivideDropRightInsideTheSecondSegment", true}, {"DivideDropLeftAtABorder", false},
      {"DivideDropRightBehindTheLastKeyFrame", false}, {"CropInsideOneSegment", true}};
  for (auto [label, old_seen] : edits) {
    SCOPED_TRACE(label);
    const split_case &c = *std::find_if(std::begin(CASES), std::end(CASES),
                                        [&](const split_case &x) { return std::string(x.label) == label; });
    std::string img = src + ".cut." + label;
    ASSERT_EQ(imgdisk::sh("cp --sparse=always " + src + " " + img), 0);
    objects = {{SEGMENTS[0], SEGMENTS[1], SEGMENTS[2]}};
    next_object = 2;
    image_of = img;
    copies.clear();
    aiotest::boot(img, [&] { edit_split(c, copy_card); });
    EXPECT_GE(copies.size(), 2u) << sdsys::last.ring;
    bool saw_old = false, saw_new = false;
    for (const std::string &copy : copies) {
      SCOPED_TRACE(copy);
      aiotest::boot(copy, [&] {
        (void)storage_setup();
        EXPECT_EQ(edtjrnl_resume('D'), 0);
      });
      std::string out, why_old, why_new;
      EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
      if (card_holds(copy, before, src_crc, &why_old))
        saw_old = true;
      else if (card_holds(copy, c.after, src_crc, &why_new))
        saw_new = true;
      else
        ADD_FAILURE() << "neither the old files nor the new ones: " << why_old << "/ " << why_new;
      unlink(copy.c_str());
    }
    EXPECT_EQ(saw_old, old_seen);
    EXPECT_TRUE(saw_new);
    unlink(img.c_str());
  }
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
  std::string img = src + ".long";
  ASSERT_EQ(imgdisk::sh("cp --sparse=always " + src + " " + img), 0);
  std::string third = pull(img, "VE020001.MP4");
  std::vector<std::string> old_object = {SEGMENTS[0], SEGMENTS[1], SEGMENTS[2]};
  for (size_t k = 3; k < FILES; k++) {
    std::string n = segment_name(1, k);
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + third + " ::/" + n.substr(3)), 0);
    old_object.push_back(n);
  }
  unlink(third.c_str());
  objects = {old_object};
  next_object = 2;
  const split_case &c = *std::find_if(std::begin(CASES), std::end(CASES), [](const split_case &x) {
    return std::string(x.label) == "DivideKeepBothInsideTheSecondSegment";
  });
  aiotest::boot(img, [&] { edit_split(c, nullptr); });
  const std::string &r = sdsys::last.ring;
  std::string log = r.substr(r.size() > 4000 ? r.size() - 4000 : 0);
  EXPECT_EQ(events(), std::vector<uint32_t>{MW_EDITOR_EVT_DONE}) << log;
  std::vector<std::string> second = {"D:\\VEXI0002.MP4"};
  for (size_t k = 1; k + 1 < FILES; k++)
    second.push_back(segment_name(2, k));
  EXPECT_EQ(objects, (std::vector<std::vector<std::string>>{{SEGMENTS[0], SEGMENTS[1]}, second})) << log;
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
