// Unfinished movies: which editor rebuilds each container with what, the
// work buffer given back, the refusals and their texts.
#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/mw_fixture.h"
#include "mw/mw_util.h"
#include "mw/rec/rec.h"
#include "mw/start/mw_start.h"
#include "mw/vxp/vxp.h"

namespace {

// A copy of one rebuild request as the editor saw it. The path is kept as text and the buffer only
// as present or not, because neither pointer may be used after the call.
struct seen {
  int32_t editor;
  std::string path;
  bool buf;
  uint32_t size;
  int32_t index, type;
  uint32_t drop;
};
std::vector<seen> calls;
// What the fake editor answers; the cases expect movie_recover() to return it unchanged.
int editor_rc;

std::string str(const uint16_t *s)
{
  std::string r;
  for (; s && *s; s++)
    r += char(*s);
  return r;
}

// The caller waits for the rebuild: its work buffer lives only that long.
int edit_func(int32_t p1, mw_cmd_t cmd, int32_t p2)
{
  // The whole command is compared, so a rebuild sent without the wait flag answers -1 and is not
  // recorded; the case then fails on its result and on the number of calls.
  if (cmd != (MW_EDITOR_RECOVER | MW_EDITOR_WAIT))
    return -1;
  auto r = mw_cmd_ptr<const VXP_movie_recover_t>(uint32_t(p2));
  calls.push_back({p1, str(r->path), r->buf != nullptr, r->size, r->index, r->media_type, r->drop});
  return editor_rc;
}

// Answers the index query with 5, which must turn up in every rebuild request, and refuses every
// other command.
int rec_func(mw_cmd_t cmd, int32_t, int32_t) { return cmd == MW_REC_GET_INDEX ? 5 : -1; }

const edtmgr_ops_t fake_editor = {nullptr, nullptr, nullptr, nullptr, nullptr, edit_func, nullptr};
const mw_rec_mgr_ops_t fake_rec = {nullptr, {}, rec_func};

constexpr int32_t ISO = 301, TS = 302, AVI = 304, AVCHD = 305;

}  // namespace

TEST(VxpRecover, EachContainersEditorRebuildsItInAHeapBlock)
{
  struct recover_case {
    const char *path;
    int32_t editor;  // 0: none asked
    int32_t type;
    int rc;
  };
  // MP4 and MOV go to the same editor and are told apart by the type, 3 and 2. MTS goes to the
  // editor registered as edit_fmt[1]. For the JPG no editor is asked and the answer is -1.
  const recover_case cases[] = {
      {"D:\\DCIM\\100MEDIA\\MOV_0001.MP4", ISO, 3, 7},
      {"D:\\DCIM\\100MEDIA\\MOV_0002.MOV", ISO, 2, 7},
      {"D:\\DCIM\\100MEDIA\\MOV_0003.AVI", AVI, 25, 7},
      {"D:\\MOV_0004.TS", TS, 4096, 7},
      {"D:\\PRIVATE\\AVCHD\\BDMV\\STREAM\\00001.MTS", AVCHD, 4098, 7},
      {"D:\\DCIM\\100MEDIA\\IMG_0001.JPG", 0, 0, -1},
  };
  std::vector<std::pair<int, std::vector<seen>>> got;
  int32_t heap_before = 0, heap_after = 0;
  int rc_no_heap = 0, rc_del_no_heap = 0, rc_null = 0;
  std::string no_heap;
  std::vector<seen> dropped;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              mw_ctx.editor = &fake_editor;
              mw_ctx.rec_mgr = &fake_rec;
              mw_impl_ids.editor_iso = ISO;
              mw_impl_ids.editor_ts = TS;
              mw_impl_ids.editor_avi = AVI;
              mw_impl_ids.edit_fmt[1] = AVCHD;
              editor_rc = 7;
              // One reading before and one after all six cases; a single work buffer not given
              // back would make them differ.
              heap_before = mw_mpl_chk(MW_POOL_HEAP);
              for (const recover_case &c : cases) {
                calls.clear();
                auto p = mwtest::w(c.path);
                int rc = movie_recover(p.data());
                got.push_back({rc, calls});
              }
              heap_after = mw_mpl_chk(MW_POOL_HEAP);
              rc_null = movie_recover(nullptr);
              // The deletion hands the drop flag over.
              calls.clear();
              // Called with the same fakes as the rebuilds above, so the drop flag is what sets
              // the two requests apart: 1 here, 0 there.
              auto mp4 = mwtest::w("D:\\MOV_0005.MP4");
              (void)app_video_unsaved_movie_delete(0, mp4.data());
              dropped = calls;
              // No block of the work buffer's size: refused with the text.
              void *aligned = nullptr, *raw = nullptr;
              int32_t room = mw_mpl_chk(MW_POOL_HEAP);
              // Takes all but 64 bytes of the reported room, which leaves no block of
              // VXP_RECOVER_BUF bytes for the calls below. The block must be given back through
              // raw, not through the aligned pointer.
              ASSERT_EQ(mw_mpl_get(MW_POOL_HEAP, &aligned, &raw, uint32_t(room) - 64), 0);
              calls.clear();
              size_t from = mwtest::ring().size();
              rc_no_heap = movie_recover(mp4.data());
              rc_del_no_heap = app_video_unsaved_movie_delete(0, mp4.data());
              // Holds the output of both refused calls; each text begins with its function's name,
              // so the two searches cannot match the same line.
              no_heap = mwtest::ring().substr(from);
              EXPECT_TRUE(calls.empty());
              (void)mw_mpl_rel(MW_POOL_HEAP, raw);
            }),
            0);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    const recover_case &c = cases[i];
    SCOPED_TRACE(c.path);
    EXPECT_EQ(got[i].first, c.rc);
    // An editor of 0 means that no request may exist, so there is no entry to look at.
    if (c.editor == 0) {
      EXPECT_TRUE(got[i].second.empty());
      continue;
    }
    ASSERT_EQ(got[i].second.size(), 1u);
    const seen &s = got[i].second[0];
    EXPECT_EQ(s.editor, c.editor);
    EXPECT_EQ(s.path, c.path);
    EXPECT_TRUE(s.buf);
    EXPECT_EQ(s.size, VXP_RECOVER_BUF);
    EXPECT_EQ(s.index, 5);
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.drop, 0u);
  }
  EXPECT_EQ(heap_after, heap_before) << "every work buffer is given back";
  EXPECT_EQ(rc_null, -1);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].drop, 1u);
  EXPECT_EQ(rc_no_heap, -1);
  EXPECT_EQ(rc_del_no_heap, -1);
  EXPECT_NE(no_heap.find("movie_recover(): Cannot get HEAP for r_movie"), std::string::npos) << no_heap;
  EXPECT_NE(no_heap.find("app_video_unsaved_movie_delete(): Cannot get HEAP"), std::string::npos) << no_heap;
}
