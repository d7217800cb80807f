// The AVI editor tests' sources and their way to the editor: 120 pictures
// of about 2.5 MB (with the 'AVIX' limit at 1 MB the second RIFF begins at
// the key frame of picture 60), AAC sound, and the edit list, marks and a
// waited command of the AVI editor instance.
#pragma once

#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edit/edit_fixture.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/avi/avi_fixture.h"

namespace aviedittest {

using namespace avitest;
using namespace edittest;

constexpr uint32_t FRAMES = 120, GOP = 15, TICK = 3003;

inline const video_es &stream()
{
  static video_es v = [] {
    video_es s = make_video("640x360", 30000, 1001, FRAMES, GOP, "-preset ultrafast -b:v 6000k");
    unlink(s.path.c_str());
    return s;
  }();
  return v;
}

inline const audio_es &aac()
{
  static audio_es a = make_audio(FRAMES * 1001 / 30000.0 + 0.2);
  return a;
}

// Runs in the firmware: the files into the AVI editor's list, the marks
// (frames, in the middle of their frames) and the command waited for; the
// editor events go to events().
inline int run_edit(mw_cmd_t cmd, const std::vector<std::string> &names, uint32_t a, uint32_t b, int32_t arg)
{
  (void)storage_setup();
  (void)mw_set_event_cb(on_event);
  events().clear();
  int32_t inst = mw_impl_ids.editor_avi;
  (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
  for (const std::string &n : names) {
    auto p = w(n.c_str());
    edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
    int rc = mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    if (rc != 0)
      return -100 + rc;
  }
  (void)mw_edit_cmd(MW_EDITOR_MARK_A, inst, int32_t((a * TICK + TICK / 2) / 90));
  (void)mw_edit_cmd(MW_EDITOR_MARK_B, inst, int32_t((b * TICK + TICK / 2) / 90));
  return mw_edit_cmd(cmd | MW_EDITOR_WAIT, inst, arg);
}

}  // namespace aviedittest
