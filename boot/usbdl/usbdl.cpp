// USB download sessions: command blocks, the data of a receive, the get
// regions, with every target bounded and no start after a CRC mismatch.
#include "boot/usbdl/usbdl.h"

#include <string.h>

#include "base/byteorder.h"
#include "base/crc.h"
#include "boot/fwfmt/part_id.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"

namespace {

// Serves a host's command blocks over USB bulk packets. usb_download starts the transport and, by
// mode, runs one or more sessions; serve feeds each packet to usbdl_out, which reads it as a
// command in state 0 and as file data in state 1. A get command prepares a region that a later
// send command in the same session transmits. Received data counts as startable only after
// usbdl_may_execute agrees. The transport, packet buffer and session are static, so one download
// runs at a time, and usbdl_set_transport must come first.
constexpr uint32_t PART_BLOCK = 256;  // the entry block in front of a partition's image
// Indexed by the get kind minus USBDL_GET_PART_FIRST, so the order here must match the order of
// those kinds.
constexpr int GET_PART_IDS[6] = {FLPART_BST, FLPART_BLD, FLPART_PRI, FLPART_RMD, FLPART_ROM, FLPART_DSP};

void respond(uint8_t rsp[USBDL_RSP_SIZE], int *rsp_len, uint32_t status, uint32_t value, uint32_t crc)
{
  put_le32(rsp, USBDL_RSP_SIG);
  put_le32(rsp + 4, status);
  put_le32(rsp + 8, value);
  put_le32(rsp + 12, crc);
  *rsp_len = USBDL_RSP_SIZE;
}

// Comparing len with the room left, instead of adding it to addr, keeps a huge len from wrapping
// round. The test of addr must come first so that the subtraction cannot go negative.
bool in_dram(uint32_t addr, uint32_t len)
{
  return addr >= BOOT_DRAM_BASE && addr < BOOT_DRAM_END && len <= BOOT_DRAM_END - addr;
}

void refused(uint32_t addr)
{
  con_puts("Invalid hex address 0x");
  con_puthex(addr);
  con_puts("\r\n");
}

// A set command: 0, or 1 when an address it names is refused.
uint32_t do_set(usbdl_session_t *s, const uint32_t p[4], uint32_t *value)
{
  // Each set command replaces the flags, even when one of its addresses is refused; usb_download
  // reads them after the session to decide whether to go on and whether to start an image.
  s->flags = p[0];
  uint32_t status = 0;
  // A refused address keeps the previous one and sets status 1, but the remaining parts of the
  // command are still carried out.
  if (p[0] & USBDL_F_DL_ADDR) {
    if (boot_target_ok(p[1], 1))
      s->dl_addr = p[1];
    else
      refused(p[1]), status = 1;
  }
  if (p[0] & USBDL_F_EXEC_ADDR) {
    if (boot_target_ok(p[2], 4))
      s->exec_addr = p[2];
    else
      refused(p[2]), status = 1;
  }
  if (p[0] & USBDL_F_MEM) {
    // Words of memory only: a read anywhere in it, a write outside the
    // loader's own.
    bool aligned = (p[2] & 3) == 0;
    // p[1] selects the operation, 1 to read and 2 to write. Another value ends in the refusal
    // below, with the same message as a bad address.
    if (p[1] == 1 && aligned && in_dram(p[2], 4))
      *value = get_le32(boot_mem(p[2], 4));
    else if (p[1] == 2 && aligned && boot_target_ok(p[2], 4))
      put_le32(boot_mem(p[2], 4), p[3]);
    else
      refused(p[2]), status = 1;
  }
  if (p[0] & USBDL_F_END)
    s->ended = 1;
  return status;
}

// A get command: status 0 with the region in get_addr/get_len, or 1.
uint32_t do_get(usbdl_session_t *s, const uint32_t p[4])
{
  // Cleared first, so that after a failed get a send command finds a length of 0 and not the
  // region of an earlier get.
  s->get_addr = s->get_len = s->get_crc = 0;
  uint32_t kind = p[1];
  if (kind == USBDL_GET_MEM) {
    if (!in_dram(p[2], p[3])) {
      refused(p[2]);
      return 1;
    }
    s->get_addr = p[2], s->get_len = p[3];
  } else if (kind >= USBDL_GET_PART_FIRST && kind <= USBDL_GET_PTB) {
    static ptb_t t;
    if (ptb_read(&t) < 0)
      return 1;  // -2: no table
    uint8_t *area = boot_mem(BOOT_UPLOAD_ADDR, PART_BLOCK);
    if (kind == USBDL_GET_PTB) {
      memcpy(boot_mem(BOOT_UPLOAD_ADDR, PTB_SIZE), &t, PTB_SIZE);
      s->get_addr = BOOT_UPLOAD_ADDR, s->get_len = PTB_SIZE;
    } else {
      int id = GET_PART_IDS[kind - USBDL_GET_PART_FIRST];
      const ptb_part_t &e = t.part[ptb_slot_of(id)];
      // The largest image that still fits between the entry block and the end of DRAM.
      uint32_t room = BOOT_DRAM_END - BOOT_UPLOAD_ADDR - PART_BLOCK;
      if (e.img_len == 0 || e.img_len == 0xffffffffu || e.img_len > room)
        return 1;  // -4: no image (or one that cannot be placed)
      memset(area, 0, PART_BLOCK);
      // The host receives the table entry at the start of a zero-filled 256-byte block, then the
      // image: an img_len of 1000 gives a get_len of 1256.
      memcpy(area, &e, sizeof(e));
      if (ld_read_image(id, boot_mem(BOOT_UPLOAD_ADDR + PART_BLOCK, e.img_len), e.img_len) < 0)
        return 1;
      s->get_addr = BOOT_UPLOAD_ADDR, s->get_len = PART_BLOCK + e.img_len;
    }
  } else {
    con_puts("Unknown Get CMD=");
    con_putdec(kind);
    con_puts("\r\n");
    return 1;  // -3
  }
  // An empty region still asks boot_mem for one byte, while the CRC runs over none.
  s->get_crc = crc32_update(0, boot_mem(s->get_addr, s->get_len ? s->get_len : 1), s->get_len);
  return 0;
}

void data_packet(usbdl_session_t *s, const uint8_t *pkt, uint32_t len, uint8_t rsp[USBDL_RSP_SIZE],
                 int *rsp_len)
{
  // The sum is 64 bits wide so that a position past 4 GB is seen as such and does not wrap to a
  // low address.
  uint64_t at = uint64_t(s->dl_addr) + s->rx_len;
  if (len && (at > 0xffffffffu || !boot_target_ok(uint32_t(at), len)))
    s->overrun = 1;  // past the end of memory: counted, never stored
  // The check covers the whole packet, so one that only partly fits is dropped entirely. overrun
  // then stays set until the next receive command or session, and later packets are neither stored
  // nor added to the CRC.
  if (len && !s->overrun)
    memcpy(boot_mem(uint32_t(at), len), pkt, len);
  if (!s->overrun)
    s->rx_crc = crc32_update(s->rx_crc, pkt, len);
  s->rx_len += len;
  // A full packet gets no response, as more data may follow. A file of 1024 bytes at a packet size
  // of 512 therefore needs an empty third packet to end it.
  if (len == s->mps)
    return;
  // A short packet ends the data.
  con_puts("totoal rcv data length = ");
  con_putdec(s->rx_len);
  con_puts(" bytes, crc32 = 0x");
  con_puthex(s->rx_crc);
  con_puts("\r\n");
  if (s->overrun)
    con_puts("data past the end of memory dropped!\r\n");
  s->crc_ok = !s->overrun && s->rx_crc == s->want_crc;
  if (s->crc_ok && s->rx_len)  // a hand-over carries the downloaded image
    ld_region_add(s->dl_addr, s->rx_len);
  s->state = 0;
  s->ended = 1;
  // The length reported includes bytes that were dropped.
  respond(rsp, rsp_len, s->crc_ok ? 0 : 1, s->rx_len, s->rx_crc);
}

}  // namespace

extern "C" {

// Clears everything a previous session left, including flags, execute address and get region, so
// callers must copy what they need first. mps must not exceed the 512-byte packet buffer when
// serve runs the session; bulk_mps sees to that.
void usbdl_session_init(usbdl_session_t *s, uint32_t target, uint32_t mps)
{
  memset(s, 0, sizeof(*s));
  s->dl_addr = boot_target_ok(target, 1) ? target : BOOT_PRI_ADDR;
  s->mps = mps ? mps : 512;
}

// Returns -1 with no response for a bad signature or an unknown code; serve ignores that result
// and waits for the next packet. total counts command packets as well as data.
int usbdl_out(usbdl_session_t *s, const uint8_t *pkt, uint32_t len, uint8_t rsp[USBDL_RSP_SIZE], int *rsp_len)
{
  *rsp_len = 0;
  s->total += len;
  if (s->state == 1) {
    data_packet(s, pkt, len, rsp, rsp_len);
    return 0;
  }
  uint32_t sig = len >= 4 ? get_le32(pkt) : 0;
  if (len < USBDL_CMD_SIZE || sig != USBDL_CMD_SIG) {
    con_puts("Wrong signature 0x");
    con_puthex(sig);
    con_puts("\r\n");
    return -1;
  }
  uint32_t code = get_le32(pkt + 4), p[4];
  for (int i = 0; i < 4; i++)
    p[i] = get_le32(pkt + 8 + 4 * i);
  switch (code) {
  case USBDL_SET: {
    uint32_t value = 0;
    uint32_t st = do_set(s, p, &value);
    respond(rsp, rsp_len, st, value, 0);
    return 0;
  }
  case USBDL_RECV:
    con_puts("start to recv data, crc=0x");
    con_puthex(p[0]);
    con_puts("\r\n");
    s->want_crc = p[0];
    s->rx_len = s->rx_crc = 0;
    s->overrun = s->crc_ok = 0;
    // From here on packets are data, even if they look like commands. The response to this command
    // is sent only when the data has ended.
    s->state = 1;
    return 0;
  case USBDL_GET: {
    uint32_t st = do_get(s, p);
    respond(rsp, rsp_len, st, s->get_len, s->get_crc);
    return 0;
  }
  case USBDL_SEND:
    con_puts("Start to send data ");
    con_putdec(s->get_len);
    con_puts(" bytes...\r\n");
    // Only announces the transfer: serve sends the region itself and then calls usbdl_send_done
    // for the response.
    return 0;
  case USBDL_NOP: respond(rsp, rsp_len, 2, 0, 0); return 0;
  default:
    con_puts("Unknown command ");
    con_putdec(code);
    con_puts("\r\n");
    return -1;
  }
}

void usbdl_send_done(usbdl_session_t *s, uint8_t rsp[USBDL_RSP_SIZE])
{
  int n;
  s->total += s->get_len;
  con_puts("Send completed!\r\n");
  s->ended = 1;
  respond(rsp, &n, 0, s->get_len, s->get_crc);
}

// The length test matters because an empty receive with an expected CRC of 0 sets crc_ok without
// bringing an image.
int usbdl_may_execute(const usbdl_session_t *s) { return s->crc_ok && !s->overrun && s->rx_len > 0; }

}  // extern "C"

namespace {

const usbdl_transport_t *transport;
uint8_t packet[512];

// The bulk packet size the host enumerated (512 when the transport does
// not say): a shorter packet ends a file.
uint32_t bulk_mps(void)
{
  uint32_t m = transport->mps ? transport->mps() : 512;
  // A larger size would let recv write past packet, so it falls back to 512.
  return m && m <= sizeof(packet) ? m : 512;
}

// One session: packets until it ends. 0, or -1 when the host went away.
int serve(usbdl_session_t *s)
{
  uint8_t rsp[USBDL_RSP_SIZE];
  while (!s->ended) {
    int n = transport->recv(packet, s->mps);
    if (n < 0)
      return -1;
    int rsp_len = 0;
    // Decided before usbdl_out runs, because a short data packet sets state back to 0 there and
    // its contents could then be mistaken for a send command.
    bool send = s->state == 0 && n >= USBDL_CMD_SIZE && get_le32(packet) == USBDL_CMD_SIG &&
                get_le32(packet + 4) == USBDL_SEND;
    (void)usbdl_out(s, packet, uint32_t(n), rsp, &rsp_len);
    if (send) {
      if (transport->send(boot_mem(s->get_addr, s->get_len ? s->get_len : 1), s->get_len) != 0)
        return -1;
      usbdl_send_done(s, rsp);
      rsp_len = USBDL_RSP_SIZE;
    }
    // ended is tested only after this, so the response to the last command still goes out.
    if (rsp_len && transport->send(rsp, USBDL_RSP_SIZE) != 0)
      return -1;
  }
  return 0;
}

// One file of modes 1 and 2: a session into addr, once more after a CRC
// mismatch; a second mismatch reboots. 0, or -1.
int receive_file(uint32_t addr, usbdl_session_t *s, uint32_t *total)
{
  con_puts("Target address: 0x");
  con_puthex(addr);
  con_puts("\r\n");
  // Each attempt starts again at addr, and the bytes of a failed one stay in total. A session that
  // ends without data also uses up an attempt, while a lost host returns at once.
  for (int attempt = 0; attempt < 2; attempt++) {
    usbdl_session_init(s, addr, bulk_mps());
    int rc = serve(s);
    *total += s->total;
    if (rc != 0)
      return -1;
    if (usbdl_may_execute(s))
      return 0;
  }
  con_puts("Retry failed\r\n");
  hal()->reboot();
  return -1;
}

void run_image(uint32_t addr)
{
  con_puts("Start to run...\r\n");
  put_le32(boot_mem(BOOT_REENTRY_ADDR, 4), BOOT_LOADER_BASE);
  (void)hal()->jump(addr, 0, 1223, BOOT_ATAG_ADDR);
}

void banner(void)
{
  con_puts("=============================\r\nUSB download \r\nVersion 0.1\r\nBuilt @ " __DATE__ " " __TIME__
           "\r\n=============================\r\n");
}

}  // namespace

extern "C" {

void usbdl_set_transport(const usbdl_transport_t *t) { transport = t; }
const usbdl_transport_t *usbdl_transport(void) { return transport; }

int usb_download(uint32_t target, int execute, int mode)
{
  if (!transport || transport->start() != 0) {
    con_puts("init_usb_hardware failed\r\n");
    return -1;
  }
  con_puts("init_usb_hardware done\r\ninit_usb_dev done\r\n");
  static usbdl_session_t s;
  uint32_t total = 0;
  int rc = 0;
  switch (mode) {
  case USBDL_MODE_HOST:
  case USBDL_MODE_UPLOAD: {
    // Sessions until a set command's flags end them; the host's execute
    // address runs only when no receive failed its CRC-32.
    bool bad_rx = false;
    uint32_t flags = 0, exec = 0;
    do {
      con_puts("entering usb_task\r\n");
      usbdl_session_init(&s, target, bulk_mps());
      rc = serve(&s);
      total += s.total;
      // A session that received no bytes leaves bad_rx alone, so a set command sent in its own
      // session after a failed download does not clear it.
      if (s.rx_len || s.overrun)
        bad_rx = !usbdl_may_execute(&s);
      flags = s.flags;
      // Kept outside the session because the next usbdl_session_init wipes exec_addr.
      if (s.exec_addr)
        exec = s.exec_addr;
    } while (rc == 0 && !(flags & USBDL_F_END_ALL));
    // flags come from the last session, so its final set command must carry the execute bit along
    // with the one that ended the loop.
    if (rc == 0 && (flags & USBDL_F_EXEC_ADDR) && exec && !bad_rx)
      run_image(exec);
    break;
  }
  case USBDL_MODE_ADDR:
    usbdl_session_init(&s, target, bulk_mps());
    rc = serve(&s);
    total += s.total;
    if (rc == 0 && execute) {
      if (usbdl_may_execute(&s))
        run_image(target);
      else
        con_puts("CRC32 mismatch: not started\r\n");
    }
    break;
  case USBDL_MODE_FWPROG:
  case USBDL_MODE_KERNEL: {
    banner();
    // FILES and LOADED run in parallel, one entry per file in the order the host sends them;
    // programming mode uses the first address alone.
    static const uint32_t FILES[4] = {BOOT_PRI_ADDR, 0xc3e00000u, 0xc3f00000u, 0xc3eb9c00u};
    static const char *const LOADED[4] = {"Prkernel is loaded\r\n", "code is loaded\r\n",
                                          "memd is loaded\r\n", "default_bin is loaded\r\n"};
    con_puts(mode == USBDL_MODE_FWPROG ? "Download 1 firmware programming file\r\n"
                                       : "Download 4 kernel files\r\n");
    int files = mode == USBDL_MODE_FWPROG ? 1 : 4;
    for (int i = 0; i < files && rc == 0; i++) {
      rc = receive_file(FILES[i], &s, &total);
      if (rc == 0)
        con_puts(mode == USBDL_MODE_FWPROG ? "firmware program is loaded\r\n" : LOADED[i]);
      if (i == 0 && (s.flags & USBDL_F_END_ALL))
        break;  // the main application alone
    }
    if (rc == 0 && execute)
      run_image(BOOT_PRI_ADDR);
    break;
  }
  case USBDL_MODE_TEST: {
    con_puts("USB download test:\r\n");
    uint32_t n = 0;
    // Runs until serve fails, which is the normal end of this mode, so rc is set back to 0 below.
    // The printed count includes the session that was broken off.
    for (; rc == 0; n++) {
      con_puts("test #");
      con_putdec(n);
      con_puts("\r\n");
      usbdl_session_init(&s, target, bulk_mps());
      rc = serve(&s);
      total += s.total;
    }
    con_puts("test times=");
    con_putdec(n);
    con_puts("\r\n");
    rc = 0;
    break;
  }
  case USBDL_MODE_PLL:
    con_puts(
        "[USB]: Test PLL\r\nPower down PLL and suspend PHY\r\nStart waiting...\r\nPower on PLL and resume PHY\r\n");
    break;
  default: rc = -1; break;
  }
  // Every mode that returns here passes this stop, an unknown one too, since the transport has
  // already been started.
  transport->stop();
  return rc == 0 ? int(total) : -1;
}

}  // extern "C"
