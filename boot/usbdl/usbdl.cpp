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

constexpr uint32_t PART_BLOCK = 256;  // the entry block in front of a partition's image
constexpr int GET_PART_IDS[6] = {FLPART_BST, FLPART_BLD, FLPART_PRI, FLPART_RMD, FLPART_ROM, FLPART_DSP};

void respond(uint8_t rsp[USBDL_RSP_SIZE], int *rsp_len, uint32_t status, uint32_t value, uint32_t crc)
{
  put_le32(rsp, USBDL_RSP_SIG);
  put_le32(rsp + 4, status);
  put_le32(rsp + 8, value);
  put_le32(rsp + 12, crc);
  *rsp_len = USBDL_RSP_SIZE;
}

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
  s->flags = p[0];
  uint32_t status = 0;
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
      uint32_t room = BOOT_DRAM_END - BOOT_UPLOAD_ADDR - PART_BLOCK;
      if (e.img_len == 0 || e.img_len == 0xffffffffu || e.img_len > room)
        return 1;  // -4: no image (or one that cannot be placed)
      memset(area, 0, PART_BLOCK);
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
  s->get_crc = crc32_update(0, boot_mem(s->get_addr, s->get_len ? s->get_len : 1), s->get_len);
  return 0;
}

void data_packet(usbdl_session_t *s, const uint8_t *pkt, uint32_t len, uint8_t rsp[USBDL_RSP_SIZE],
                 int *rsp_len)
{
  uint64_t at = uint64_t(s->dl_addr) + s->rx_len;
  if (len && (at > 0xffffffffu || !boot_target_ok(uint32_t(at), len)))
    s->overrun = 1;  // past the end of memory: counted, never stored
  if (len && !s->overrun)
    memcpy(boot_mem(uint32_t(at), len), pkt, len);
  if (!s->overrun)
    s->rx_crc = crc32_update(s->rx_crc, pkt, len);
  s->rx_len += len;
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
  s->state = 0;
  s->ended = 1;
  respond(rsp, rsp_len, s->crc_ok ? 0 : 1, s->rx_len, s->rx_crc);
}

}  // namespace

extern "C" {

void usbdl_session_init(usbdl_session_t *s, uint32_t target, uint32_t mps)
{
  memset(s, 0, sizeof(*s));
  s->dl_addr = boot_target_ok(target, 1) ? target : BOOT_PRI_ADDR;
  s->mps = mps ? mps : 512;
}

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

int usbdl_may_execute(const usbdl_session_t *s) { return s->crc_ok && !s->overrun && s->rx_len > 0; }

}  // extern "C"
