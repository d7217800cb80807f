// The movie editors' edits of a recording split into three files of 60
// frames (GOP 15), shared by the format's tests: a media-file database of
// the tests' own, which knows the objects and their segment names
// ("D:\VEXI0001.EXT", then "D:\VE010001.EXT", ...), gives new objects and
// next segments and removes a tail's files when it forgets it (as the DCF
// database does); the table of edits with the files and frames each leaves;
// the edit on the board; and the check of a card against the frames each
// file must hold (ffmpeg's packet CRCs and a silent decode, mdir).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edit/edit_fixture.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/idxtemp/idx_temp.h"
#include "mw/mw_index.h"

#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"

namespace splitdb {

using namespace edittest;

constexpr uint32_t FRAMES = 60, GOP = 15, TICK = 3003;

// Each object: its files in segment order.
inline std::vector<std::vector<std::string>> objects;
inline int next_object = 2;
inline std::string ext = "MP4";

inline std::string narrow(const uint16_t *c)
{
  std::string s;
  for (; c && *c; c++)
    s += char(*c);
  return s;
}

inline void widen(const std::string &s, uint16_t *out)
{
  for (size_t i = 0; i <= s.size(); i++)
    out[i] = i < s.size() ? uint8_t(s[i]) : 0;
}

inline std::string segment_name(int object, size_t k)
{
  char b[32];
  if (k == 0)
    snprintf(b, sizeof b, "D:\\VEXI%04d.%s", object, ext.c_str());
  else
    snprintf(b, sizeof b, "D:\\VE%02d%04d.%s", int(k), object, ext.c_str());
  return b;
}

// The object and segment of a name: false when no object holds it.
inline bool find(const std::string &n, size_t *o, size_t *k)
{
  for (size_t i = 0; i < objects.size(); i++)
    for (size_t j = 0; j < objects[i].size(); j++)
      if (objects[i][j] == n) {
        *o = i, *k = j;
        return true;
      }
  return false;
}

inline int object_number(const std::string &first) { return atoi(first.c_str() + 7); }

inline int db_init(int32_t *id)
{
  *id = 0;
  return 0;
}
inline int db_create(const void *) { return 0; }
inline int db_func(mw_cmd_t cmd, int32_t param)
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
inline constexpr mw_dmf_ops_t db_ops = {db_init, db_create, nullptr, nullptr, nullptr, db_func};

// On the board: the database registered for the movies of the card.
inline void use_test_db()
{
  int32_t slot = 3;
  (void)mw_sys_cmd_set_active_slot(&slot);
  int32_t id = 0xff, index = -1;
  ASSERT_EQ(mw_dmf_register_ops(&db_ops, &id), 0);
  const dmf_instance_t movies = {'D', 0, 2, 0, 0};
  ASSERT_EQ(mw_dmf_create_instance(&movies, &index), 0);
}

// ---- The edits ------------------------------------------------------------------------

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

inline const split_case CASES[] = {
    // Frame 10 of the second segment lies before its second key frame:
    // the cut falls on the border and no file is edited.
    {"DivideKeepBothAtABorder",
     MW_EDITOR_DIVIDE,
     0,
     70,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {0, 0, 60}}}, {{"VEXI0002", {1, 0, 60}}, {"VE010002", {2, 0, 60}}}}},
    {"DivideKeepBothInsideTheSecondSegment",
     MW_EDITOR_DIVIDE,
     0,
     100,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {0, 0, 60}}, {"VE010001", {1, 0, 30}}},
      {{"VEXI0002", {1, 30, 60}}, {"VE010002", {2, 0, 60}}}}},
    {"DivideDropLeftInsideTheSecondSegment",
     MW_EDITOR_DIVIDE,
     1,
     100,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {1, 30, 60}}, {"VE010001", {2, 0, 60}}}}},
    {"DivideDropRightInsideTheSecondSegment",
     MW_EDITOR_DIVIDE,
     2,
     100,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {0, 0, 60}}, {"VE010001", {1, 0, 30}}}}},
    // Frame 50 lies behind the first segment's last key frame (45): the
    // cut falls on the next border.
    {"DivideDropRightBehindTheLastKeyFrame",
     MW_EDITOR_DIVIDE,
     2,
     50,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {0, 0, 60}}}}},
    {"DivideDropLeftAtABorder",
     MW_EDITOR_DIVIDE,
     1,
     125,
     0,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {2, 0, 60}}}}},
    // Mark A in the first segment (14 frames behind its key frame), B in
    // the third: B counts on from the key frame A's cut keeps.
    {"CropOverSegments",
     MW_EDITOR_CROP,
     0,
     44,
     140,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {0, 30, 60}}, {"VE010001", {1, 0, 60}}, {"VE020001", {2, 0, 15}}}}},
    {"CropInsideOneSegment", MW_EDITOR_CROP, 0, 75, 110, MW_EDITOR_EVT_DONE, {{{"VEXI0001", {1, 15, 45}}}}},
    {"PartialDeleteInsideOneSegment",
     MW_EDITOR_PARTIAL_DELETE,
     0,
     75,
     110,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {0, 0, 60}}, {"VE010001", {1, 0, 15, 45, 60}}, {"VE020001", {2, 0, 60}}}}},
    // Deletes the second half of segment 0 and the first of segment 1: the
    // two sides are one recording again (joined in the database).
    {"PartialDeleteOverSegments",
     MW_EDITOR_PARTIAL_DELETE,
     0,
     40,
     100,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {0, 0, 30}}, {"VE010001", {1, 30, 60}}, {"VE020001", {2, 0, 60}}}}},
    // Mark A behind the first segment's last key frame, B before the
    // second's second one: nothing lies between them to delete, and the
    // recording stays as it is.
    {"PartialDeleteOfNothingChangesNothing",
     MW_EDITOR_PARTIAL_DELETE,
     0,
     50,
     70,
     MW_EDITOR_EVT_DONE,
     {{{"VEXI0001", {0, 0, 60}}, {"VE010001", {1, 0, 60}}, {"VE020001", {2, 0, 60}}}}},
};

inline void PrintTo(const split_case &c, std::ostream *os) { *os << c.label; }
inline std::string case_name(const ::testing::TestParamInfo<split_case> &i) { return i.param.label; }

inline const split_case &case_named(const char *label)
{
  return *std::find_if(std::begin(CASES), std::end(CASES),
                       [&](const split_case &x) { return std::string(x.label) == label; });
}

// A file's name on the card: the table's name with the extension.
inline std::string file_of(const char *base) { return std::string(base) + "." + ext; }

// The recording's three files on the card.
inline std::string segment_path(int k)
{
  return "D:\\" + file_of(k == 0 ? "VEXI0001" : k == 1 ? "VE010001" : "VE020001");
}

// The recording as the database has it before an edit.
inline void reset()
{
  objects = {{segment_path(0), segment_path(1), segment_path(2)}};
  next_object = 2;
}

// The pictures of one segment: 60 frames of the picture size with the
// encoder's rate options (other ones for each segment, so that a file's
// packets tell which segment they are of).
inline video_es segment_video(const char *size, const char *rate_opts)
{
  video_es v = make_video(size, 30000, 1001, FRAMES, GOP, std::string("-preset ultrafast ") + rate_opts);
  unlink(v.path.c_str());
  return v;
}

// The sound of one segment.
inline const audio_es &segment_aac()
{
  static audio_es a = make_audio(FRAMES * 1001 / 30000.0 + 0.2);
  return a;
}

// A card with the three segments (record(k, name) on the board for each),
// made once a run with the extension of the files: its image (removed at
// the end of the run).
inline std::string record_segments(const char *extension,
                                   const std::function<void(int, const char *)> &record)
{
  ext = extension;
  std::string img = sdsys::make_card("512M", "-F 32 -s 8");
  static std::vector<std::string> made;
  if (made.empty())
    atexit([] {
      for (const std::string &m : made)
        unlink(m.c_str());
    });
  made.push_back(img);
  aiotest::boot(img, [&] {
    for (int k = 0; k < 3; k++)
      record(k, segment_path(k).c_str());
  });
  return img;
}

// The packet CRCs of the recorded segments' pictures.
using crc_lists = std::array<std::vector<std::string>, 3>;
inline crc_lists recorded_crcs(const std::string &img)
{
  crc_lists c;
  for (int k = 0; k < 3; k++) {
    std::string f = pull(img, segment_path(k).substr(3));
    c[k] = crcs(f, 0);
    unlink(f.c_str());
  }
  return c;
}

// On the board: the case's edit of the recording through the editor
// manager's instance, the journal's observer set while it runs.
inline void edit_split(int32_t inst, const split_case &c, void (*observer)(uint32_t))
{
  (void)storage_setup();
  use_test_db();
  (void)mw_set_event_cb(on_event);
  events().clear();
  (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
  auto p = w(segment_path(0).c_str());
  edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
  ASSERT_EQ(mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add)), 0);
  (void)mw_edit_cmd(MW_EDITOR_MARK_A, inst, int32_t((c.mark_a * TICK + TICK / 2) / 90));
  (void)mw_edit_cmd(MW_EDITOR_MARK_B, inst, int32_t((c.mark_b * TICK + TICK / 2) / 90));
  edtjrnl_observer = observer;
  EXPECT_EQ(mw_edit_cmd(c.cmd | MW_EDITOR_WAIT, inst, c.arg), 0);
  edtjrnl_observer = nullptr;
}

using object_list = std::vector<std::vector<std::pair<const char *, part>>>;

// The frames a file of a part must hold.
inline std::vector<std::string> part_crcs(const part &pt, const crc_lists &src_crc)
{
  const std::vector<std::string> &from = src_crc[pt.seg];
  std::vector<std::string> want(from.begin() + pt.from, from.begin() + pt.to);
  want.insert(want.end(), from.begin() + pt.from2, from.begin() + pt.to2);
  return want;
}

// The card holds exactly the files of `objs`, each with its part's frames
// and decoding without an error: true, or false with what differs in *why.
inline bool card_holds(const std::string &img, const object_list &objs, const crc_lists &src_crc,
                       std::string *why)
{
  std::vector<std::string> want_files;
  for (const auto &obj : objs)
    for (const auto &f : obj)
      want_files.push_back(file_of(f.first));
  std::sort(want_files.begin(), want_files.end());
  std::vector<std::string> files = files_on(img);
  if (files != want_files) {
    for (const std::string &f : files)
      *why += f + " ";
    return false;
  }
  for (const auto &obj : objs)
    for (const auto &f : obj) {
      std::string file = pull(img, file_of(f.first));
      std::vector<std::string> got = crcs(file, 0);
      std::string err = run_out("ffmpeg -v error -xerror -i " + file + " -f null - 2>&1");
      unlink(file.c_str());
      if (got != part_crcs(f.second, src_crc) || !err.empty()) {
        *why += file_of(f.first) + " holds " + std::to_string(got.size()) + " other frames " + err;
        return false;
      }
    }
  return true;
}

// The database holds the case's objects, the card exactly their files
// with their frames, and it is clean.
inline void expect_case_outcome(const std::string &img, const split_case &c, const crc_lists &src_crc,
                                const std::string &log)
{
  std::vector<std::vector<std::string>> want_db;
  for (const auto &obj : c.after) {
    want_db.emplace_back();
    for (const auto &f : obj)
      want_db.back().push_back("D:\\" + file_of(f.first));
  }
  EXPECT_EQ(objects, want_db) << log;
  std::string why;
  EXPECT_TRUE(card_holds(img, c.after, src_crc, &why)) << why << log;
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
}

// The edits a power cut is tried at: those that remove and rename the
// other files of the recording; whether a copy can hold the old files
// (a cut at a border edits no file: its plan is all renames and removes,
// and every copy is taken once it is on the card, the new files then).
inline const std::pair<const char *, bool> POWER_CUT_EDITS[] = {
    {"DivideDropLeftInsideTheSecondSegment", true},  {"DivideKeepBothInsideTheSecondSegment", true},
    {"DivideDropRightInsideTheSecondSegment", true}, {"DivideDropLeftAtABorder", false},
    {"DivideDropRightBehindTheLastKeyFrame", false}, {"CropInsideOneSegment", true}};

// A power cut at every step of each of those edits of the recording on
// src through the editor instance: once the card is mounted again (the
// journal finishes or undoes the edit), it holds the three old files as
// they were or exactly the edit's files, never a mix of old and new names.
inline void expect_power_cuts_leave_old_or_new(const std::string &src, const crc_lists &src_crc,
                                               const int32_t &inst)
{
  const object_list before = {{{"VEXI0001", {0, 0, 60}}, {"VE010001", {1, 0, 60}}, {"VE020001", {2, 0, 60}}}};
  for (auto [label, old_seen] : POWER_CUT_EDITS) {
    SCOPED_TRACE(label);
    const split_case &c = case_named(label);
    std::string img = src + ".cut." + label;
    ASSERT_EQ(imgdisk::sh("cp --sparse=always " + src + " " + img), 0);
    reset();
    image_of = img;
    copies.clear();
    aiotest::boot(img, [&] { edit_split(inst, c, copy_card); });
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

// A merge of two one-file recordings (the first two segments, the second
// made an object of its own) through the editor instance, with the edit's
// index the temporary index file: when the index grants the merged
// movie's index, one file holds both segments' frames; when it grants
// less (its largest size set to 4 KB), the merge answers its index
// refusal and the database joins the two files instead: both stay as they
// were, the second as the first object's next segment.
inline void expect_merge_joins_in_database_when_the_index_is_small(const std::string &src,
                                                                   const crc_lists &src_crc,
                                                                   const int32_t &inst)
{
  const struct {
    const char *what;
    uint32_t index_max;
    object_list after;
  } cases[] = {
      {"the index holds the merged movie", IDX_TEMP_MAX_SIZE, {{{"VEXI0001", {0, 0, 60}}}}},
      {"the index is too small", 4096, {{{"VEXI0001", {0, 0, 60}}, {"VE010001", {1, 0, 60}}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = src + ".merge";
    ASSERT_EQ(imgdisk::sh("cp --sparse=always " + src + " " + img), 0);
    ASSERT_EQ(imgdisk::sh("mdel -i " + img + " ::/" + file_of("VE020001") + " && mren -i " + img + " ::/" +
                          file_of("VE010001") + " ::/" + file_of("VEXI0002")),
              0);
    objects = {{"D:\\" + file_of("VEXI0001")}, {"D:\\" + file_of("VEXI0002")}};
    next_object = 3;
    aiotest::boot(img, [&] {
      (void)storage_setup();
      use_test_db();
      (void)mw_set_event_cb(on_event);
      events().clear();
      ASSERT_EQ(VXP_config_index(MW_INDEX_TYPE_TEMP), 0);
      ctx_index_t h{};
      ASSERT_EQ(idx_temp_ops.set(&h, IDX_TEMP_PARAM_MAX_SIZE, c.index_max), 0);
      (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
      for (const char *f : {"VEXI0001", "VEXI0002"}) {
        auto p = w(("D:\\" + file_of(f)).c_str());
        edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
        ASSERT_EQ(mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add)), 0);
      }
      EXPECT_EQ(mw_edit_cmd(MW_EDITOR_MERGE | MW_EDITOR_WAIT, inst, 0), 0);
      (void)idx_temp_ops.set(&h, IDX_TEMP_PARAM_MAX_SIZE, IDX_TEMP_MAX_SIZE);
    });
    const std::string &r = sdsys::last.ring;
    std::string log = r.substr(r.size() > 4000 ? r.size() - 4000 : 0);
    EXPECT_EQ(events(), std::vector<uint32_t>{MW_EDITOR_EVT_DONE}) << log;
    EXPECT_EQ(r.find("idxfile_open fail") != std::string::npos, c.index_max < IDX_TEMP_MAX_SIZE) << log;
    std::vector<std::vector<std::string>> want_db;
    for (const auto &obj : c.after) {
      want_db.emplace_back();
      for (const auto &f : obj)
        want_db.back().push_back("D:\\" + file_of(f.first));
    }
    EXPECT_EQ(objects, want_db) << log;
    std::string why;
    if (c.index_max < IDX_TEMP_MAX_SIZE) {
      EXPECT_TRUE(card_holds(img, c.after, src_crc, &why)) << why << log;
    } else {
      // One file with both segments' frames, and no index file left.
      EXPECT_EQ(files_on(img), std::vector<std::string>{file_of("VEXI0001")}) << log;
      std::string file = pull(img, file_of("VEXI0001"));
      std::vector<std::string> want = src_crc[0];
      want.insert(want.end(), src_crc[1].begin(), src_crc[1].end());
      EXPECT_EQ(crcs(file, 0), want);
      unlink(file.c_str());
    }
    std::string out;
    EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
    unlink(img.c_str());
  }
}

}  // namespace splitdb
