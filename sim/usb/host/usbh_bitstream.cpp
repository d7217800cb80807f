// The bit-stream class's host side, a state machine run from the
// completions of its bulk requests.
#include "sim/usb/host/usbh_bitstream.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/byteorder.h"
#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"

namespace {

// One static record drives a single bulk request at a time: bulk() notes in s.at which transfer is
// starting, and on_done() chooses the next from it. A poll sends the command block and reads the
// reply, and on_reply() then starts the data transfers its code calls for or goes back to waiting.
// A finished request polls again at once through next_poll(), while idle replies and bad ones
// leave B_WAIT with tick() due IDLE_NS later. The request and its buffers are shared, so nothing
// may be submitted while a transfer is queued.
constexpr uint32_t CMD_SIG = 0x55434d44u, REPLY_SIG = 0x55525350u;
constexpr uint32_t POLL = 0x1000fu;
constexpr vtime_t IDLE_NS = 5 * VTIME_MS;  // between polls while nothing is pending
constexpr uint32_t MAX_DATA = 16u << 20;
constexpr int FILES = 8;
// Sent as the file id when an open fails; file_of() turns it into null, so later requests that
// carry it touch no file.
constexpr uint32_t BAD_ID = 0xffffffffu;

// Names the transfer in flight, except B_OFF (stopped) and B_WAIT (nothing queued, the timer due).
enum step { B_OFF, B_WAIT, B_CMD, B_REPLY, B_NAME, B_ACK1, B_ID, B_ACK2, B_SIZE, B_TO_HOST, B_TO_DEVICE };

// The buffers live here, not on a stack, because a queued request points into them until it
// completes.
struct server {
  step at = B_OFF;
  std::string dir;
  uint8_t ep_in = 0, ep_out = 0;
  usbh_urb_t urb;
  uint8_t cmd[32], reply[16], name[16], ack[32], id[4], size[8];
  std::vector<uint8_t> data;
  uint32_t fid = 0;
  // Slot i holds the file with id i + 1, null when free; closed by reply code 4 or by the stop.
  FILE *files[FILES] = {};
  unsigned served = 0;
  vcpu_event_t ev;
  bool ev_init = false;
} s;

void on_done(usbh_urb_t *u);

void bulk(uint8_t ep, uint8_t *buf, uint32_t len, step next, uint32_t flags = 0)
{
  s.at = next;
  usbh_fill_bulk(&s.urb, ep, buf, len, on_done);
  // Set after the fill, which clears the whole request.
  s.urb.flags = flags;
  if (usbh_submit(&s.urb) != 0) {
    // A refused request brings no completion, so the timer has to carry on from here.
    s.at = B_WAIT;
    vcpu_event_after(&s.ev, IDLE_NS);
  }
}

// The class's interface (vendor class 0xff/0xff) and its bulk endpoints.
bool find_interface() { return usbh_find_bulk_interface(0xff, 0xff, -1, &s.ep_in, &s.ep_out) >= 0; }

void poll()
{
  memset(s.cmd, 0, sizeof s.cmd);
  put_le32(s.cmd, CMD_SIG);
  put_le32(s.cmd + 4, POLL);
  bulk(s.ep_out, s.cmd, sizeof s.cmd, B_CMD);
}

void tick(void *)
{
  if (s.at != B_WAIT)
    return;
  // Looked up again on each tick that finds nothing in flight, as the endpoints can differ once
  // another device is configured.
  if (find_interface())
    poll();
  else
    vcpu_event_after(&s.ev, IDLE_NS);
}

FILE *file_of(uint32_t id) { return id >= 1 && id <= FILES ? s.files[id - 1] : nullptr; }

// A name the device asks for, kept inside the served directory.
bool name_ok(const char *n)
{
  // Refusing a leading dot also refuses "..", and a 16-byte name without a terminator fails the
  // length test.
  return n[0] && n[0] != '.' && !strchr(n, '/') && !strchr(n, '\\') && strlen(n) < sizeof s.name;
}

uint32_t open_file(const char *n, char mode)
{
  if (!name_ok(n)) {
    fprintf(stderr, "usb host: bitstream: refused the name \"%s\"\n", n);
    return BAD_ID;
  }
  int slot = 0;
  while (slot < FILES && s.files[slot])
    slot++;
  if (slot == FILES) {
    fprintf(stderr, "usb host: bitstream: no room for another open file\n");
    return BAD_ID;
  }
  std::string path = s.dir + "/" + n;
  FILE *f = nullptr;
  // 'w' creates or empties the file and 'a' creates or appends; another mode needs an existing
  // file and settles for read-only when it cannot be opened for both.
  if (mode == 'w')
    f = fopen(path.c_str(), "w+b");
  else if (mode == 'a')
    f = fopen(path.c_str(), "a+b");
  else if (!(f = fopen(path.c_str(), "r+b")))
    f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "usb host: bitstream: cannot open %s: %s\n", path.c_str(), strerror(errno));
    return BAD_ID;
  }
  s.files[slot] = f;
  return uint32_t(slot + 1);
}

void next_poll()
{
  s.served++;
  poll();
}

void on_reply()
{
  // The length counts too: after a shorter transfer the rest of s.reply would still hold the
  // previous reply.
  if (s.urb.actual_length != 16 || get_le32(s.reply) != REPLY_SIG) {
    fprintf(stderr, "usb host: bitstream: a reply of %u bytes without its signature\n", s.urb.actual_length);
    s.at = B_WAIT;
    vcpu_event_after(&s.ev, IDLE_NS);
    return;
  }
  uint32_t code = get_le32(s.reply + 4), a1 = get_le32(s.reply + 8), a2 = get_le32(s.reply + 12);
  s.fid = a1;
  switch (code) {
  case 1:  // open: the name, an acknowledgement, the file id, an acknowledgement
    memset(s.name, 0, sizeof s.name);
    s.id[0] = uint8_t(a1);  // the mode until the name is in
    return bulk(s.ep_in, s.name, sizeof s.name, B_NAME);
  case 2:  // write: the device's bytes into the file
    s.data.assign(a2 <= MAX_DATA ? a2 : MAX_DATA, 0);
    return bulk(s.ep_in, s.data.data(), uint32_t(s.data.size()), B_TO_HOST);
  case 3:
  case 7: {  // read: the file's bytes to the device
    FILE *f = file_of(a1);
    uint32_t want = a2 <= MAX_DATA ? a2 : MAX_DATA;
    s.data.assign(want, 0);
    size_t got = f ? fread(s.data.data(), 1, want, f) : 0;
    // With 1024 bytes asked, 512 left and 512-byte packets, one full packet goes out and the flag
    // adds the empty one that ends the transfer.
    s.data.resize(got);
    // Less than asked (the file's end) ends with a short packet, so the
    // device sees the read fail rather than wait.
    return bulk(s.ep_out, s.data.data(), uint32_t(got), B_TO_DEVICE, got < want ? USBH_ZERO_PACKET : 0);
  }
  case 4:
    if (FILE *f = file_of(a1)) {
      fclose(f);
      s.files[a1 - 1] = nullptr;
    }
    return next_poll();
  case 5: {
    FILE *f = file_of(a1);
    struct stat st {};
    // An id without an open file reports size 0.
    uint32_t size = f && fstat(fileno(f), &st) == 0 ? uint32_t(st.st_size) : 0;
    memset(s.size, 0, sizeof s.size);
    put_le32(s.size, size);
    return bulk(s.ep_out, s.size, sizeof s.size, B_SIZE);
  }
  case 6:  // seek names no position: nothing moves
    return next_poll();
  case 0:
  case 0x1001:
  case 0xf001:
    s.at = B_WAIT;
    vcpu_event_after(&s.ev, IDLE_NS);
    return;
  default:
    fprintf(stderr, "usb host: bitstream: unknown reply code 0x%x\n", code);
    s.at = B_WAIT;
    vcpu_event_after(&s.ev, IDLE_NS);
  }
}

void on_done(usbh_urb_t *u)
{
  if (u->status != 0) {
    if (u->status == -ESHUTDOWN || u->status == -ENOENT || s.at == B_OFF)
      return;
    fprintf(stderr, "usb host: bitstream: transfer failed (%d)\n", u->status);
    s.at = B_WAIT;
    vcpu_event_after(&s.ev, IDLE_NS);
    return;
  }
  switch (s.at) {
  case B_CMD: return bulk(s.ep_in, s.reply, sizeof s.reply, B_REPLY);
  case B_REPLY: return on_reply();
  case B_NAME: {
    // One byte longer than the name, so 16 bytes without a zero still end in one.
    char n[sizeof s.name + 1] = {};
    memcpy(n, s.name, sizeof s.name);
    // The mode must be taken from s.id before the next line puts the file id over it; a refused
    // open goes through the same exchange with BAD_ID.
    uint32_t id = open_file(n, char(s.id[0]));
    put_le32(s.id, id);
    memset(s.ack, 0xac, sizeof s.ack);
    return bulk(s.ep_out, s.ack, sizeof s.ack, B_ACK1);
  }
  case B_ACK1: return bulk(s.ep_out, s.id, sizeof s.id, B_ID);
  case B_ID: return bulk(s.ep_out, s.ack, sizeof s.ack, B_ACK2);
  case B_TO_HOST:
    if (FILE *f = file_of(s.fid)) {
      if (fwrite(s.data.data(), 1, u->actual_length, f) != u->actual_length)
        fprintf(stderr, "usb host: bitstream: writing file %u failed\n", s.fid);
      // The size request asks fstat, which does not see bytes still in the stream's buffer; C also
      // requires a flush before a read follows a write.
      fflush(f);
    }
    return next_poll();
  case B_ACK2:
  case B_SIZE:
  case B_TO_DEVICE: return next_poll();
  default: return;
  }
}

}  // namespace

int usbh_bitstream_serve(const char *dir)
{
  struct stat st {};
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "usb host: bitstream: %s is not a directory\n", dir);
    return -1;
  }
  // Closes the files of an earlier run before the directory changes.
  usbh_bitstream_stop();
  if (!s.ev_init) {
    vcpu_event_init(&s.ev, tick, nullptr);
    s.ev_init = true;
  }
  s.dir = dir;
  s.served = 0;
  s.at = B_WAIT;
  vcpu_event_after(&s.ev, IDLE_NS);
  return 0;
}

void usbh_bitstream_stop(void)
{
  if (s.ev_init)
    vcpu_event_cancel(&s.ev);
  if (s.at != B_OFF && s.at != B_WAIT) {
    // Set before the cancel, which runs on_done() within the call.
    s.at = B_OFF;
    (void)usbh_cancel(&s.urb);
  }
  s.at = B_OFF;
  for (FILE *&f : s.files)
    if (f) {
      fclose(f);
      f = nullptr;
    }
}

unsigned usbh_bitstream_served(void) { return s.served; }
