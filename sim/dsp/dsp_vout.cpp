// The VOUT scan: from power-on, one tick per frame (per field for the
// interlaced formats 1 and 3) at the DSP VOUT block's frame rate (60000/1001
// before boot). Each tick reads the block, in decode mode also the commands
// and writes the decode message, composes the screen (the preview or the
// default picture, scaled to the VOUT size, then the OSD planes through the
// controller's look-up table while its OSD layer is enabled) and pulses
// IRQ 1 half a millisecond later.
// The screen can be dumped as Y4M and snapped as PNG.
#include <png.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "chip/dsp.h"
#include "chip/vout.h"
#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/intc_model.h"
#include "sim/models/vout_model.h"

namespace dspsim {

namespace {

constexpr vtime_t IRQ_DELAY = 500 * VTIME_US;
picture screen;
FILE *dump;
picture dump_pic;  // the dump's fixed size
bool dump_fields;  // an interlaced dump: one frame per pair of fields
std::atomic<dsp_vout_tap_fn> tap{nullptr};

vtime_t tick_period()
{
  uint32_t num = 60000, den = 1001;
  if (st.booted && st.vout.width)
    vin_rate(st.vout.frame_rate, num, den);
  bool fields = st.vout.format == 1 || st.vout.format == 3;
  return vtime_t(VTIME_S * den / num / (fields ? 2 : 1));
}

// Nearest-neighbour scaling; the source column of every output column is
// worked out once per call, not once per sample.
void scale_into(const picture &src, picture &dst)
{
  static std::vector<int> col, ccol;
  col.resize(size_t(dst.w));
  ccol.resize(size_t(dst.w / 2));
  for (int x = 0; x < dst.w; x++)
    col[size_t(x)] = x * src.w / dst.w;
  for (int x = 0; x < dst.w / 2; x++)
    ccol[size_t(x)] = x * (src.w / 2) / (dst.w / 2);
  for (int y = 0; y < dst.h; y++) {
    const uint8_t *s = &src.y[size_t(y * src.h / dst.h) * src.w];
    uint8_t *d = &dst.y[size_t(y) * dst.w];
    if (src.w == dst.w) {
      memcpy(d, s, size_t(dst.w));
      continue;
    }
    for (int x = 0; x < dst.w; x++)
      d[x] = s[col[size_t(x)]];
  }
  for (int y = 0; y < dst.h / 2; y++) {
    size_t row = size_t(y * (src.h / 2) / (dst.h / 2)) * size_t(src.w / 2);
    const uint8_t *su = &src.u[row], *sv = &src.v[row];
    uint8_t *du = &dst.u[size_t(y) * (dst.w / 2)], *dv = &dst.v[size_t(y) * (dst.w / 2)];
    for (int x = 0; x < dst.w / 2; x++) {
      du[x] = su[ccol[size_t(x)]];
      dv[x] = sv[ccol[size_t(x)]];
    }
  }
}

// The default picture: its lines repeated down the screen (4:2:2 semi-planar).
void default_image(picture &dst)
{
  uint32_t y_addr = arm_addr(st.vout.default_image_y_addr), c_addr = arm_addr(st.vout.default_image_u_addr);
  int lines = st.vout.default_image_height ? st.vout.default_image_height : 1;
  uint32_t pitch = st.vout.default_image_pitch;
  const uint8_t *py = dram_at(y_addr, pitch * uint32_t(lines));
  const uint8_t *pc = dram_at(c_addr, pitch * uint32_t(lines));
  if (!py || !pc || pitch < uint32_t(dst.w)) {
    dst.resize(dst.w, dst.h);  // black
    return;
  }
  for (int y = 0; y < dst.h; y++)
    memcpy(&dst.y[size_t(y) * dst.w], py + (y % lines) * pitch, size_t(dst.w));
  for (int y = 0; y < dst.h / 2; y++) {
    const uint8_t *l = pc + ((2 * y) % lines) * pitch;
    for (int x = 0; x < dst.w / 2; x++) {
      dst.u[size_t(y) * (dst.w / 2) + x] = l[2 * x];
      dst.v[size_t(y) * (dst.w / 2) + x] = l[2 * x + 1];
    }
  }
}

// An OSD plane of 8-bit indexes blended through the look-up table:
// alpha = value x blend / 15, index 0 transparent; the mix is rounded.
void osd_plane(picture &dst, uint32_t addr, int w, int h, int pitch)
{
  if (!addr || w <= 0 || h <= 0 || pitch < w)
    return;
  const uint8_t *p = dram_at(arm_addr(addr), uint32_t(pitch) * uint32_t(h));
  if (!p)
    return;
  int blend = int((vout_model_peek(VOUT_L2_CTRL) >> 8) & 0xf);  // the OSD layer's blend field
  for (int y = 0; y < h && y < dst.h; y++) {
    for (int x = 0; x < w && x < dst.w; x++) {
      uint8_t idx = p[y * pitch + x];
      if (!idx)
        continue;
      uint32_t e = vout_model_clut(idx);
      int a = int(e >> 28) * blend / 15;  // 0-15
      uint8_t &py = dst.y[size_t(y) * dst.w + x];
      py = uint8_t((py * (15 - a) + int((e >> 16) & 0xff) * a + 7) / 15);
      if (!(x & 1) && !(y & 1)) {
        uint8_t &pu = dst.u[size_t(y / 2) * (dst.w / 2) + x / 2];
        uint8_t &pv = dst.v[size_t(y / 2) * (dst.w / 2) + x / 2];
        pu = uint8_t((pu * (15 - a) + int((e >> 8) & 0xff) * a + 7) / 15);
        pv = uint8_t((pv * (15 - a) + int(e & 0xff) * a + 7) / 15);
      }
    }
  }
}

void compose()
{
  int w = st.vout.width ? st.vout.width & ~1 : 320;
  int h = st.vout.height ? st.vout.height & ~1 : 240;
  if (w > 1920)
    w = 1920;
  if (h > 1088)
    h = 1088;
  if (screen.w != w || screen.h != h)
    screen.resize(w, h);
  const picture &prev = last_encode_picture();
  bool hidden = st.vout.format == 2 || st.vout.format == 3 || st.vout.format == 6;
  if (st.power == POWER_SUSPENDED || st.power == POWER_HALTED || !st.booted) {
    screen.resize(w, h);
  } else if (!hidden && st.op_mode == 1 && decoded_picture()) {
    scale_into(*decoded_picture(), screen);
  } else if (!hidden && st.op_mode == 0 && st.preproc && prev.w) {
    scale_into(prev, screen);
  } else {
    default_image(screen);
  }
  // The OSD planes show while the controller's OSD layer is enabled (the
  // layer whose blend field they take).
  if (vout_model_peek(VOUT_L2_CTRL) & VOUT_LAYER_ENABLE) {
    osd_plane(screen, st.vout.osd1_addr, st.vout.osd1_width, st.vout.osd1_height, st.vout.osd1_pitch);
    osd_plane(screen, st.vout.osd2_addr, st.vout.osd2_width, st.vout.osd2_height, st.vout.osd2_pitch);
  }
  if (dsp_vout_tap_fn fn = tap.load())
    fn(screen.y.data(), screen.u.data(), screen.v.data(), screen.w, screen.h);
  if (dump && !(dump_fields && st.vout_field)) {
    const picture *out = &screen;
    if (dump_pic.w != screen.w || dump_pic.h != screen.h) {
      scale_into(screen, dump_pic);
      out = &dump_pic;
    }
    fputs("FRAME\n", dump);
    fwrite(out->y.data(), 1, out->y.size(), dump);
    fwrite(out->u.data(), 1, out->u.size(), dump);
    fwrite(out->v.data(), 1, out->v.size(), dump);
  }
}

void dec_message()
{
  dsp_wire_dec_msg_t m;
  memset(&m, 0, sizeof m);
  m.num_cmds = st.cmds_this_frame;
  m.state = st.dec_state;
  m.jpeg_rescale_pitch = 0xffffffffu;
  decode_fill(m);
  still_fill(m);
  write_message(&m);
}

void vout_irq(void *)
{
  st.n_vout++;
  intc_set_line(DSP_IRQ_VOUT, 1);
  intc_set_line(DSP_IRQ_VOUT, 0);
}

vcpu_event_t ev_irq;

}  // namespace

void vout_reset()
{
  screen = picture();
  vout_model_set_parity(0);
  vcpu_event_init(&ev_irq, metered<vout_irq>, nullptr);
  intc_set_line(DSP_IRQ_VDSP, 1);  // VDSP idles high
}

// The scan starts with the cores' first start: before it the VOUT
// interrupt has nothing to do, and a board whose tasks all wait is still
// seen as deadlocked.
void vout_start()
{
  if (!st.ev_vout.pending)
    vcpu_event_after(&st.ev_vout, tick_period());
}

void vout_tick(void *)
{
  vcpu_event_after(&st.ev_vout, tick_period());
  if (st.fault.vout_stall)
    return;  // a stalled output neither scans nor interrupts
  st.vout_ticks++;
  st.vout_field = !st.vout_field;
  vout_model_set_parity(st.vout_field);
  bool running = st.power == POWER_RUNNING;
  if (running && st.init.vout_set_ptr)
    if (const uint8_t *b = dram_at(st.init.vout_set_ptr, sizeof st.vout))
      memcpy(&st.vout, b, sizeof st.vout);
  if (running && st.op_mode == 1 && !st.fault.hang) {
    intake();
    if (st.switching) {
      st.switching = false;
      if (!st.fault.no_switch)
        switch_after_publish = true;
    }
    decode_tick(uint32_t(tick_period() * 90000 / VTIME_S));
    if (!st.silent)
      dec_message();
    st.frame_number++;
  }
  if (dump)
    compose();
  vcpu_event_after(&ev_irq, IRQ_DELAY);
  if (switch_after_publish && st.op_mode == 1) {
    switch_after_publish = false;
    mode_switch();
  }
}

const picture &vout_screen() { return screen; }

// A snapshot composes the screen as the scan would now (without dumping).
void compose_for_snap()
{
  FILE *d = dump;
  dump = nullptr;
  compose();
  dump = d;
}

}  // namespace dspsim

using namespace dspsim;

namespace {
int write_png(const char *path, const picture &pic, char *err, int errlen);
}

void dsp_model_set_vout_tap(dsp_vout_tap_fn fn) { tap.store(fn); }

void dsp_model_power_off(void)
{
  st.vout = dsp_wire_vout_t{};
  st.vout_field = false;
}

int dsp_model_set_vout_dump(const char *path)
{
  if (dump) {
    fclose(dump);
    dump = nullptr;
  }
  if (!path || !*path)
    return 0;
  dump = fopen(path, "wb");
  if (!dump) {
    log("cannot create %s", path);
    return -1;
  }
  int w = st.vout.width ? st.vout.width & ~1 : 320;
  int h = st.vout.height ? st.vout.height & ~1 : 240;
  // The size, rate and scan are fixed by the header: a later VOUT size
  // change is scaled to it. An interlaced output writes a frame at the end
  // of its second field, top field first.
  uint32_t num = 60000, den = 1001;
  if (st.booted && st.vout.width)
    vin_rate(st.vout.frame_rate, num, den);
  dump_fields = st.vout.format == 1 || st.vout.format == 3;
  dump_pic.resize(w, h);
  fprintf(dump, "YUV4MPEG2 W%d H%d F%u:%u %s A1:1 C420jpeg\n", w, h, unsigned(num), unsigned(den),
          dump_fields ? "It" : "Ip");
  return 0;
}

int dsp_model_snap(const char *path, dsp_snap_t what, char *err, int errlen)
{
  compose_for_snap();
  const picture *p = &vout_screen();
  if (what == DSP_SNAP_PREVIEW)
    p = &last_preview_picture();
  else if (what == DSP_SNAP_ENCODE)
    p = &last_encode_picture();
  else if (what == DSP_SNAP_DECODED)
    p = decoded_picture();
  if (!p || !p->w) {
    snprintf(err, size_t(errlen), "no such picture yet");
    return -1;
  }
  return write_png(path, *p, err, errlen);
}

namespace {
int write_png(const char *path, const picture &pic, char *err, int errlen)
{
  const picture *p = &pic;
  FILE *f = fopen(path, "wb");
  if (!f) {
    snprintf(err, size_t(errlen), "cannot create %s", path);
    return -1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    snprintf(err, size_t(errlen), "PNG writer failed");
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, uint32_t(p->w), uint32_t(p->h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(p->w) * 3);
  for (int y = 0; y < p->h; y++) {
    for (int x = 0; x < p->w; x++) {
      int Y = p->y[size_t(y) * p->w + x] - 16;
      int U = p->u[size_t(y / 2) * (p->w / 2) + x / 2] - 128;
      int V = p->v[size_t(y / 2) * (p->w / 2) + x / 2] - 128;
      int r = (1192 * Y + 1634 * V) >> 10, g = (1192 * Y - 401 * U - 832 * V) >> 10,
          b = (1192 * Y + 2066 * U) >> 10;
      row[size_t(x) * 3] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
      row[size_t(x) * 3 + 1] = uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
      row[size_t(x) * 3 + 2] = uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return 0;
}

}  // namespace
