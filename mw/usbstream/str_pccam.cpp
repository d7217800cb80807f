// The PC-camera stream: the webcam's output. The muxer describes each frame
// (kind, presentation time, the ring it lies in) and writes it; the stream
// paces MJPEG to the host's frame rate and sends the frame through the
// video class: behind UVC 1.0 payload headers on the isochronous endpoint,
// as replicated audio, or whole on the vendor set's bulk endpoints. With
// the uncompressed format committed, each MJPEG frame's turn sends the
// DSP's preview picture as a YUY2 frame instead.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "mw/mw_stream_util.h"
#include "mw/usbstream/usbstream.h"
#include "mw/usbstream/usbstream_priv.h"
#include "usb/video/uavc.h"

namespace {

constexpr uint32_t SEND_SIZE = 102400;
constexpr uint32_t DEFAULT_FPS = 30;
constexpr uint32_t HDR = 6, PAYLOAD = 506;  // a packet: header and at most this much of the frame
constexpr uint32_t AUDIO_PIECE = 512, AUDIO_COPIES = 8, AUDIO_TIMEOUT = 40;
constexpr int EP_ISO = 7, EP_VIDEO = 3, EP_AUDIO = 5;
constexpr uint32_t FAILS_TO_STOP = 6;

enum : uint32_t { KIND_AUDIO = 0, KIND_IGNORED = 1, KIND_VIDEO = 2, KIND_OPEN = 4 };

struct pccam_inst {
  uint16_t index, used;
  uint32_t param[7];  // kind, -, presentation time, flags, frame start, ring base, ring limit
  uint32_t frame_counter, cur_fps, def_fps, fps_diff, acc;
  uint32_t opened;
  uint32_t frames, audio_frames, video_frames;
  uint8_t fill;
  uint8_t *send;
  void *send_raw;
  uint32_t send_size;  // the send buffer's bytes
  uint32_t failed;
};

struct pccam_module {
  uint8_t inited = 0;
  uint16_t count = 1;
  ID mutex = 0;
  pccam_inst *inst = nullptr;
  uint32_t closed = 0;
  uint8_t fid = 0;  // the frame-id bit, kept across frames and opens
};
constinit pccam_module mod;

pccam_inst *inst_of(ctx_stream_t *h)
{
  if (!h) {
    printk("VEXA external io context of stream has NULL");
    return nullptr;
  }
  if (!h->inst)
    printk("VEXA external io private_context of stream has NULL");
  return static_cast<pccam_inst *>(h->inst);
}

// The bytes the packets of a frame of size bytes take in the send buffer.
uint32_t packed_size(uint32_t size) { return size + HDR * ((size + PAYLOAD - 1) / PAYLOAD + (size == 0)); }

bool yuy2_committed() { return uavc_get_format() == UAVC_FORMAT_YUY2; }
constexpr uint32_t YUY2_FRAME = UAVC_YUY2_WIDTH * UAVC_YUY2_HEIGHT * 2;

int pc_init()
{
  if (mw_stream_init_mutex(mod.inited, &mod.mutex, "STREAM_PCCAM: Already initialized",
                           "STREAM_PCCAM: can't create mutex") != 0)
    return -1;
  mod.inst = static_cast<pccam_inst *>(mw_stream_alloc(mod.count * sizeof(pccam_inst)));
  if (!mod.inst) {
    printk("STREAM_PCCAM: allocate context fail");
    return -1;
  }
  mod.inited = 1;
  return 0;
}

int pc_set(ctx_stream_t *h, uint32_t param, uint32_t value)
{
  if (!h || !h->inst)
    return -1;
  if (param != MW_STREAM_IO_DESC) {
    printk("STREAM_PCCAM: PARAM_SET ID unknown");
    return -1;
  }
  if (!value)
    return -1;
  mtx_guard g(mod.mutex);
  memcpy(static_cast<pccam_inst *>(h->inst)->param, reinterpret_cast<const void *>(uintptr_t(value)),
         sizeof(pccam_inst::param));
  return 0;
}

int pc_get(ctx_stream_t *, uint32_t, uint32_t *)
{
  printk("STREAM_PCCAM: PARAM_GET ID unknown");
  return -1;
}

int pc_open(ctx_stream_t *h, const uint16_t *, const uint16_t *)
{
  if (!h) {
    printk("VEXA external io context of stream has NULL");
    return -1;
  }
  mtx_guard g(mod.mutex);
  pccam_inst *s = nullptr;
  for (uint16_t i = 0; i < mod.count && !s; i++)
    if (!mod.inst[i].used)
      s = &mod.inst[i];
  if (!s) {
    printk("STREAM_PCCAM: too many instances");
    return -1;
  }
  if (s->opened)
    printk("!!!!!!! pccam stream is opened without close !!!!!!!");
  memset(s, 0, sizeof *s);
  s->index = uint16_t(s - mod.inst);
  s->used = 1;
  s->param[0] = KIND_OPEN;
  s->fill = 0xcc;
  VP p = nullptr, raw = nullptr;
  // An uncompressed frame is larger than the compressed frames' limit: the
  // buffer holds its packets whole.
  const uint32_t want = yuy2_committed() && packed_size(YUY2_FRAME) > SEND_SIZE ? packed_size(YUY2_FRAME)
                                                                                : SEND_SIZE;
  int r = get_align_buf(&p, &raw, want, 8, 1);
  if (r != 0) {
    printk("get_align_buf failed for sending buffer.");
    s->used = 0;
    return r;
  }
  s->send = static_cast<uint8_t *>(p);
  s->send_raw = raw;
  s->send_size = want;
  s->def_fps = DEFAULT_FPS;
  s->cur_fps = uavc_get_frame_rate();
  if (s->cur_fps == 0 || s->cur_fps > DEFAULT_FPS)
    s->cur_fps = DEFAULT_FPS;
  s->fps_diff = DEFAULT_FPS - s->cur_fps;
  printk("pccam_stream(): MJPEG default fr = %d, MJPEG current fr = %d.", int(s->def_fps), int(s->cur_fps));
  s->opened = 1;
  h->tag = CTX_STREAM_PCCAM;
  h->inst = s;
  uavc_clr_dev_status(UAVC_DS_DSP_OUT);
  mod.closed = 0;
  printk("pccam stream opened");
  return 0;
}

int pc_close(ctx_stream_t *h)
{
  pccam_inst *s = inst_of(h);
  if (!s)
    return -1;
  mtx_guard g(mod.mutex);
  int r = s->send_raw ? rel_align_buf(s->send_raw, 1) : 0;
  if (r != 0)
    printk("rel_align_buf failed for sending buffer. %d", r);
  memset(s, 0, sizeof *s);
  h->inst = nullptr;
  uavc_clr_dev_status(UAVC_DS_DSP_OUT);
  mod.closed = 1;
  printk("pccam stream closed");
  return r;
}

// The frame as one or two pieces of the ring: false when it starts at the
// ring's limit (nothing to take).
struct pieces {
  const uint8_t *a;
  uint32_t na;
  const uint8_t *b;
  uint32_t nb;
};
bool split(const pccam_inst *s, const uint8_t *start, uint32_t size, pieces *out, bool report)
{
  const uint32_t limit = s->param[6], base = s->param[5], at = uint32_t(reinterpret_cast<uintptr_t>(start));
  *out = {start, size, nullptr, 0};
  if (!limit || at > limit || at + size <= limit)
    return true;
  if (at == limit)
    return false;
  out->na = limit - at;
  out->b = reinterpret_cast<const uint8_t *>(uintptr_t(base));
  out->nb = size - out->na;
  if (report) {
    printk("uvc 1.0: data wrap around.");
    printk("    limit_addr = 0x%X", unsigned(limit));
    printk("    start_addr = 0x%X", unsigned(at));
    printk("    base_addr = 0x%X", unsigned(base));
    printk("    ptr = 0x%X", unsigned(base));
    printk("    first_size = 0x%X.", unsigned(out->na));
    printk("    second_size = 0x%X.", unsigned(out->nb));
    printk("    copy_size = 0x%X.", unsigned(size));
  }
  return true;
}

int32_t drop_oversize(uint32_t size, uint32_t limit = SEND_SIZE)
{
  printk("[Warning] size(%d) > %d, drop it.", int(size), int(limit));
  return int32_t(size);
}

// UVC 1.0: the frame behind payload headers, all packets in one transfer.
int send_uvc(pccam_inst *s, const uint8_t *start, uint32_t size, int32_t *given)
{
  if (s->param[0] != KIND_VIDEO) {
    printk("[Warning] Usb Video Class only transmit MJPEG frame.");
    *given = int32_t(size);
    return 1;
  }
  pieces p{};
  if (yuy2_committed()) {
    // The frame is packed at the buffer's end; the packets are built in
    // front of it, each header landing before the bytes still to be moved.
    *given = int32_t(size);
    if (packed_size(YUY2_FRAME) > s->send_size) {
      (void)drop_oversize(YUY2_FRAME, s->send_size);
      return 1;
    }
    uint8_t *frame = s->send + packed_size(YUY2_FRAME) - YUY2_FRAME;
    if (usbstream_pack_yuy2(frame, UAVC_YUY2_WIDTH, UAVC_YUY2_HEIGHT) != 0)
      return 1;
    p = {frame, YUY2_FRAME, nullptr, 0};
    size = YUY2_FRAME;
  } else {
    // Every packet's header counts: a frame near the buffer's size would
    // otherwise be built past its end.
    if (size > SEND_SIZE || packed_size(size) > SEND_SIZE) {
      *given = drop_oversize(size);
      return 1;
    }
    if (!split(s, start, size, &p, true)) {
      printk("[Warning] uvc 1.0: data wrap around, drop it.");
      *given = int32_t(size);
      return 1;
    }
  }
  const uint32_t pts = uint32_t(uint64_t(s->param[2]) * 1000u / 9u);
  s->param[2] = pts;
  mod.fid ^= 1u;
  uint8_t *out = s->send;
  uint32_t left = size, ia = 0, ib = 0;
  do {
    const uint32_t n = left < PAYLOAD ? left : PAYLOAD;
    left -= n;
    out[0] = uint8_t(HDR);
    out[1] = uint8_t(mod.fid | (left == 0 ? 0x02u : 0u));
    out[2] = uint8_t(pts);
    out[3] = uint8_t(pts >> 8);
    out[4] = uint8_t(pts >> 16);
    out[5] = uint8_t(pts >> 24);
    uint8_t *d = out + HDR;
    uint32_t need = n;
    const uint32_t from_a = need < p.na - ia ? need : p.na - ia;
    memmove(d, p.a + ia, from_a);
    ia += from_a;
    need -= from_a;
    if (need) {
      memmove(d + from_a, p.b + ib, need);
      ib += need;
    }
    out += HDR + n;
  } while (left);
  return uavc_tx(EP_ISO, s->send, uint32_t(out - s->send), nullptr, 0);
}

// Replicated audio: each piece of at most 512 bytes eight times over.
int send_audio_copies(pccam_inst *s, const uint8_t *src, uint32_t n)
{
  uint8_t *out = s->send;
  for (uint32_t off = 0; off < n; off += AUDIO_PIECE) {
    const uint32_t k = n - off < AUDIO_PIECE ? n - off : AUDIO_PIECE;
    for (uint32_t c = 0; c < AUDIO_COPIES; c++, out += k)
      memcpy(out, src + off, k);
  }
  return uavc_tx(EP_ISO, s->send, AUDIO_COPIES * n, nullptr, AUDIO_TIMEOUT);
}

int32_t pc_write(ctx_stream_t *h, int32_t count, const void *buf)
{
  pccam_inst *s = inst_of(h);
  if (!s || count < 0)
    return -1;
  const uint32_t size = uint32_t(count);
  const uint8_t *start = static_cast<const uint8_t *>(buf);
  s->param[4] = uint32_t(reinterpret_cast<uintptr_t>(start));
  const uint32_t mode = uavc_get_xu54();
  const uint32_t kind = s->param[0];
  if (kind == KIND_IGNORED)
    return count;
  if (kind == KIND_VIDEO) {
    if (!uavc_test_dev_status(UAVC_DS_DSP_OUT))
      uavc_set_dev_status(UAVC_DS_DSP_OUT);
    if (uavc_video_ctrl_b0_clear() == 0)
      return count;
  } else if (kind == KIND_AUDIO) {
    if (!uavc_test_dev_status(UAVC_DS_DSP_OUT))
      uavc_set_dev_status(UAVC_DS_DSP_OUT);
    if (uavc_audio_ctrl_b0_clear() == 0)
      return count;
  }
  s->frames++;
  if (kind == KIND_AUDIO)
    s->audio_frames++;
  else if (kind == KIND_VIDEO)
    s->video_frames++;
  // MJPEG, and the uncompressed frames, follow the host's frame rate; an
  // uncompressed frame fills the isochronous endpoint for most of a
  // picture's time, so more of them than committed could not go out.
  const uint32_t fmt = uavc_get_format();
  if (fmt == 2 || fmt == 8 || fmt == UAVC_FORMAT_YUY2) {
    if (s->frame_counter == s->def_fps)
      s->frame_counter = 0;
    s->frame_counter++;
    if (s->acc >= s->cur_fps) {
      s->acc -= s->cur_fps;
      return count;
    }
    s->acc += s->fps_diff;
  }
  int r = 0;
  int32_t given = 0;
  if (mode == 2) {
    r = send_uvc(s, start, size, &given);
    if (r == 1)
      return given;
  } else if (mode == 3) {
    if (kind != KIND_AUDIO) {
      printk("[Warning] Usb Audio Class only transmit Audio frame.");
      return count;
    }
    if (AUDIO_COPIES * size > SEND_SIZE)
      return drop_oversize(AUDIO_COPIES * size);
    pieces p{};
    if (!split(s, start, size, &p, false))
      return count;
    send_audio_copies(s, p.a, p.na);
    if (p.nb)
      send_audio_copies(s, p.b, p.nb);
    s->failed = 0;
    return 0;
  } else {
    if (size > SEND_SIZE)
      return drop_oversize(size);
    pieces p{};
    if (!split(s, start, size, &p, false))
      return count;
    memcpy(s->send, p.a, p.na);
    if (p.nb)
      memcpy(s->send + p.na, p.b, p.nb);
    r = uavc_tx(kind == KIND_AUDIO ? EP_AUDIO : EP_VIDEO, s->send, size, nullptr, 0);
  }
  if (r == -1) {
    s->failed++;
    if (s->failed % FAILS_TO_STOP == 0) {
      printk("pccam_str_write(): tx fail count reach 6 * %d, stop encode.", int(s->failed / FAILS_TO_STOP));
      uavc_post_event(UAVC_EV_STREAM_OFF);
    }
  } else {
    s->failed = 0;
  }
  return 0;
}

int32_t pc_read(ctx_stream_t *, int32_t, void *) { return 0; }
int64_t pc_seek(ctx_stream_t *, int64_t, int) { return 0; }
int64_t pc_pos(ctx_stream_t *) { return 0; }

// The end of the stream: nothing to read. The send buffer stays with the
// stream until close (the next write uses it).
int pc_eos(ctx_stream_t *h) { return inst_of(h) ? 1 : -1; }

int pc_func(uint32_t cmd, uint32_t)
{
  if (cmd == MW_STREAM_WAIT_CLOSED || cmd == MW_STREAM_WAIT_FREE)
    return 0;
  if (cmd == MW_STREAM_WAIT_STOP) {
    for (int i = 0; i < 21 && !mod.closed; i++)
      dly_tsk(50);
    return 0;
  }
  printk("pccam_stream(): Unknown function");
  return 0;
}

}  // namespace

const mw_stream_ops_t str_pccam_ops = {pc_init,  pc_set,  pc_get, pc_open, pc_close, pc_read,
                                       pc_write, pc_seek, pc_eos, pc_pos,  pc_pos,   pc_func};
