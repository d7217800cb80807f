// Fuzz target of the mass-storage command set: a command block wrapper and
// the host's data-out bytes, over a fake of the transport and the media.
// The command set must never send or take more than the host's transfer
// length, never touch a sector outside the medium, and never report a
// residue above the length.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/byteorder.h"
#include "usb/msc/msc_priv.h"

namespace {

constexpr uint32_t SECTORS = 96;  // room for a volume descriptor at sector 64
uint8_t medium[SECTORS * 512];
const uint8_t *in_pos, *in_end;
uint32_t sent, taken;
msc_lun_t lun;
uint8_t buf0[MSC_CHUNK], buf1[MSC_CHUNK], reply[MSC_REPLY_LEN], csw[16];

void check(bool ok)
{
  if (!ok)
    abort();
}

int m_read(int, uint8_t *b, uint32_t lba, uint32_t n)
{
  check(uint64_t(lba) + n <= SECTORS && n * 512 <= MSC_CHUNK);
  memcpy(b, medium + lba * 512, n * 512);
  return 0;
}
int m_write(int, const uint8_t *b, uint32_t lba, uint32_t n)
{
  check(uint64_t(lba) + n <= SECTORS && n * 512 <= MSC_CHUNK);
  memcpy(medium + lba * 512, b, n * 512);
  return 0;
}
int m_status(int, msc_card_status_t *st)
{
  st->present = 1;
  st->sectors = SECTORS;
  st->sector_size = 512;
  return 0;
}
int m_ready(int) { return 1; }
int m_nop() { return 0; }
const msc_media_ops_t ops = {m_read, m_write, m_status, m_ready, m_nop, m_nop};

}  // namespace

uint32_t msc_lun_count = 1;
uint8_t msc_lun_map[16];
const msc_media_ops_t *msc_media = &ops;
msc_xport_t msc_xp;
uint16_t msc_profile = 0xffff;

msc_lun_t *msc_lun_rec(int n) { return n == 0 ? &lun : nullptr; }
int msc_lun_drive(int n) { return n == 0 ? 0 : -1; }
uint32_t msc_lun_status(int n) { return n == 0 ? lun.status : 0; }
uint32_t msc_cbw_len(void) { return get_le32(msc_xp.cbw + 8); }
int msc_cbw_in(void) { return (msc_xp.cbw[12] & 0x80u) ? 1 : 0; }

int msc_bulkin_send(const void *, uint32_t len)
{
  sent += len;
  check(sent <= msc_cbw_len());
  return 0;
}
int msc_bulkin_post(const void *b, uint32_t len) { return msc_bulkin_send(b, len); }
int msc_bulkin_flush(void) { return 0; }

int msc_recv(void *b, uint32_t len)
{
  taken += len;
  check(taken <= msc_cbw_len() && len <= MSC_CHUNK);
  uint32_t have = uint32_t(in_end - in_pos);
  uint32_t n = len < have ? len : have;
  memcpy(b, in_pos, n);
  in_pos += n;
  return n == len ? int(n) : -1;
}

void msc_set_sense(uint8_t key, uint32_t info, uint8_t asc, uint8_t ascq)
{
  memset(msc_xp.sense, 0, MSC_SENSE_LEN);
  msc_xp.sense[2] = key;
  put_be32(msc_xp.sense + 3, info);
  msc_xp.sense[12] = asc;
  msc_xp.sense[13] = ascq;
}
void msc_media_take(void) {}
void msc_media_give(void) {}

// Byte 0: bit 0 write protected, bit 1 CD-ROM, bit 2 UDF, bit 3 ejected,
// bit 4 profile chosen. Then the 31-byte CBW, then the data-out bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 32)
    return 0;
  memset(&lun, 0, sizeof lun);
  lun.status = MSC_ST_PRESENT | ((data[0] & 1) ? MSC_ST_WP : 0) | ((data[0] & 8) ? MSC_ST_EJECTED : 0);
  lun.cdrom = (data[0] & 2) ? 1 : 0;
  lun.part_type = (data[0] & 4) ? MSC_PART_UDF : 6;
  lun.capacity = SECTORS;
  lun.sector_size = 512;
  static const char *const strings[4] = {"VEXA", "Storage", "v1.0", ""};
  memcpy(lun.inq, strings, sizeof strings);
  msc_profile = (data[0] & 0x10) ? 9 : 0xffff;
  memcpy(medium + 64 * 512,
         "\x01"
         "CD001",
         6);
  put_be32(medium + 64 * 512 + 84, 24);
  put_be16(medium + 64 * 512 + 130, 2048);
  msc_xp.buf[0] = buf0;
  msc_xp.buf[1] = buf1;
  msc_xp.reply = reply;
  msc_xp.csw = csw;
  msc_xp.lun = 0;
  memcpy(msc_xp.cbw, data + 1, MSC_CBW_LEN);
  in_pos = data + 32;
  in_end = data + size;
  sent = taken = 0;
  msc_scsi_init();
  uint32_t r = msc_scsi_run(msc_xp.cbw + 15);
  check(r == MSC_RES_PASSED || r == MSC_RES_FAILED || r == MSC_RES_PHASE || r == MSC_RES_XPORT);
  if (r != MSC_RES_XPORT)
    check(msc_xp.residue <= msc_cbw_len());
  return 0;
}
