// Stand-ins that log what the image implementations send: a monitor in the
// YUV signal monitor's place, a recorder manager, a sensor image
// implementation, and the video decoder and video input.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

namespace imgtest {

struct sent {
  char to;  // 'M' monitor, 'R' recorder, 'S' sensor image, 'D' decoder
  uint32_t cmd;
  int32_t a = 0, b = 0, c = 0;
};

extern std::vector<sent> log;

struct vdec_state {
  int rc = 0;                              // what the decoder's configuration answers
  void (*fill)(uint8_t *table) = nullptr;  // fills the 640-byte mode table
};
extern vdec_state vdec;

// The monitor of id mon, the recorder manager and the sensor image
// implementation become the loggers; the log is cleared.
void install_fakes(int32_t mon);

inline void expect_log(const std::vector<sent> &got, const std::vector<sent> &want)
{
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    const sent &g = got[i], &w = want[i];
    EXPECT_TRUE(g.to == w.to && g.cmd == w.cmd && g.a == w.a && g.b == w.b && g.c == w.c)
        << "entry " << i << ": " << g.to << " 0x" << std::hex << g.cmd << std::dec << " " << g.a << " " << g.b
        << " " << g.c;
  }
}

}  // namespace imgtest
