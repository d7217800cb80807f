// The mass-storage command set: SCSI primary and block commands for the
// disks and the MultiMedia commands a CD driver needs, each against the
// current LUN. Sector I/O goes through the media operations in 16 KB
// chunks, double-buffered for reads, with the retry counts of the stored
// mode pages. Nothing is sent beyond the host's transfer length, and no
// sector outside the medium is read or written.
#include <string.h>

#include "base/byteorder.h"
#include "usb/msc/msc_priv.h"

namespace {

constexpr int PAGES = 9;
constexpr int PAGE_PARAMS = 30;
// A mode page as MODE SENSE returns it and MODE SELECT replaces it. The first two fields are the
// page's own header bytes, so p[0] is byte 2 of the page, and len counts only the bytes of p in
// use.
struct mode_page {
  uint8_t code;
  uint8_t len;
  uint8_t p[PAGE_PARAMS];  // parameter bytes, from byte 2 of the page
};
mode_page pages[PAGES];

// Parameter byte k of a page counts from the page's byte 0.
uint8_t page_byte(uint8_t code, int k)
{
  // k must lie in 2 to 31 to stay inside p. For example, k = 3 reads p[1], which is the read retry
  // count when the page is 0x01.
  for (const mode_page &pg : pages)
    if (pg.code == code)
      return pg.p[k - 2];
  return 0;
}

// Stores the sense for a later REQUEST SENSE and returns the failed result, so a command can end
// with a single return. The argument order differs from msc_set_sense, which takes info second.
uint32_t fail(uint8_t key, uint8_t asc, uint8_t ascq = 0, uint32_t info = 0)
{
  msc_set_sense(key, info, asc, ascq);
  return MSC_RES_FAILED;
}
// Sense key 5 is an illegal request and key 2 is not ready; 0x24 is an invalid field in the CDB,
// 0x3a a medium not present and 0x21 a block address out of range.
uint32_t invalid() { return fail(5, 0x24); }
uint32_t not_ready() { return fail(2, 0x3a); }
uint32_t out_of_range() { return fail(5, 0x21); }

// Null when the current LUN is at or above the count, so a command has to test it, or call
// present(), before using the record.
msc_lun_t *cur() { return msc_lun_rec(msc_xp.lun); }
int cur_drive() { return msc_lun_drive(msc_xp.lun); }

bool present()
{
  const msc_lun_t *l = cur();
  return l && (l->status & MSC_ST_PRESENT) && !(l->status & MSC_ST_EJECTED);
}

// Sends min(n, dCBWDataTransferLength) bytes of the reply buffer and sets
// the residue to what the host asked for and did not get. A host that
// expects no data or data-out gets a phase error.
uint32_t reply(uint32_t n)
{
  uint32_t len = msc_cbw_len();
  // The residue stays at the full transfer length that msc_scsi_run set, so an allocation length
  // of zero passes with nothing sent.
  if (n == 0)
    return MSC_RES_PASSED;
  if (len == 0 || !msc_cbw_in())
    return MSC_RES_PHASE;
  uint32_t m = n < len ? n : len;
  if (msc_bulkin_send(msc_xp.reply, m) != 0)
    return MSC_RES_XPORT;
  msc_xp.residue = len - m;
  return MSC_RES_PASSED;
}

// Cuts a reply to the CDB's allocation length; reply() then cuts it again to the transfer length
// of the CBW.
uint32_t min_alloc(uint32_t alloc, uint32_t n) { return alloc < n ? alloc : n; }

bool range_ok(uint32_t lba, uint32_t count)
{
  const msc_lun_t *l = cur();
  // The sum is taken in 64 bits because block 0xffffffff plus a count of 1 would wrap to 0 in 32
  // bits and pass the test.
  return l && uint64_t(lba) + count <= l->capacity;
}

int media_read(uint8_t *buf, uint32_t lba, uint32_t n, int retries)
{
  // retries counts the extra attempts, so 1 means at most two reads and 0 a single one. The
  // semaphore is given back between attempts.
  for (int t = 0; t <= retries; t++) {
    msc_media_take();
    int r = msc_media->read(cur_drive(), buf, lba, n);
    msc_media_give();
    const msc_lun_t *l = cur();
    // A UDF disc whose medium just changed gets the patch counter in its
    // first descriptor, so that a host sees a new disc.
    if (l->part_type == MSC_PART_UDF && msc_xp.media_changed && l->cdrom && buf[0] == 0x01 &&
        buf[1] == 0x00) {
      buf[4] = uint8_t(buf[4] + msc_xp.patch_counter++);
      msc_xp.media_changed = 0;
    }
    if (r == 0)
      return 0;
  }
  return -1;
}

int media_write(const uint8_t *buf, uint32_t lba, uint32_t n, int retries)
{
  for (int t = 0; t <= retries; t++) {
    msc_media_take();
    int r = msc_media->write(cur_drive(), buf, lba, n);
    msc_media_give();
    if (r == 0)
      return 0;
  }
  return -1;
}

// ---- Commands ------------------------------------------------------------------------

uint32_t test_unit_ready()
{
  if (msc_unit_attention())
    return MSC_RES_FAILED;
  // This command has no data phase, so a host that announces one gets an illegal request.
  if (msc_cbw_len() != 0)
    return invalid();
  return present() ? MSC_RES_PASSED : not_ready();
}

uint32_t request_sense(const uint8_t *cdb)
{
  uint8_t alloc = cdb[4];
  if (alloc == 0)
    return invalid();
  // The result is ignored because this command must deliver the sense, not fail on it: a pending
  // medium change simply becomes the sense that is copied next.
  msc_unit_attention();
  memcpy(msc_xp.reply, msc_xp.sense, MSC_SENSE_LEN);
  uint32_t r = reply(min_alloc(alloc, MSC_SENSE_LEN));
  // Sense is reset once it has been reported. The keys set in this code (2, 3, 5, 6, 7 and 0x0e)
  // all have bit 1 or 2 set, while key 0 has neither. An ejected LUN falls back to not ready
  // instead of to no sense.
  if (msc_xp.sense[2] & 0x06u) {
    const msc_lun_t *l = cur();
    if (l && (l->status & MSC_ST_EJECTED))
      msc_set_sense(2, 0, 0x3a, 0);
    else
      msc_set_sense(0, 0, 0, 0);
  }
  return r;
}

// INQUIRY strings are padded with spaces and carry no terminator; longer ones are cut at width and
// a null one gives all spaces.
void fill(uint8_t *dst, size_t width, const char *s)
{
  memset(dst, ' ', width);
  if (s)
    memcpy(dst, s, strnlen(s, width));
}

uint32_t inquiry(const uint8_t *cdb)
{
  uint32_t max_lun = msc_lun_count ? msc_lun_count - 1 : 0;
  // Vital product data pages are refused, as is a LUN in the top three bits of byte 1 beyond the
  // last one. A pending medium change is not looked at here, so INQUIRY leaves it for a later
  // command.
  if ((cdb[1] & 0x01u) || cdb[2] != 0 || uint32_t(cdb[1] >> 5) > max_lun)
    return invalid();
  static const char *const dflt[4] = {"VEXA", "Storage", "v1.0", ""};
  const msc_lun_t *l = cur();
  const char *const *s = l ? l->inq : dflt;
  uint8_t *d = msc_xp.reply;
  memset(d, 0, 56);
  d[0] = l && l->cdrom ? 5 : 0;          // peripheral device type
  d[1] = !l || l->removable ? 0x80 : 0;  // removable medium
  d[3] = 2;                              // response data format
  bool vs = s[3] && s[3][0];
  // The length leaves out the five bytes up to and including itself: 31 gives a 36-byte reply, and
  // 51 adds the 20 vendor-specific bytes for 56.
  d[4] = vs ? 51 : 31;     // additional length
  fill(d + 8, 8, s[0]);    // vendor
  fill(d + 16, 16, s[1]);  // product
  fill(d + 32, 4, s[2]);   // revision
  if (vs)
    fill(d + 36, 20, s[3]);  // vendor-specific
  return reply(min_alloc(get_be16(cdb + 3), d[4] + 5u));
}

uint32_t mode_sense(const uint8_t *cdb, bool ten)
{
  uint8_t control = ten ? cdb[9] : cdb[5];
  if (control & 0x03u)
    return invalid();
  uint32_t alloc = ten ? get_be16(cdb + 7) : cdb[4];
  // The 10-byte form with no allocation ends before the unit attention check and leaves a pending
  // change in place; the 6-byte form reports the change first.
  if (ten && alloc == 0)
    return MSC_RES_PASSED;
  if (msc_unit_attention())
    return MSC_RES_FAILED;
  const msc_lun_t *l = cur();
  bool wp = l && (l->status & MSC_ST_WP);
  if (alloc == 0)
    return MSC_RES_PASSED;
  uint8_t *d = msc_xp.reply;
  uint32_t hdr = ten ? 8 : 4, n = hdr;
  memset(d, 0, MSC_REPLY_LEN);
  bool dbd = cdb[1] & 0x08u;
  if (ten) {
    d[3] = wp ? 0x80 : 0;  // device-specific parameter
    d[7] = dbd ? 0 : 8;    // block descriptor length
  } else {
    d[2] = wp ? 0x80 : 0;
    d[3] = dbd ? 0 : 8;
  }
  if (!dbd)
    n += 8;  // the block descriptor: zeros
  uint8_t want = cdb[2] & 0x3fu;
  // Page code 0x3f asks for all stored pages. With the initial lengths they take 106 parameter
  // bytes and 18 header bytes, so the 6-byte form with its block descriptor comes to 4 + 8 + 124 =
  // 136 bytes.
  for (const mode_page &pg : pages) {
    if (pg.code == 0 || (want != 0x3f && pg.code != want))
      continue;
    d[n] = pg.code;     // page code
    d[n + 1] = pg.len;  // page length
    memcpy(d + n + 2, pg.p, pg.len);
    n += 2u + pg.len;
  }
  // The 6-byte header counts the reply in one byte.
  if (!ten && n > 255)
    n = 255;
  // The length field does not count itself: two bytes here, one in the 6-byte header.
  if (ten)
    put_be16(d, uint16_t(n - 2));  // mode data length
  else
    d[0] = uint8_t(n - 1);
  return reply(min_alloc(alloc, n));
}

uint32_t mode_select(const uint8_t *cdb)
{
  uint32_t len = msc_cbw_len(), pl = cdb[4];
  if ((cdb[5] & 0x03u) || msc_cbw_in() || len < 4)
    return invalid();
  if (pl == 0)
    return MSC_RES_PASSED;
  if (pl < 4)
    return invalid();
  if (pl > len)
    return MSC_RES_PHASE;  // the host sends less than the list
  uint8_t *d = msc_xp.reply;
  int got = msc_recv(d, pl);
  if (got != int(pl))
    return MSC_RES_XPORT;
  msc_xp.residue = len - pl;
  // The list opens with a 4-byte header whose last byte is the length of the block descriptors,
  // which are skipped unread.
  uint32_t off = 4u + d[3];
  while (off + 2 <= pl) {
    uint8_t code = d[off] & 0x3fu, plen = d[off + 1];
    mode_page *pg = nullptr;
    for (mode_page &p : pages)
      if (p.code && p.code == code)
        pg = &p;
    // Only pages already in the table can be set. The length test keeps the copy inside p, and the
    // last test keeps it inside the bytes received. A header of 4 and a page of 2 + 10 bytes use
    // up a list of 16.
    if (!pg || plen > PAGE_PARAMS || off + 2 + plen > pl)
      return fail(5, 0x26, 0x02);
    pg->len = plen;
    memcpy(pg->p, d + off + 2, plen);
    off += 2u + plen;
  }
  return MSC_RES_PASSED;
}

uint32_t start_stop(const uint8_t *cdb)
{
  if (msc_unit_attention())
    return MSC_RES_FAILED;
  if (!cur() || !(cur()->status & MSC_ST_PRESENT))
    return not_ready();
  // Bit 0 is start and bit 1 load/eject, so 2 means eject. The flag set here makes present() false
  // until msc_unit_attention sees a medium change and clears it. Other combinations change nothing
  // and pass if no higher bit is set.
  switch (cdb[4] & 0x03u) {
  case 2:
    cur()->status |= MSC_ST_EJECTED;
    msc_set_sense(2, 0, 0x3a, 0);
    return MSC_RES_PASSED;
  default: return (cdb[4] & ~0x03u) ? invalid() : MSC_RES_PASSED;
  }
}

uint32_t prevent_allow(const uint8_t *cdb)
{
  if (msc_unit_attention())
    return MSC_RES_FAILED;
  if (!cur() || !(cur()->status & MSC_ST_PRESENT))
    return not_ready();
  // Only allowing removal is accepted; a request to lock the medium is refused.
  return cdb[4] == 0 ? MSC_RES_PASSED : invalid();
}

uint32_t read_format_capacities(const uint8_t *cdb)
{
  if (msc_unit_attention())
    return MSC_RES_FAILED;
  uint8_t *d = msc_xp.reply;
  memset(d, 0, 12);
  d[3] = 8;  // capacity list length
  const msc_lun_t *l = cur();
  if (present() && l->sector_size) {
    put_be32(d + 4, l->capacity);                  // number of blocks
    // The descriptor type sits in the byte above the 24-bit block length: 512-byte sectors give 02
    // 00 02 00.
    put_be32(d + 8, (2u << 24) | l->sector_size);  // formatted media, block length
  } else {
    put_be32(d + 8, (3u << 24) | 512u);  // no medium
  }
  return reply(min_alloc(get_be16(cdb + 7), 12));
}

uint32_t read_capacity()
{
  if (msc_unit_attention())
    return MSC_RES_FAILED;
  const msc_lun_t *l = cur();
  // A capacity of zero has to stop here, as the last block address below would wrap to 0xffffffff.
  if (!l || (l->status & MSC_ST_EJECTED) || !(msc_lun_status(msc_xp.lun) & MSC_ST_PRESENT) || !l->capacity)
    return not_ready();
  uint8_t *d = msc_xp.reply;
  put_be32(d, l->capacity - 1);  // last LBA
  put_be32(d + 4, l->sector_size);
  return reply(8);
}

// Checks common to READ(10), WRITE(10): 0 to go on, else the result.
uint32_t rw_checks(const uint8_t *cdb, bool in, uint32_t *lba, uint32_t *count, uint32_t *size)
{
  *lba = get_be32(cdb + 2);
  *count = get_be16(cdb + 7);
  *size = cur() ? cur()->sector_size : 0;
  // The CBW must agree with the CDB in direction and exact size: 8 blocks of 512 bytes need a
  // transfer length of 4096. The loops of both commands rely on this to move no more than the host
  // expects.
  if (msc_cbw_in() != int(in) || uint64_t(msc_cbw_len()) != uint64_t(*count) * *size)
    return invalid();
  return MSC_RES_PASSED;
}

uint32_t read10(const uint8_t *cdb)
{
  msc_xp.markers[0] = 1;
  uint32_t lba, count, size;
  uint32_t r = MSC_RES_PASSED;
  if (msc_unit_attention())
    r = MSC_RES_FAILED;
  else if (!present())
    r = not_ready();
  else if ((r = rw_checks(cdb, true, &lba, &count, &size)) == MSC_RES_PASSED && count) {
    // Size 0 would divide by zero, and a sector larger than a chunk would make chunk 0, so that
    // the loop never ended.
    if (size == 0 || size > MSC_CHUNK) {
      r = not_ready();
    } else if (!range_ok(lba, count)) {
      r = out_of_range();
    } else {
      // Sectors are read into one buffer while the other is being sent. 40 sectors of 512 bytes go
      // as 32 and then 8, and if the second read fails, handed is 16384 and the residue 4096.
      uint32_t chunk = MSC_CHUNK / size, handed = 0;
      int retries = page_byte(0x01, 3), b = 0;
      while (count > 0) {
        uint32_t n = count < chunk ? count : chunk;
        if (media_read(msc_xp.buf[b], lba, n, retries) != 0) {
          r = fail(3, 0x11, 0, lba);
          break;
        }
        lba += n;
        count -= n;
        // The post reports the error of the previous send, so a failure shows up one chunk late
        // and that of the last chunk only in the flush.
        if (msc_bulkin_post(msc_xp.buf[b], n * size) != 0) {
          r = MSC_RES_XPORT;
          break;
        }
        handed += n * size;
        b ^= 1;
      }
      // The flush is needed after a media error too, as a chunk handed over earlier may still be
      // on its way. A transport error replaces the media result.
      if (msc_bulkin_flush() != 0)
        r = MSC_RES_XPORT;
      msc_xp.residue = msc_cbw_len() - handed;
    }
  }
  msc_xp.markers[0] = 0;
  return r;
}

uint32_t write10(const uint8_t *cdb)
{
  msc_xp.markers[1] = 1;
  uint32_t lba, count, size;
  // Unlike READ(10), the transfer length is checked before a pending medium change, so a mismatch
  // is reported first and the change stays pending.
  uint32_t r = rw_checks(cdb, false, &lba, &count, &size);
  if (r == MSC_RES_PASSED && size == 0)
    r = not_ready();
  else if (r == MSC_RES_PASSED && msc_unit_attention())
    r = MSC_RES_FAILED;
  else if (r == MSC_RES_PASSED && !present())
    r = not_ready();
  else if (r == MSC_RES_PASSED && count) {
    if (cur()->status & MSC_ST_WP) {
      r = fail(7, 0x27);
    } else if (size > MSC_CHUNK) {
      r = not_ready();
    } else if (!range_ok(lba, count)) {
      r = out_of_range();
    } else {
      uint32_t chunk = MSC_CHUNK / size, received = 0;
      int retries = page_byte(0x01, 8);
      bool failed = false;
      uint32_t fail_lba = 0;
      while (count > 0) {
        uint32_t n = count < chunk ? count : chunk;
        if (msc_recv(msc_xp.buf[0], n * size) != int(n * size)) {
          r = MSC_RES_XPORT;
          break;
        }
        received += n * size;
        // After a failed write the rest is received and dropped.
        if (!failed && media_write(msc_xp.buf[0], lba, n, retries) != 0) {
          failed = true;
          fail_lba = lba;
        }
        lba += n;
        count -= n;
      }
      // A transport error takes precedence over the media error, whose sense is then not set.
      if (r != MSC_RES_XPORT && failed)
        r = fail(3, 0x03, 0, fail_lba);
      msc_xp.residue = msc_cbw_len() - received;
    }
  }
  msc_xp.markers[1] = 0;
  return r;
}

uint32_t verify10(const uint8_t *cdb)
{
  msc_xp.markers[2] = 1;
  uint32_t r = MSC_RES_PASSED;
  const msc_lun_t *l = cur();
  uint32_t lba = get_be32(cdb + 2), count = get_be16(cdb + 7);
  if (msc_unit_attention()) {
    r = MSC_RES_FAILED;
  } else if (!present() || l->sector_size == 0 || l->sector_size > MSC_CHUNK) {
    r = not_ready();
  } else if (!range_ok(lba, count)) {
    // With bit 1 of byte 1 clear, no compare is asked for: the command passes on the range check
    // alone and reads nothing from the medium.
    r = out_of_range();
  } else if (!(cdb[1] & 0x02u)) {
    msc_xp.residue = msc_cbw_len();
  } else if (msc_cbw_in() || uint64_t(msc_cbw_len()) != uint64_t(count) * l->sector_size) {
    r = MSC_RES_PHASE;  // the host does not send what the compare needs
  } else {
    uint32_t size = l->sector_size, chunk = MSC_CHUNK / size, received = 0;
    int retries = page_byte(0x07, 3);
    while (count > 0 && r == MSC_RES_PASSED) {
      // The host's data goes to buffer 0 and the medium's to buffer 1. The first mismatch or read
      // error ends the loop, and the data not yet received stays in the residue.
      uint32_t n = count < chunk ? count : chunk;
      if (msc_recv(msc_xp.buf[0], n * size) != int(n * size)) {
        r = MSC_RES_XPORT;
        break;
      }
      received += n * size;
      if (media_read(msc_xp.buf[1], lba, n, retries) != 0)
        r = fail(3, 0x11, 0, lba);
      else if (memcmp(msc_xp.buf[0], msc_xp.buf[1], n * size) != 0)
        r = fail(0x0e, 0x1d);
      lba += n;
      count -= n;
    }
    msc_xp.residue = msc_cbw_len() - received;
  }
  msc_xp.markers[2] = 0;
  return r;
}

void put_addr(uint8_t *p, uint32_t lba, bool msf)
{
  if (!msf) {
    put_be32(p, lba);
    return;
  }
  // A minute has 60 * 75 = 4500 frames, and block 0 lies at 00:02:00, hence the 150. Block 10000
  // becomes 10150, which is 02:15:25.
  uint32_t x = lba + 150;
  p[0] = 0;
  p[1] = uint8_t(x / 4500);       // M
  p[2] = uint8_t((x / 75) % 60);  // S
  p[3] = uint8_t(x % 75);         // F
}

uint32_t read_toc(const uint8_t *cdb)
{
  if (!(msc_lun_status(msc_xp.lun) & MSC_ST_PRESENT))
    return not_ready();
  const msc_lun_t *l = cur();
  uint32_t size = l->sector_size, leadout;
  if (l->part_type == MSC_PART_UDF) {
    leadout = l->capacity;
  } else {
    // The primary volume descriptor at byte 32768: its volume space size
    // in its own blocks, given here in the LUN's blocks.
    if (size == 0 || size > 2048 || media_read(msc_xp.buf[1], 32768 / size, 2048 / size, 0) != 0)
      return MSC_RES_FAILED;
    const uint8_t *pvd = msc_xp.buf[1];
    if (memcmp(pvd + 1, "CD001", 5) != 0)
      return MSC_RES_FAILED;
    // These are the big-endian halves of fields stored in both byte orders. 1000 blocks of 2048
    // bytes on a LUN of 512-byte sectors put the lead-out at 4000.
    uint32_t blocks = get_be32(pvd + 84), bsize = get_be16(pvd + 130);
    leadout = uint32_t(uint64_t(blocks) * (bsize ? bsize : 2048) / size);
  }
  bool msf = cdb[1] & 0x02u;
  // Bit 7 of the last CDB byte selects the raw TOC whatever byte 2 asks for.
  uint8_t format = (cdb[9] & 0x80u) ? 2 : cdb[2] & 0x0fu;
  uint8_t *d = msc_xp.reply;
  uint32_t n;
  memset(d, 0, 64);
  d[2] = d[3] = 1;  // first and last track or session
  if (format == 0) {
    static const uint8_t t1[4] = {0x00, 0x14, 0x01, 0x00}, lo[4] = {0x00, 0x14, 0xaa, 0x00};
    memcpy(d + 4, t1, 4);
    put_addr(d + 8, 0, msf);
    memcpy(d + 12, lo, 4);
    put_addr(d + 16, leadout, msf);
    n = 20;
  } else if (format == 1) {
    static const uint8_t t1[4] = {0x00, 0x14, 0x01, 0x00};
    memcpy(d + 4, t1, 4);
    put_addr(d + 8, 0, msf);
    n = 12;
  } else if (format == 2) {
    // Four entries of 11 bytes: points 0xa0 and 0xa1 give the first and last track, 0xa2 the
    // lead-out, and point 1 the start of track 1 at 00:02:00.
    static const uint8_t raw[44] = {0x01, 0x16, 0x00, 0xa0, 0, 0, 0, 0, 0x01, 0x00, 0x00,
                                    0x01, 0x16, 0x00, 0xa1, 0, 0, 0, 0, 0x01, 0x00, 0x00,
                                    0x01, 0x16, 0x00, 0xa2, 0, 0, 0, 0, 0,    0,    0,
                                    0x01, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x02, 0x00};
    memcpy(d + 4, raw, sizeof raw);
    uint8_t a[4];
    put_addr(a, leadout, true);
    // Skips the reply header, two entries and the eight bytes before the address of the third.
    // Addresses in this format are always in minutes, seconds and frames.
    memcpy(d + 4 + 22 + 8, a + 1, 3);  // lead-out M, S, F
    n = 48;
  } else {
    return invalid();
  }
  put_be16(d, uint16_t(n - 2));  // data length
  return reply(min_alloc(get_be16(cdb + 7), n));
}

uint32_t get_configuration(const uint8_t *cdb)
{
  if (!(msc_lun_status(msc_xp.lun) & MSC_ST_PRESENT))
    return not_ready();
  if (msc_profile != 9 && msc_profile != 10)
    return invalid();
  uint8_t *d = msc_xp.reply;
  memset(d, 0, 8);
  size_t n = 8 + msc_feature_table(d + 8, MSC_REPLY_LEN - 8, msc_profile, cdb[1] & 0x03u, get_be16(cdb + 2));
  // The length leaves out its own four bytes: the whole table gives 8 + 388 = 396 bytes and a
  // length of 392.
  put_be32(d, uint32_t(n - 4));  // data length
  put_be16(d + 6, msc_profile);  // current profile
  return reply(min_alloc(get_be16(cdb + 7), uint32_t(n)));
}

}  // namespace

void msc_scsi_init(void)
{
  // Byte 3 of pages 0x01 and 0x07 and byte 8 of page 0x01 are the retry counts for read, verify
  // and write; each starts at 1. Running this again discards what MODE SELECT stored.
  static const mode_page initial[PAGES] = {
      {0x01, 10, {0x01, 1, 0, 0, 0, 0, 1, 0, 0x64}},                             // read-write error recovery
      {0x02, 14, {0x80, 0x80}},                                                  // disconnect-reconnect
      {0x03, 22, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20}},  // format device
      {0x07, 10, {0x01, 1, 0, 0, 0, 0, 0, 0, 0x64}},                             // verify error recovery
      {0x08, 10, {}},                                                            // caching
      {0x09, 6, {}},
      {0x0a, 6, {}},  // control
      {0x0b, 6, {}},  // medium types supported
      {0x0c, 22, {}},
  };
  memcpy(pages, initial, sizeof pages);
  msc_set_sense(0, 0, 0, 0);
}

// Reports a medium change once: it clears the change bit, sets the sense and returns 1, and the
// caller fails its command. The next call returns 0 unless a new change has come in.
int msc_unit_attention(void)
{
  msc_lun_t *l = cur();
  if (!l)
    return 0;
  uint32_t st = msc_lun_status(msc_xp.lun);
  if (!(st & MSC_ST_CHANGE))
    return 0;
  l->status &= ~(MSC_ST_CHANGE | MSC_ST_EJECTED | 0x02u | 0x20u);
  if (st & MSC_ST_PRESENT) {
    msc_set_sense(6, 0, 0x28, 0);
    // Arms the patch in media_read for the next UDF descriptor read from a CD-ROM LUN.
    msc_xp.media_changed = 1;
  } else {
    msc_set_sense(2, 0, 0x3a, 0);
    msc_xp.media_changed = 0;
  }
  return 1;
}

uint32_t msc_scsi_run(const uint8_t *cdb)
{
  // Starts from nothing transferred, so a command that ends before its data phase reports the full
  // length as residue.
  msc_xp.residue = msc_cbw_len();
  switch (cdb[0]) {
  case 0x00: return test_unit_ready();
  case 0x03: return request_sense(cdb);
  case 0x12: return inquiry(cdb);
  case 0x15: return mode_select(cdb);
  case 0x1a: return mode_sense(cdb, false);
  case 0x1b: return start_stop(cdb);
  case 0x1e: return prevent_allow(cdb);
  case 0x23: return read_format_capacities(cdb);
  case 0x25: return read_capacity();
  case 0x28: return read10(cdb);
  case 0x2a: return write10(cdb);
  case 0x2f: return verify10(cdb);
  case 0x43: return read_toc(cdb);
  case 0x46: return get_configuration(cdb);
  case 0x5a: return mode_sense(cdb, true);
  default: return invalid();
  }
}
