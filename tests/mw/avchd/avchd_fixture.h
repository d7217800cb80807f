// The AVCHD media files on the whole board: the firmware boots with a card
// image as D:, the body configures the movie root in AVCHD, selects D: and
// registers the AVCHD playlists; recorded clips join their real playlist as
// the recorder adds them.
#pragma once

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fio/ff/ff.h"
#include "mw/aio/aio_fixture.h"
#include "mw/dcf/dcf_fixture.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/dmf/avchd/avchd.h"
#include "mw/dmf/avchd/avchd_media.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/fmt/ts/ts_fixture.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"
#include "mw/plist/plist_avchd.h"

namespace avchdtest {

using aiotest::w;
// The event record and the file helpers of the DCF tests serve here too.
using dcftest::count;
using dcftest::events;
using dcftest::narrow;
using dcftest::on_event;

inline const uint16_t SMALL[] = {'s', 'm', 'a', 'l', 'l', 0};
inline const avchd_settings_t SETTINGS = {{0, 0, 0}, SMALL, {0, 0}, 0, {0, 0, 0}};

inline int32_t word(const void *p) { return int32_t(uintptr_t(p)); }

// The movie root of D: in AVCHD, D: selected (scanned), the AVCHD playlists
// in charge.
inline void configure()
{
  events.clear();
  (void)mw_set_event_cb(on_event);
  int32_t card = 3;
  ASSERT_EQ(mw_sys_cmd_set_active_slot(&card), 0);
  ASSERT_EQ(VXP_config_dmf(DMF_ID_AVCHD, 2, uint32_t(uintptr_t(&SETTINGS))), 0);
  if (mw_ctx.playlist == nullptr) {
    ASSERT_EQ(mw_plist_register(&mw_plist_avchd_ops), 0);
  }
  ASSERT_EQ(mw_plist_cmd(MW_PLIST_REFRESH, 0, 0), 0);
}

// The stream path of a new recording (format code in the upper half).
inline std::string create(uint32_t type)
{
  uint16_t name[64] = {};
  static const uint16_t MTS[] = {'M', 'T', 'S', 0};
  int rc = dmf_create_file(2, word(MTS), name, 64, int32_t(type));
  return rc < 0 ? "-" : narrow(name);
}

// A clip's format: 1080-line progressive at 29.97 Hz with AC-3 sound.
inline ctx_format_t clip_format(uint32_t height = 1080, uint32_t rate = 48000)
{
  ctx_format_t f{};
  f.height = height;
  f.scan_type = 1;
  f.frame_tick = 6006;
  f.audio_type = TS_AUDIO_AC3;
  f.audio_channels = 2;
  f.audio_rate = rate;
  return f;
}

// The recorder's addition of a clip to the real playlist recordings go into.
inline int add_recorded(const std::string &clip, const ctx_format_t &fmt, uint32_t in_45k, uint32_t out_45k,
                        int cc = 1, int mark = 0)
{
  uint16_t plist[64] = {};
  if (mw_plist_cmd(MW_PLIST_REC_PLIST_PATH, word(plist), 64) < 0)
    return -9;
  auto c = w(clip.c_str());
  plist_clip_attr_t a = {c.data(), &fmt, in_45k, out_45k};
  const int32_t rec[5] = {word(plist), mark, cc, word(&a), 0xffff};
  return mw_plist_cmd(MW_PLIST_ADD_RECORDED, word(rec), 0);
}

// One recording of the AVCHD muxer into the clip the media files named
// (tune: last changes to the context before open): the IN and OUT time
// (45 kHz) its clip information holds; {0, 0} with a failure added when the
// recording or the clip information fails.
inline std::pair<uint32_t, uint32_t> record_m2ts(const std::string &name, const isotest::video_es &v,
                                                 const isotest::audio_es &a,
                                                 std::function<void(ctx_format_t &)> tune)
{
  isotest::rec_opts o;
  o.mux = 1;
  o.name = name.c_str();
  o.video = &v;
  o.audio = &a;
  o.budget = 16;
  o.tune = std::move(tune);
  isotest::rec_result r = isotest::record(o);
  EXPECT_EQ(r.close_rc, 0) << r.open_rc;
  static ctx_format_t q;
  memset(&q, 0, sizeof q);
  q.stream2_ops = isotest::file_stream();
  q.stream2 = mw_stream_ctx_get();
  uint16_t cpi[160];
  auto wname = w(name.c_str());
  avchd_clip_info_t clip{};
  EXPECT_EQ(avchd_cpi_name_of(wname.data(), cpi, 160), 0);
  bool ok = r.close_rc == 0 && avchd_cpi_parse(&q, &clip, cpi) == 0;
  EXPECT_TRUE(ok) << name;
  (void)mw_stream_ctx_release(q.stream2);
  return ok ? std::make_pair(clip.intime, clip.outtime) : std::make_pair(0u, 0u);
}

inline bool exists(const std::string &path)
{
  auto p = w(path.c_str());
  ff_stat_t st{};
  return ff_fstat(p.data(), &st) == 0;
}

using dcftest::write_file;

// What a test body saw and what it should have seen, checked after the boot.
struct steps {
  struct step {
    const char *what;
    std::string got, want;
  };
  std::vector<step> v;
  void add(const char *what, std::string got, std::string want)
  {
    v.push_back({what, std::move(got), std::move(want)});
  }
  void check() const
  {
    for (const step &s : v)
      EXPECT_EQ(s.got, s.want) << s.what;
  }
};

// A clip path as the browsing commands answer it: playlist number and path.
struct answer {
  int rc;
  std::string path;
  bool operator==(const answer &o) const { return rc == o.rc && path == o.path; }
};

inline answer browse(uint32_t cmd, int32_t filter = 2)
{
  uint16_t buf[64] = {};
  const int32_t rec[3] = {word(buf), 64, filter};
  int rc = mw_dmf_impl_cmd(cmd, DMF_ID_AVCHD, rec);
  return {rc, narrow(buf)};
}

inline const char *const BDMV = "D:\\PRIVATE\\AVCHD\\BDMV\\";

inline std::string clip_path(uint32_t n, const char *folder = "STREAM", const char *ext = ".MTS")
{
  char b[96];
  snprintf(b, sizeof b, "%s%s\\%05u%s", BDMV, folder, n, ext);
  return b;
}

}  // namespace avchdtest
