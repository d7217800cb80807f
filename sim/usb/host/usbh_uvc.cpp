// The host's video-class driver: descriptor parse, class requests and the
// probe-and-commit negotiation before streaming.
#include "sim/usb/host/usbh_uvc.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"
#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"

namespace {

// Reads a camera's video interfaces from its configuration, negotiates a format and gathers
// isochronous payloads into frames. commit_start parses the configuration, then step and step_done
// take turns through five control requests, each sent by usbh_uvc_request and started from the
// last one's completion. Streaming is separate: iso_done takes a payload, deliver hands over the
// frame, and iso_submit queues the next read. Negotiation, control requests and streaming each
// have one static state, so only one of each can be under way. The start and stop calls only post
// their work to hardware context.
void fail(const char *what, size_t off) { fprintf(stderr, "usb host: uvc: %s at byte %zu\n", what, off); }

// The single control request in flight. The next may be made only once this one has completed,
// since usbh_uvc_request overwrites the urb and the callback.
struct request {
  usbh_urb_t urb;
  void (*done)(void *, int, uint32_t);
  void *ctx;
  uint8_t *user;  // where an IN reply goes
} rq;

uint8_t rq_buf[64];

void request_done(usbh_urb_t *u)
{
  // Only an IN reply is copied out, and not when the caller passed rq_buf itself. The caller's
  // buffer must therefore stay valid, with room for wLength bytes, until done is called.
  if (rq.user && rq.user != rq_buf && (u->setup[0] & 0x80) && u->actual_length)
    memcpy(rq.user, rq_buf, u->actual_length);
  // The callback may start the next request, which refills rq, so nothing here may read rq after
  // it.
  if (rq.done)
    rq.done(rq.ctx, u->status, u->actual_length);
}

// ---- The negotiation ----------------------------------------------------------------

usbh_uvc_commit_t *cc;
usbh_uvc_info_t info;
uint8_t probe_data[26];

void step(int n);

// Status and the other results must be stored before this call, because a waiter may read them as
// soon as done is 1.
void finish()
{
  cc->done = 1;
  if (cc->on_done)
    cc->on_done(cc);
}

void step_done(void *ctx, int status, uint32_t actual)
{
  const int n = int(reinterpret_cast<intptr_t>(ctx));
  // The two reads, steps 0 and 2, must return all 26 bytes; a shorter reply with status 0 ends as
  // -EPROTO.
  if (status != 0 || ((n == 0 || n == 2) && actual != 26)) {
    cc->status = status ? status : -EPROTO;
    cc->step = n;
    finish();
    return;
  }
  // The next request reuses rq_buf, so the reply is kept apart.
  if (n == 0 || n == 2)
    memcpy(probe_data, rq_buf, 26);
  if (n == 4) {
    memcpy(cc->probe, probe_data, 26);
    cc->status = 0;
    finish();
    return;
  }
  step(n + 1);
}

void setup_of(uint8_t *s, uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t len)
{
  s[0] = type;
  s[1] = req;
  put_le16(s + 2, value);
  put_le16(s + 4, index);
  put_le16(s + 6, len);
}

// 0 GET_DEF probe, 1 SET_CUR probe, 2 GET_CUR probe, 3 SET_CUR commit,
// 4 SET_INTERFACE.
void step(int n)
{
  uint8_t s[8];
  const uint16_t vs = uint16_t(info.vs_interface);
  void *ctx = reinterpret_cast<void *>(intptr_t(n));
  switch (n) {
  case 0: setup_of(s, 0xa1, 0x87, 0x0100, vs, 26); break;
  case 1:
    // Only format, frame and interval are replaced; the other fields keep the defaults the device
    // gave in step 0.
    probe_data[2] = cc->format;
    probe_data[3] = cc->frame;
    put_le32(probe_data + 4, cc->interval);
    memcpy(rq_buf, probe_data, 26);
    setup_of(s, 0x21, 0x01, 0x0100, vs, 26);
    break;
  case 2: setup_of(s, 0xa1, 0x81, 0x0100, vs, 26); break;
  case 3:
    // What is committed is the device's own answer from step 2, which may differ from the values
    // asked for.
    memcpy(rq_buf, probe_data, 26);
    setup_of(s, 0x21, 0x01, 0x0200, vs, 26);
    break;
  default: {
    // The smallest alternate setting that carries the committed payload.
    const uint32_t payload = get_le32(probe_data + 22);
    cc->alt = -1;
    // Setting 0 is left out of the search. With packet sizes 0, 512, 1024 and 3072 and a payload
    // of 800, setting 1 is too small and 2 is chosen over 3.
    for (int a = 1; a < info.n_alts; a++)
      if (info.alt_packet[a] >= payload && (cc->alt < 0 || info.alt_packet[a] < info.alt_packet[cc->alt]))
        cc->alt = a;
    if (cc->alt < 0) {
      fprintf(stderr, "usb host: uvc: no alternate setting carries %u bytes\n", unsigned(payload));
      cc->status = -ENOSPC;
      cc->step = 4;
      finish();
      return;
    }
    setup_of(s, 0x01, 0x0b, uint16_t(cc->alt), vs, 0);
    break;
  }
  }
  // A request that could not be queued goes through the same error path as one that failed on the
  // bus.
  int e = usbh_uvc_request(s, rq_buf, step_done, ctx);
  if (e != 0)
    step_done(ctx, e, 0);
}

void commit_start(void *)
{
  size_t len = 0;
  const uint8_t *cfg = usbh_config_desc(&len);
  // The pointer is tested before the parse uses it. Parsing anew for each negotiation ties the
  // packet sizes to the present configuration.
  if (usbh_enum_state() != 2 || !cfg || usbh_uvc_parse(cfg, len, &info) != 0 || info.vs_interface < 0) {
    cc->status = -ENODEV;
    finish();
    return;
  }
  memset(probe_data, 0, sizeof probe_data);
  step(0);
}

// ---- Streaming ----------------------------------------------------------------------

constexpr uint32_t FRAME_MAX = 1u << 20;
struct stream_state {
  usbh_uvc_stream_t *s;
  usbh_urb_t urb;
  uint8_t packet[3072];
  uint8_t frame[FRAME_MAX];
  uint32_t fill;
  int fid;  // of the frame being gathered, -1 before one
  uint32_t pts, scr;
  bool broken;  // the frame being gathered lost a payload
  bool running;
} st;

void deliver()
{
  // A whole frame with no callback set counts as dropped; an empty one that lost nothing counts as
  // neither.
  if (st.fill && !st.broken && st.s->frame) {
    st.s->frames++;
    st.s->fid = uint8_t(st.fid < 0 ? 0 : st.fid);
    st.s->scr = st.scr;
    st.s->frame(st.s->ctx, st.frame, st.fill, st.pts);
  } else if (st.fill || st.broken) {
    st.s->dropped++;
  }
  st.fill = 0;
  st.broken = false;
  // With -1 the next payload opens a new frame and supplies its frame id and clocks.
  st.fid = -1;
}

void iso_submit();

void iso_done(usbh_urb_t *u)
{
  if (!st.running)
    return;
  // These two end the stream; after other errors the next read is still queued.
  if (u->status == -ESHUTDOWN || u->status == -ENOENT) {
    st.running = false;
    return;
  }
  const uint32_t n = u->actual_length;
  if (u->status == 0 && n) {
    st.s->packets++;
    const uint8_t hlen = st.packet[0], flags = n > 1 ? st.packet[1] : 0;
    // A header takes at least its length and flag bytes and cannot be longer than the packet. A
    // bad one spoils the whole frame, which deliver then drops.
    if (hlen < 2 || hlen > n) {
      st.s->bad_headers++;
      st.broken = true;
    } else {
      const int fid = flags & 1;
      if (st.fid >= 0 && fid != st.fid)
        deliver();  // a new frame began without the last one's end
      if (st.fid < 0) {
        st.fid = fid;
        st.pts = (flags & 0x04) && hlen >= 6 ? get_le32(st.packet + 2) : 0;
        // The source clock follows the time stamp when there is one: at byte 6 with it, at byte 2
        // without. With both, the header must be at least 10 bytes long for the clock to be read.
        const uint32_t at = (flags & 0x04) ? 6 : 2;
        st.scr = (flags & 0x08) && hlen >= at + 4 ? get_le32(st.packet + at) : 0;
      }
      if (flags & 0x40)
        st.broken = true;
      const uint32_t k = n - hlen;
      // With 1048000 bytes gathered, a payload of 1000 would pass the 1048576 limit; it is left
      // out and the frame marked broken.
      if (st.fill + k > FRAME_MAX) {
        st.broken = true;
      } else {
        memcpy(st.frame + st.fill, st.packet + hlen, k);
        st.fill += k;
      }
      // Tested after the copy, because the payload that ends a frame can carry data too.
      if (flags & 0x02)
        deliver();
    }
  }
  iso_submit();
}

void iso_submit()
{
  memset(&st.urb, 0, sizeof st.urb);
  st.urb.type = USBH_ISO;
  st.urb.ep = st.s->ep;
  st.urb.buffer = st.packet;
  st.urb.length = st.s->packet < sizeof st.packet ? st.s->packet : sizeof st.packet;
  st.urb.done = iso_done;
  if (usbh_submit(&st.urb) != 0)
    st.running = false;
}

void stream_start(void *ctx)
{
  // The urb is shared, so a running read is withdrawn before iso_submit clears and reuses it.
  if (st.running)
    usbh_cancel(&st.urb);
  st.s = static_cast<usbh_uvc_stream_t *>(ctx);
  st.fill = 0;
  st.fid = -1;
  st.broken = false;
  st.running = true;
  iso_submit();
}

void stream_stop(void *)
{
  if (!st.running)
    return;
  // Cleared before the cancel so that iso_done does not queue another read. A partly gathered
  // frame is neither delivered nor counted.
  st.running = false;
  usbh_cancel(&st.urb);
}

}  // namespace

int usbh_uvc_stream_start(usbh_uvc_stream_t *s)
{
  if (!s || !(s->ep & 0x80) || !s->packet)
    return -EINVAL;
  s->packets = s->frames = s->bad_headers = s->dropped = 0;
  vcpu_post_input(stream_start, s);
  return 0;
}

void usbh_uvc_stream_stop(void) { vcpu_post_input(stream_stop, nullptr); }

int usbh_uvc_parse(const uint8_t *cfg, size_t len, usbh_uvc_info_t *out)
{
  memset(out, 0, sizeof *out);
  // Zero is a valid interface number, so "none" needs -1.
  out->vc_interface = out->vs_interface = -1;
  int cur_if = -1, cur_sub = -1, cur_alt = 0, fmt_uncompressed = 0;
  size_t vc_at = 0, vs_at = 0;
  uint32_t vc_sum = 0, vs_sum = 0;
  for (size_t off = 0; off + 2 <= len;) {
    const uint8_t *d = cfg + off;
    const uint8_t dl = d[0], type = d[1];
    // A length below 2 is refused as well: a zero would keep the loop at the same offset for good.
    if (dl < 2 || off + dl > len) {
      fail("descriptor runs past the configuration", off);
      return -1;
    }
    if (type == 4 && dl >= 9) {
      cur_if = d[2];
      cur_alt = d[3];
      // Class-specific descriptors share type 0x24 across classes, so -1 keeps those of other
      // interfaces, such as audio, out of the sums below.
      cur_sub = d[5] == 0x0e ? d[6] : -1;
      if (cur_sub == 1)
        out->vc_interface = cur_if;
      if (cur_sub == 2) {
        out->vs_interface = cur_if;
        // The highest setting number plus one: settings 0 to 3 give 4.
        if (cur_alt < USBH_UVC_MAX_ALTS && cur_alt + 1 > out->n_alts)
          out->n_alts = cur_alt + 1;
      }
    } else if (type == 5 && dl >= 7 && cur_sub == 2 && cur_alt < USBH_UVC_MAX_ALTS) {
      const uint16_t mps = get_le16(d + 4);
      out->ep = d[2];
      // Bits 11 and 12 hold the extra transactions in a microframe: 0x1400 is 1024 bytes with 2
      // extra, so 3072.
      out->alt_packet[cur_alt] = uint16_t((mps & 0x7ff) * (1 + ((mps >> 11) & 3)));
    } else if (type == 0x24 && dl >= 3 && cur_sub == 1) {
      if (d[2] == 1) {
        vc_at = off;
        out->vc_total = get_le16(d + 5);
      } else if (out->n_units < 8 && dl >= 4) {
        out->units[out->n_units++] = d[3];
      }
      // The header and any units past the eighth count as well, since the total length covers the
      // whole block.
      vc_sum += dl;
    } else if (type == 0x24 && dl >= 3 && cur_sub == 2) {
      if (d[2] == 1) {
        vs_at = off;
        out->vs_total = get_le16(d + 4);
      } else if (d[2] == 0x04 || d[2] == 0x06) {
        fmt_uncompressed = d[2] == 0x04;
      } else if ((d[2] == 0x05 || d[2] == 0x07) && dl >= 26 && out->n_frames < USBH_UVC_MAX_FRAMES) {
        usbh_uvc_frame_t &f = out->frames[out->n_frames++];
        // A provisional number; the loop after the parse replaces it.
        f.format_index = uint8_t(fmt_uncompressed ? 2 : 1);
        f.frame_index = d[3];
        f.uncompressed = uint8_t(fmt_uncompressed);
        f.width = get_le16(d + 5);
        f.height = get_le16(d + 7);
        f.default_interval = get_le32(d + 21);
      }
      vs_sum += dl;
    }
    off += dl;
  }
  // The formats count in the order they come.
  uint8_t fmt = 0, last = 0xff;
  // Frame numbers rise within a format, so one that does not rise opens the next: 1, 2, 3, 1, 2
  // gives formats 1, 1, 1, 2, 2. The starting 0xff makes the first frame open format 1.
  for (int i = 0; i < out->n_frames; i++) {
    if (out->frames[i].frame_index <= last)
      fmt++;
    last = out->frames[i].frame_index;
    out->frames[i].format_index = fmt;
  }
  if (out->vc_interface >= 0 && out->vc_total != vc_sum) {
    fail("video-control header's total length differs from its descriptors", vc_at + 5);
    return -1;
  }
  if (out->vs_interface >= 0 && out->vs_total != vs_sum) {
    fail("input header's total length differs from its descriptors", vs_at + 4);
    return -1;
  }
  return 0;
}

int usbh_uvc_request(const uint8_t setup[8], uint8_t *data,
                     void (*done)(void *ctx, int status, uint32_t actual), void *ctx)
{
  // The negotiation fills rq_buf itself. For other callers OUT data is copied now, so their buffer
  // is free once this returns; more than 64 bytes is refused.
  if (data != rq_buf) {
    const uint16_t w = get_le16(setup + 6);
    if (w > sizeof rq_buf)
      return -EINVAL;
    if (!(setup[0] & 0x80) && w)
      memcpy(rq_buf, data, w);
  }
  memset(&rq.urb, 0, sizeof rq.urb);
  rq.urb.type = USBH_CTRL;
  rq.urb.ep = uint8_t(setup[0] & 0x80);
  memcpy(rq.urb.setup, setup, 8);
  rq.urb.buffer = rq_buf;
  rq.urb.length = get_le16(setup + 6);
  rq.urb.timeout_ms = 5000;
  rq.urb.done = request_done;
  rq.done = done;
  rq.ctx = ctx;
  rq.user = data;
  return usbh_submit(&rq.urb);
}

int usbh_uvc_start_commit(usbh_uvc_commit_t *c)
{
  if (!c)
    return -EINVAL;
  c->done = 0;
  c->status = -EINPROGRESS;
  c->step = 0;
  c->alt = -1;
  // Only the pointer is kept, so the struct must live until done is set and on_done has returned.
  cc = c;
  vcpu_post_input(commit_start, nullptr);
  return 0;
}
