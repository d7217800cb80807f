// A Bulk-Only host over the controller model's entry calls, and a card in
// the card manager's slot 3 whose medium is an image file: the mass-storage
// class runs on the real stack and tasks, the host sends CBWs, moves the
// data stages, reads the CSW and does reset recovery as a computer does.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "fio/slot/slot.h"
#include "init/startup.h"
#include "tests/usb/stack/usb_fixture.h"
#include "usb/msc/msc.h"
#include "usb/stack/usb_stack.h"
#include "usb/usb_class.h"

namespace mschost {

using bytes = std::vector<uint8_t>;

inline void settle(int ms = 2) { dly_tsk(ms); }

// ---- The card ---------------------------------------------------------------------

struct card {
  int fd = -1;
  uint32_t sectors = 0;
  bool present = true;
  bool wp_switch = false;
  int part_type = 6;
  uint32_t writes = 0;
  int fail_read_at = -1;  // a read covering this sector fails
  scardmgr_slot_t desc{};
};
inline card c;

inline int op_read(uint8_t *buf, uint32_t lba, uint32_t n)
{
  if (!c.present || uint64_t(lba) + n > c.sectors)
    return -1;
  if (c.fail_read_at >= 0 && uint32_t(c.fail_read_at) >= lba && uint32_t(c.fail_read_at) < lba + n)
    return -1;
  return pread(c.fd, buf, size_t(n) * 512, off_t(lba) * 512) == ssize_t(n) * 512 ? 0 : -1;
}
inline int op_write(const uint8_t *buf, uint32_t lba, uint32_t n)
{
  if (!c.present || uint64_t(lba) + n > c.sectors)
    return -1;
  c.writes++;
  return pwrite(c.fd, buf, size_t(n) * 512, off_t(lba) * 512) == ssize_t(n) * 512 ? 0 : -1;
}
inline int op_status(scardmgr_status_t *st)
{
  st->present = c.present ? 1 : 0;
  st->sectors = c.sectors;
  st->sector_size = 512;
  st->write_protected = c.wp_switch ? 1 : 0;
  st->part_type = c.part_type;
  return 0;
}

// Opens the image as the medium of slot 3 (the card manager's table is
// started here with a mutex of its own).
inline void insert_card(const std::string &image, int part_type)
{
  c.~card();
  new (&c) card();
  c.fd = open(image.c_str(), O_RDWR);
  ASSERT_GE(c.fd, 0) << image;
  c.sectors = uint32_t(lseek(c.fd, 0, SEEK_END) / 512);
  c.part_type = part_type;
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  ASSERT_GT(m, 0);
  scardmgr_slot_table_init(m);
  strcpy(c.desc.name, "SD/MMC");
  c.desc.ops.read_sectors = op_read;
  c.desc.ops.write_sectors = op_write;
  c.desc.ops.get_status = op_status;
  scardmgr_register_slot(SCARDMGR_SLOT_SD, &c.desc);
  msc_card_install();
}

inline void close_card()
{
  if (c.fd >= 0)
    close(c.fd);
  c.fd = -1;
}

// ---- Control transfers --------------------------------------------------------------

// SETUP, the IN data stage, the status stage: the bytes, or UDC_MODEL_STALL.
inline int control(const uint8_t s[8], bytes *in = nullptr)
{
  udc_model_setup(s);
  settle();
  uint32_t want = uint32_t(s[6] | s[7] << 8);
  if (in)
    in->clear();
  for (int tries = 0; tries < 200 && want && in && in->size() < want; tries++) {
    uint8_t pkt[64];
    int n = udc_model_in(0, pkt, sizeof pkt);
    if (n == UDC_MODEL_STALL)
      return n;
    if (n == UDC_MODEL_NAK) {
      settle();
      continue;
    }
    if (n < 0)
      return n;
    in->insert(in->end(), pkt, pkt + n);
    if (n < 64)
      break;
  }
  if (want && in) {
    udc_model_out(0, nullptr, 0);
    settle();
    return int(in->size());
  }
  for (int tries = 0; tries < 200; tries++) {
    int n = udc_model_in(0, nullptr, 0);
    if (n != UDC_MODEL_NAK)
      return n == UDC_MODEL_STALL ? n : 0;
    settle();
  }
  return UDC_MODEL_NAK;
}

inline int clear_halt(uint8_t ep)
{
  const uint8_t s[8] = {0x02, 0x01, 0, 0, ep, 0, 0, 0};
  int r = control(s);
  settle();
  return r;
}

inline int mass_storage_reset()
{
  const uint8_t s[8] = {0x21, 0xff, 0, 0, 0, 0, 0, 0};
  return control(s);
}

// Bulk-Only reset recovery: the class reset, then both halts cleared.
inline void reset_recovery()
{
  mass_storage_reset();
  clear_halt(0x81);
  clear_halt(0x01);
}

inline int get_max_lun(uint16_t index = 0, uint16_t length = 1)
{
  const uint8_t s[8] = {0xa1, 0xfe, 0, 0, uint8_t(index), uint8_t(index >> 8), uint8_t(length), 0};
  bytes b;
  int r = control(s, &b);
  return r == 1 ? b[0] : r < 0 ? r : -100 - r;
}

// Starts the mass-storage class, enumerates and configures at high speed
// and waits out the storage task's start delay.
inline void start_class()
{
  ASSERT_EQ(usb_class_init(USB_CLASS_MSC), 0);
  udc_model_bus_reset(1);
  dly_tsk(25);
  const uint8_t s[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
  udc_model_setup(s);
  dly_tsk(150);
}

inline void stop_class()
{
  usb_device_release();
  usb_class_fini(USB_CLASS_MSC);
}

// ---- Bulk-Only commands ---------------------------------------------------------------

struct result {
  int status = -1;  // bCSWStatus; -1 no CSW
  uint32_t residue = 0;
  bytes data;
  bool stalled = false;  // the data stage ended with a stall
  bool tag_ok = false;
};

inline uint32_t tag = 1;

inline int out_all(const uint8_t *p, uint32_t len, bool *stalled)
{
  uint32_t done = 0;
  for (int tries = 0; done < len && tries < 4000; tries++) {
    uint32_t n = len - done < 16384 ? len - done : 16384;
    int r = udc_model_out(1, p + done, n);
    if (r == UDC_MODEL_STALL) {
      *stalled = true;
      return int(done);
    }
    if (r == UDC_MODEL_NAK || r == 0) {
      settle(1);
      continue;
    }
    if (r < 0)
      return r;
    done += uint32_t(r);
  }
  return int(done);
}

inline bool read_csw(result *res, uint32_t want_tag, int wait_ms = 1000)
{
  for (int ms = 0; ms < wait_ms; ms++) {
    uint8_t w[64];
    int n = udc_model_in(1, w, sizeof w);
    if (n == UDC_MODEL_STALL) {
      clear_halt(0x81);
      continue;
    }
    if (n == UDC_MODEL_NAK) {
      settle(1);
      continue;
    }
    if (n != 13 || get_le32(w) != 0x53425355u)
      return false;
    res->tag_ok = get_le32(w + 4) == want_tag;
    res->residue = get_le32(w + 8);
    res->status = w[12];
    return true;
  }
  return false;
}

// One command: a raw CBW of any size, then the data stage of the CBW's
// direction and the CSW.
inline result raw(const bytes &cbw, uint32_t len, bool in, const bytes &out = {}, int wait_ms = 1000)
{
  result res;
  int r = UDC_MODEL_NAK;
  for (int tries = 0; tries < 500 && r == UDC_MODEL_NAK; tries++) {
    r = udc_model_out(1, cbw.data(), uint32_t(cbw.size()));
    if (r == UDC_MODEL_NAK)
      settle(1);
  }
  if (r == UDC_MODEL_STALL) {
    res.stalled = true;
    return res;
  }
  settle();
  if (len && in) {
    std::vector<uint8_t> buf(65536);
    for (int tries = 0; res.data.size() < len && tries < 4000; tries++) {
      int n = udc_model_in(1, buf.data(), uint32_t(buf.size()));
      if (n == UDC_MODEL_NAK) {
        settle(1);
        continue;
      }
      if (n == UDC_MODEL_STALL) {
        res.stalled = true;
        clear_halt(0x81);
        break;
      }
      if (n < 0)
        break;
      res.data.insert(res.data.end(), buf.begin(), buf.begin() + n);
      if (n == 0 || n % 512)
        break;
    }
  } else if (len) {
    bytes pad(len, 0);
    const bytes &src = out.size() >= len ? out : pad;
    if (out.size() && out.size() < len)
      std::copy(out.begin(), out.end(), pad.begin());
    out_all(src.data(), len, &res.stalled);
    if (res.stalled)
      clear_halt(0x01);
  }
  read_csw(&res, get_le32(cbw.data() + 4), wait_ms);
  return res;
}

inline bytes cbw_of(uint8_t lun, const bytes &cdb, uint32_t len, bool in)
{
  bytes w(31, 0);
  put_le32(w.data(), 0x43425355u);  // dCBWSignature
  put_le32(w.data() + 4, tag++);    // dCBWTag
  put_le32(w.data() + 8, len);      // dCBWDataTransferLength
  w[12] = in ? 0x80 : 0;            // bmCBWFlags
  w[13] = lun;                      // bCBWLUN
  w[14] = uint8_t(cdb.size());      // bCBWCBLength
  std::copy(cdb.begin(), cdb.end(), w.begin() + 15);
  return w;
}

inline result cmd(const bytes &cdb, uint32_t len, bool in, const bytes &out = {}, uint8_t lun = 0)
{
  return raw(cbw_of(lun, cdb, len, in), len, in, out);
}

// CDB builders.
inline bytes rw10(uint8_t op, uint32_t lba, uint16_t count, uint8_t byte1 = 0)
{
  bytes b(10, 0);
  b[0] = op;
  b[1] = byte1;
  put_be32(b.data() + 2, lba);
  put_be16(b.data() + 7, count);
  return b;
}

// REQUEST SENSE: key, ASC, ASCQ as one word 0xKKAAQQ.
inline uint32_t sense(uint8_t lun = 0)
{
  result r = cmd({0x03, 0, 0, 0, 18, 0}, 18, true, {}, lun);
  if (r.data.size() < 14)
    return 0xffffffffu;
  return uint32_t(r.data[2] & 0x0f) << 16 | uint32_t(r.data[12]) << 8 | r.data[13];
}

inline std::string sh(const std::string &cmdline)
{
  std::string out;
  FILE *p = popen((cmdline + " 2>&1").c_str(), "r");
  if (!p)
    return out;
  char b[512];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0)
    out.append(b, n);
  int rc = pclose(p);
  return out + "\nrc=" + std::to_string(WEXITSTATUS(rc));
}

inline bool ok(const std::string &out)
{
  return out.size() >= 5 && out.compare(out.size() - 5, 5, "\nrc=0") == 0;
}

}  // namespace mschost
