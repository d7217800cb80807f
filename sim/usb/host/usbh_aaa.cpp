// The tuning-tool class's host side: a state machine run from the
// completions of its bulk requests.
#include "sim/usb/host/usbh_aaa.h"

#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"
#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"

namespace {

// Carries one command at a time through the single runner r. usbh_aaa_run posts start, which sends
// the command block; each completion enters on_done, which checks the finished step and queues the
// next through bulk. The usual path is block, status, data phases, reply, and end closes every
// path by filling in error and done. The command and its buffers have to stay valid until done is
// set, and no other command may start before then.
constexpr uint32_t CMD_SIG = 0x55434d44u, STATUS_SIG = 0x5552aaaau, REPLY_SIG = 0x55525350u;
constexpr uint32_t VERSION_QUERY = 0x53u;
constexpr uint32_t ROOM = 512;  // a whole packet, so a longer block shows

enum step { A_OFF, A_CMD, A_STATUS, A_PHASE, A_REPLY };

struct runner {
  step at = A_OFF;
  usbh_aaa_cmd_t *c = nullptr;
  uint8_t ep_in = 0, ep_out = 0;
  int phase = 0;
  usbh_urb_t urb;
  uint8_t block[ROOM], in[ROOM];
} r;

void on_done(usbh_urb_t *u);

void end(int error)
{
  r.at = A_OFF;
  r.c->error = error;
  r.c->done = 1;
}

void bulk(uint8_t ep, uint8_t *buf, uint32_t len, step next)
{
  // Set before the submit, so that the completion finds its own step however soon it comes.
  r.at = next;
  usbh_fill_bulk(&r.urb, ep, buf, len, on_done);
  // A time-out of 0 in the command means 2 s here; passed on to the request, it would mean none.
  r.urb.timeout_ms = r.c->timeout_ms ? r.c->timeout_ms : 2000;
  int rc = usbh_submit(&r.urb);
  if (rc != 0)
    end(rc);
}

void read_reply() { bulk(r.ep_in, r.in, ROOM, A_REPLY); }

void next_phase()
{
  if (r.phase >= r.c->n_phases)
    return read_reply();
  usbh_aaa_phase_t &p = r.c->phase[r.phase];
  bulk(p.in ? r.ep_in : r.ep_out, p.buf, p.len, A_PHASE);
}

bool is_reply(const uint8_t *b, uint32_t n) { return n == 16 && get_le32(b) == REPLY_SIG; }

void take_reply(const uint8_t *b)
{
  memcpy(r.c->reply, b, 16);
  r.c->got_reply = 1;
}

void on_done(usbh_urb_t *u)
{
  if (u->status != 0) {
    fprintf(stderr, "usb host: tuning tool: transfer at step %d ended with %d\n", int(r.at), u->status);
    return end(u->status);
  }
  switch (r.at) {
  case A_CMD:
    if (r.c->id == VERSION_QUERY) {
      // Its two words come first, the reply after them; no status block.
      r.phase = 0;
      return next_phase();
    }
    return bulk(r.ep_in, r.in, ROOM, A_STATUS);
  case A_STATUS:
    if (u->actual_length != 8 || get_le32(r.in) != STATUS_SIG) {
      fprintf(stderr, "usb host: tuning tool: a status block of %u bytes without its signature\n",
              u->actual_length);
      return end(-1);
    }
    r.c->status = int(get_le32(r.in + 4));
    // A non-zero status is the device's answer rather than a failed transfer, so error stays 0,
    // and neither data phases nor a reply are awaited.
    if (r.c->status != 0)
      return end(0);
    r.phase = 0;
    return next_phase();
  case A_PHASE: {
    usbh_aaa_phase_t &p = r.c->phase[r.phase];
    p.actual = u->actual_length;
    // A signed 16-byte block in an IN phase is the reply come early, and the remaining phases are
    // skipped. A phase that asks for exactly 16 bytes is exempt, since its data may have that
    // length too.
    if (p.in && p.len != 16 && is_reply(p.buf, p.actual)) {
      take_reply(p.buf);
      return end(0);
    }
    r.phase++;
    return next_phase();
  }
  case A_REPLY:
    if (!is_reply(r.in, u->actual_length)) {
      fprintf(stderr, "usb host: tuning tool: a reply of %u bytes without its signature\n", u->actual_length);
      return end(-1);
    }
    take_reply(r.in);
    return end(0);
  case A_OFF: return;
  }
}

void start(void *arg)
{
  r.c = static_cast<usbh_aaa_cmd_t *>(arg);
  if (usbh_find_bulk_interface(0xff, 0xff, -1, &r.ep_in, &r.ep_out) < 0) {
    fprintf(stderr, "usb host: tuning tool: no vendor interface with a bulk pair\n");
    return end(-1);
  }
  // Bytes 12 to 15 and those from 32 on stay zero. The fields end at byte 32, the default length;
  // a larger block_len sends zeros after them, up to ROOM.
  memset(r.block, 0, sizeof r.block);
  put_le32(r.block, r.c->signature ? r.c->signature : CMD_SIG);
  put_le32(r.block + 4, r.c->id);
  put_le32(r.block + 8, r.c->arg);
  for (int i = 0; i < 4; i++)
    put_le32(r.block + 16 + 4 * i, r.c->size[i]);
  uint32_t len = r.c->block_len ? r.c->block_len : 32;
  bulk(r.ep_out, r.block, len <= ROOM ? len : ROOM, A_CMD);
}

}  // namespace

int usbh_aaa_run(usbh_aaa_cmd_t *c)
{
  if (!c || c->n_phases < 0 || c->n_phases > 4)
    return -1;
  // Stays -1 when no valid status block arrives, which includes a version query that succeeds, so
  // success there shows in error and got_reply.
  c->status = -1;
  c->got_reply = 0;
  c->error = 0;
  c->done = 0;
  vcpu_post_input(start, c);
  return 0;
}
