// The thumbnail pipe type so far: one instance that follows its transits
// (idle 0, multi 8) and answers its state; its play commands come with its
// pipe.
#include "comsvc/print/printk.h"
#include "mw/plyr/plyr.h"

namespace {

struct small_pipe {
  const char *name;
  uint32_t own_transit;  // the transit code that leaves idle
  uint8_t own_state;
  uint8_t state;
  uint8_t used;
};

small_pipe thumb{"thumb", 0xc0000101u, 8, 0, 0};

template <small_pipe &P>
int init(int32_t)
{
  if (P.used) {
    printk("mw_plyr_%s_init(): max pipe num exercising", P.name);
    return -1;
  }
  P.used = 1;
  P.state = 0;
  (void)plyr_set_evt(&P == &thumb ? 0x81u : 0x1u);
  return 0;
}

int zero(int32_t) { return 0; }
int m1(uint32_t, int32_t, int32_t) { return -1; }
int spare(int32_t) { return -1; }

template <small_pipe &P>
int func(uint32_t cmd, int32_t, int32_t)
{
  if (cmd == 0xc0000208u)
    return P.state;
  return 0;
}

template <small_pipe &P>
int flow(uint32_t code, int32_t, int32_t)
{
  code &= ~0x00ff0000u;
  if (code == 0xc0000100u)
    P.state = 0;
  else if (code == P.own_transit && P.state == 0)
    P.state = P.own_state;
  return 0;
}

int demux(uint32_t, int32_t, int32_t) { return 0; }

template <small_pipe &P>
constexpr mw_plyr_pipe_type_ops_t table()
{
  return {init<P>, zero, zero, m1, m1, func<P>, spare, flow<P>, demux};
}

}  // namespace

const mw_plyr_pipe_type_ops_t plyr_thumb_ops = table<thumb>();
