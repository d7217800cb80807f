// I2S controller model: registers, the receive FIFO fed from the input
// source at the programmed rate, the transmit side drained at it.
#include "sim/models/i2s_model.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "chip/i2s.h"
#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/dma_model.h"
#include "sim/models/rct/rct_model.h"

namespace {

constexpr uint32_t BATCH_FRAMES = 16;  // frames per pacing step

struct input {
  std::vector<int16_t> samples;
  size_t frames = 0;
  int channels = 2;
  uint32_t rate = 0;
  std::string name;
  size_t pos = 0;
  bool warned = false;
};

struct controller {
  uint32_t reg[I2S_SIZE / 4];
  uint32_t fifo[I2S_FIFO_WORDS];
  uint32_t head, count;
  uint32_t overflows;
  uint32_t tx_words;
  // Transmit FIFO: one word per frame (left sample low, right high).
  uint32_t tx_fifo[I2S_FIFO_WORDS];
  uint32_t tx_head, tx_count;
  // Pacing: frames due are counted from t0 at the rate.
  uint32_t rate;
  vtime_t t0;
  uint64_t done;
};

controller st;
input in;
i2s_tx_sink_t tx_sink;
void *tx_sink_arg;
vcpu_event_t ev;
bool ev_ready;

uint32_t &reg(uint32_t off) { return st.reg[(off % I2S_SIZE) / 4]; }

uint32_t current_rate()
{
  if (!(reg(I2S_CTRL) & I2S_CTRL_ON))
    return 0;
  uint32_t div = (reg(I2S_CLK_DIV) & I2S_DIV_MASK) + 1;
  return rct_model_audio_mclk_hz() / (2 * div * I2S_FRAME_BITS);
}

uint32_t to_word(int16_t s) { return uint32_t(int32_t(s)); }

// The next frame of the source, silence past its end.
void next_frame(uint32_t out[2])
{
  if (in.pos >= in.frames) {
    out[0] = out[1] = 0;
    return;
  }
  const int16_t *f = &in.samples[in.pos * size_t(in.channels)];
  out[0] = to_word(f[0]);
  out[1] = to_word(in.channels > 1 ? f[1] : f[0]);
  in.pos++;
}

void fifo_push(const uint32_t w[2])
{
  if (st.count + 2 > I2S_FIFO_WORDS) {
    st.overflows++;
    return;
  }
  for (int k = 0; k < 2; k++)
    st.fifo[(st.head + st.count++) % I2S_FIFO_WORDS] = w[k];
}

uint32_t fifo_pop()
{
  uint32_t w = st.fifo[st.head];
  st.head = (st.head + 1) % I2S_FIFO_WORDS;
  st.count--;
  return w;
}

// Hands FIFO words to the channel serving the receive port.
void drain_rx()
{
  while (st.count > 0) {
    int ch = dma_model_port(I2S_BASE + I2S_RX_PORT);
    if (ch < 0)
      return;
    uint32_t w = st.fifo[st.head];
    if (dma_model_fifo(ch, reinterpret_cast<uint8_t *>(&w), 4, 1) != 4)
      return;
    (void)fifo_pop();
  }
}

void frame_tick()
{
  const uint32_t ctrl = reg(I2S_CTRL);
  if (ctrl & I2S_CTRL_RX) {
    if (in.frames && in.rate && in.rate != st.rate && !in.warned) {
      fprintf(stderr, "i2s: %s is %u Hz, played at the programmed %u Hz\n", in.name.c_str(),
              unsigned(in.rate), unsigned(st.rate));
      in.warned = true;
    }
    uint32_t w[2];
    next_frame(w);
    fifo_push(w);
  }
  if (ctrl & I2S_CTRL_TX) {
    // The channel serving the transmit port tops the FIFO up; the line
    // sends one frame of it.
    int ch = dma_model_port(I2S_BASE + I2S_TX_DATA);
    while (ch >= 0 && st.tx_count < I2S_FIFO_WORDS) {
      uint32_t w = 0;
      if (dma_model_fifo(ch, reinterpret_cast<uint8_t *>(&w), 4, 0) != 4)
        break;
      st.tx_fifo[(st.tx_head + st.tx_count) % I2S_FIFO_WORDS] = w;
      st.tx_count++;
      st.tx_words++;
    }
    uint32_t out = 0;
    if (st.tx_count) {
      out = st.tx_fifo[st.tx_head];
      st.tx_head = (st.tx_head + 1) % I2S_FIFO_WORDS;
      st.tx_count--;
    }
    if (tx_sink)
      tx_sink(tx_sink_arg, out, st.rate);
  }
}

void schedule()
{
  if (st.rate == 0 || !(reg(I2S_CTRL) & (I2S_CTRL_RX | I2S_CTRL_TX))) {
    vcpu_event_cancel(&ev);
    return;
  }
  uint64_t next = st.done + BATCH_FRAMES;
  vtime_t at = st.t0 + vtime_t((next * VTIME_S + st.rate - 1) / st.rate);
  vcpu_event_at(&ev, at);
}

// Restarts the pacing when the rate changed (or the paths came on).
void retime()
{
  uint32_t r = current_rate();
  if (r != st.rate) {
    st.rate = r;
    st.t0 = vcpu_now();
    st.done = 0;
  }
  schedule();
}

void pace(void *)
{
  uint32_t r = current_rate();
  if (r != st.rate) {
    retime();
    return;
  }
  const uint64_t due = uint64_t(vcpu_now() - st.t0) * st.rate / VTIME_S;
  for (; st.done < due; st.done++)
    frame_tick();
  drain_rx();
  schedule();
}

uint32_t i2s_read32(void *, uint32_t off)
{
  switch (off) {
  case I2S_STATUS: return st.tx_count ? 0 : I2S_STA_TX_EMPTY;
  case I2S_RX_COUNT: return st.count;
  case I2S_RX_DATA:
  case I2S_RX_PORT: return st.count ? fifo_pop() : 0;
  default: return reg(off);
  }
}

void i2s_write32(void *, uint32_t off, uint32_t v)
{
  if (off == I2S_STATUS || off == I2S_RX_COUNT || off == I2S_RX_DATA || off == I2S_RX_PORT)
    return;
  if (off == I2S_TX_DATA) {
    if (st.tx_count < I2S_FIFO_WORDS) {
      st.tx_fifo[(st.tx_head + st.tx_count) % I2S_FIFO_WORDS] = v;
      st.tx_count++;
    }
    st.tx_words++;
    return;
  }
  const uint32_t old = reg(off);
  reg(off) = v;
  if (off == I2S_CTRL && (old ^ v) & (I2S_CTRL_ON | I2S_CTRL_RX | I2S_CTRL_TX)) {
    if ((v & I2S_CTRL_RX) && !(old & I2S_CTRL_RX)) {
      st.rate = 0;  // receive starts now
      in.warned = false;
    }
    // Transmit switched on while the receiver is idle: its frames are due
    // from now on, not since the paths were last paced.
    if ((v & I2S_CTRL_TX) && !(old & I2S_CTRL_TX) && !(old & I2S_CTRL_RX))
      st.rate = 0;
    retime();
  } else if (off == I2S_CLK_DIV) {
    retime();
  }
}

const bus_ops_t i2s_ops = {nullptr, nullptr, i2s_read32, nullptr, nullptr, i2s_write32};

}  // namespace

extern "C" {

int i2s_model_attach(void)
{
  i2s_model_reset();
  return bus_attach(I2S_BASE, I2S_SIZE, &i2s_ops, nullptr, "i2s");
}

void i2s_model_reset(void)
{
  if (!ev_ready) {
    vcpu_event_init(&ev, pace, nullptr);
    ev_ready = true;
  }
  vcpu_event_cancel(&ev);
  memset(&st, 0, sizeof st);
  in.pos = 0;
  in.warned = false;
}

int i2s_model_set_input(const int16_t *samples, size_t frames, int channels, uint32_t rate, const char *name)
{
  if (channels != 1 && channels != 2)
    return -1;
  in.samples.assign(samples, samples ? samples + frames * size_t(channels) : samples);
  in.frames = samples ? frames : 0;
  in.channels = channels;
  in.rate = rate;
  in.name = name ? name : "input";
  in.pos = 0;
  in.warned = false;
  return 0;
}

size_t i2s_model_input_pos(void) { return in.pos; }
size_t i2s_model_input_frames(void) { return in.frames; }
uint32_t i2s_model_rate(void) { return current_rate(); }
uint32_t i2s_model_rx_overflows(void) { return st.overflows; }
uint32_t i2s_model_tx_words(void) { return st.tx_words; }
uint32_t i2s_model_tx_fifo_count(void) { return st.tx_count; }

void i2s_model_set_tx_sink(i2s_tx_sink_t fn, void *arg)
{
  tx_sink = fn;
  tx_sink_arg = arg;
}

}  // extern "C"
