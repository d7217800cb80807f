// The transport-stream demux core over a stream in memory, with the
// decoder's side played by the test: what it commits to the video and audio
// rings is collected and freed.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "iav/obj/iavobj.h"
#include "mem_stream.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/ts/fmt_ts_demux.h"
#include "mw/fmt/ts/fmt_ts_layout.h"

namespace tsdemuxtest {

using namespace memstream;
using bytes = std::vector<uint8_t>;

struct stream {
  bytes file;
  std::vector<bytes> aus;    // access units in file order
  std::vector<bytes> audio;  // raw AAC frames
};

// The core over a stream in memory, with a video ring of vbits bytes and
// an audio ring with its descriptors; the decoder's side is played by
// take(), which collects what was committed and frees it.
struct rig {
  ctx_stream_t s{0, nullptr};
  ctx_format_t c{};
  ts_demux_t d{};
  uint8_t win[TSDMX_WINDOW_PACKETS * TS_SOURCE_PACKET_SIZE];
  uint32_t vobj = 0, aobj = 0;
  uintptr_t vread = 0;
  bytes video;
  std::vector<bytes> audio;

  void open(const stream &st, uint32_t vbits, uint32_t vdescs = 8)
  {
    files[u"T"] = st.file;
    static const uint16_t NAME[] = {'T', 0}, R[] = {'r', 0};
    ASSERT_EQ(MEM.open(&s, NAME, R), 0);
    ASSERT_EQ(iav_buf_pool_init(vbits + (1u << 20)), 0);
    vobj = iavobj_create(vbits, 16 * vdescs);
    aobj = iavobj_create(16384, 16 * 64);
    ASSERT_NE(vobj, 0u);
    ASSERT_NE(aobj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC, vobj), 0);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_ADEC, aobj), 0);
    c.stream_ops = &MEM;
    c.stream = &s;
    c.video_bits = vobj;
    c.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(vobj)));
    c.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(vobj)) + 1);
    c.audio_bits = aobj;
    c.audio_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(aobj)));
    c.audio_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(aobj)) + 1);
    c.audio_type = TS_AUDIO_AAC;
    c.audio_frames = uint32_t(st.audio.size());
    c.audio_frame_dur = 1920;
    c.video_frame_dur = 3003;
    c.frame_tick = 6006;
    c.time_scale = 180000;
    c.gop_m = 1;
    c.gop_n = 4;
    d.pkt_size = TS_PACKET_SIZE;
    d.packets = uint32_t(st.file.size() / TS_PACKET_SIZE);
    d.win = win;
    d.want_audio = 1;
    tsdmx_find_first(&d, &c);
    tsdmx_restart(&d, &c, 0);
    vread = iavobj_get_bits_wp(vobj);
  }

  // What the decoder would read since the last take, then freed.
  void take()
  {
    uintptr_t base = uintptr_t(c.video_ring_base), limit = uintptr_t(c.video_ring_limit);
    uintptr_t wp = iavobj_get_bits_wp(vobj);
    uint32_t n = 0;
    for (; vread != wp; n++) {
      video.push_back(*reinterpret_cast<const uint8_t *>(vread));
      vread = vread + 1 == limit ? base : vread + 1;
    }
    if (n)
      (void)iavobj_dsp_update_bits_rp(vobj, n);
    for (uint32_t at; (at = iavobj_get_desc_rp(aobj)) != 0xffffffffu;) {
      const auto *bi = reinterpret_cast<const bits_info_t *>(uintptr_t(at));
      uint32_t size = bi->size_type >> 8;
      bytes f(size);
      for (uint32_t i = 0; i < size; i++)
        f[i] = *reinterpret_cast<const uint8_t *>(bi->addr + i);
      f.push_back(uint8_t(bi->size_type & 7));  // the type, kept with the frame
      audio.push_back(f);
      (void)iavobj_update_desc_rp(aobj);
    }
  }
};

}  // namespace tsdemuxtest
