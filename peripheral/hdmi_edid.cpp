// The E-EDID reader: up to four 128-byte blocks over E-DDC through the HDMI
// registry's EDID-read slot, each checked by its sum, then the base block
// and the CEA-861 extensions parsed into the driver state. A bad base block
// is read once more at segment 0; a block of segment 1 stands in for it
// only when it carries the EDID header and a good sum. The CEA data-block
// walk stays inside the 128-byte block.
#include <string.h>

#include "comsvc/print/printk.h"
#include "peripheral/hdmi.h"
#include "peripheral/vout/vout_reg.h"

namespace {

constexpr uint8_t HEADER[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
constexpr uint8_t HDMI_OUI[3] = {0x03, 0x0c, 0x00};  // 00-0C-03, least significant byte first
constexpr uint8_t TAG_CEA = 0x02;
constexpr uint8_t TAG_BLOCK_MAP = 0xf0;
constexpr uint32_t MAX_EXTENSIONS_READ = 4;

enum : uint8_t { DB_AUDIO = 1, DB_VIDEO = 2, DB_VENDOR = 3 };

// Reads one block; 0 when it arrived with a good sum.
int read_block(uint32_t segment, uint32_t offset, uint8_t *buf)
{
  return hdmi_op_edid_dump(0, segment, offset, buf) == 0 ? 0 : -1;
}

int checksum_error(hdmi_state_t *s, uint32_t segment, uint32_t offset)
{
  s->edid_status = EDID_CHECKSUM;
  s->cable_status = HDMI_CABLE_UNPLUGGED;
  printk("E-EDID chksum error at segment pointer 0x%x offset 0x%x", unsigned(segment), unsigned(offset));
  return -1;
}

// The detailed-timing offset of a CEA block, and the end of its data
// blocks: an offset of 0 (or one inside the header) means none, and nothing
// reaches the checksum byte.
constexpr uint32_t CEA_DATA_LIMIT = EDID_BLOCK - 1;
uint32_t dtd_offset(const uint8_t *b) { return b[2]; }
uint32_t data_end(const uint8_t *b)
{
  uint32_t d = dtd_offset(b);
  if (d < 4)
    return 4;
  return d > CEA_DATA_LIMIT ? CEA_DATA_LIMIT : d;
}

// The data blocks of a CEA extension, each (tag, payload, length), in order;
// a block that would pass the data area ends the walk.
template <typename F>
void for_each_data_block(const uint8_t *b, F f)
{
  uint32_t end = data_end(b);
  for (uint32_t off = 4; off < end;) {
    uint32_t len = b[off] & 0x1f;
    if (off + 1 + len > end)
      break;
    f(uint8_t(b[off] >> 5), &b[off + 1], len);
    off += len + 1;
  }
}

bool has_hdmi_oui(const uint8_t *b)
{
  bool found = false, done = false;
  for_each_data_block(b, [&](uint8_t tag, const uint8_t *p, uint32_t len) {
    if (done || tag != DB_VENDOR)
      return;
    done = true;
    found = len >= 3 && memcmp(p, HDMI_OUI, 3) == 0;
  });
  return found;
}

void parse_vendor(hdmi_state_t *s, const uint8_t *p, uint32_t len)
{
  uint8_t v[6] = {};
  memcpy(v, p, len < 6 ? len : 6);
  memcpy(s->vsdb_oui, v, 3);
  memcpy(s->phys_addr, v + 3, 2);
  s->vsdb_flags = v[5];
  if (len < 5) {
    printk("Illegal length!");
    memset(s->vsdb_oui, 0xff, 3);
  }
  printk("Vendor specific data block allocation: ");
  printk("IEEE = 0x%.2x%.2x%.2x", s->vsdb_oui[2], s->vsdb_oui[1], s->vsdb_oui[0]);
  printk("VSDB A = 0x%x", s->phys_addr[0] >> 4);
  printk("VSDB B = 0x%x", s->phys_addr[0] & 0xf);
  printk("VSDB C = 0x%x", s->phys_addr[1] >> 4);
  printk("VSDB D = 0x%x", s->phys_addr[1] & 0xf);
  printk("Supports AI = %s", (s->vsdb_flags & 0x80) ? "Yes" : "No");
}

void parse_video(hdmi_state_t *s, const uint8_t *p, uint32_t len)
{
  for (uint32_t i = 0; i < len; i++) {
    uint32_t vic = p[i] & 0x7f;
    hdmi_add_vic(s, vic);
    if (vic == 6 || vic == 7)
      s->fallback_flags &= uint8_t(~1u);
    if (vic == 21 || vic == 22)
      s->fallback_flags &= uint8_t(~2u);
    if (vic >= 17)
      s->has_50hz = 1;
  }
}

void print_monitor_descriptor(const uint8_t *d)
{
  char text[14] = {};
  memcpy(text, d + 5, 13);
  uint8_t tag = d[3];
  if (tag == 0xff)
    printk("Monitor serial no %s", text);
  else if (tag == 0xfe)
    printk("Ascii string %s", text);
  else if (tag == 0xfd)
    printk("Monitor range limits %s", text);
  else if (tag == 0xfc)
    printk("Monitor name %s", text);
  else if (tag == 0xfb)
    printk("Additinal color point data");
  else if (tag == 0xfa)
    printk("Additinal standard timing descriptor");
  else if (tag >= 0x11)
    printk("Undefined");
  else if (tag == 0x10)
    printk("Dummy descriptor");
  else if (tag == 0x00)
    printk("Manufacturer defined descriptors");
}

int fail(hdmi_state_t *s, uint8_t status)
{
  s->edid_status = status;
  return -1;
}

}  // namespace

int hdmi_edid_read(hdmi_state_t *s)
{
  s->color_cap = 1;
  uint8_t *base = s->edid_buf[0];
  uint32_t seg = 0;
  if (read_block(0, 0, base) != 0 && read_block(0, 0, base) != 0) {
    // Segment 1 holds blocks 2 and 3; one of them is a base block only
    // when it says so.
    if (read_block(1, 0, base) != 0 || memcmp(base, HEADER, sizeof HEADER) != 0)
      return checksum_error(s, 1, 0);
    seg = 1;
  }
  s->edid_ptr = base;
  uint32_t ext = base[126];
  if (ext == 0)
    return 0;
  if (read_block(seg, 0x80, s->edid_buf[1]) != 0)
    return checksum_error(s, seg, 0x80);
  if (ext == 1)
    s->cea_ptr = s->edid_buf[1];
  else
    s->map_ptr = s->edid_buf[1];
  if (ext > MAX_EXTENSIONS_READ || ext < 2)
    return 0;
  if (read_block(1, 0, s->edid_buf[2]) != 0)
    return checksum_error(s, 1, 0x100);
  s->blk_ptr[0] = s->edid_buf[2];
  if (ext >= 3) {
    if (read_block(1, 0x80, s->edid_buf[3]) != 0)
      return checksum_error(s, 1, 0x180);
    s->blk_ptr[1] = s->edid_buf[3];
  }
  return 0;
}

void hdmi_decode_dtd(hdmi_state_t *s, const uint8_t *d)
{
  hdmi_slot_t *slot = nullptr;
  for (hdmi_slot_t &t : s->slots) {
    if (t.h_active == 0 || t.v_active == 0) {
      slot = &t;
      break;
    }
  }
  if (!slot)
    return;
  slot->pixel_clock = uint16_t(d[0] + 256 * d[1]);
  slot->h_active = uint16_t(d[2] + 256 * (d[4] >> 4));
  slot->h_blank = uint16_t(d[3] + 256 * (d[4] & 0xf));
  slot->v_active = uint16_t(d[5] + 256 * (d[7] >> 4));
  slot->v_blank = uint16_t(d[6] + 256 * (d[7] & 0xf));
  slot->h_front = uint16_t(d[8] + 256 * (d[11] >> 6));
  slot->h_sync = uint16_t(d[9] + 256 * ((d[11] >> 4) & 3));
  slot->v_front = uint16_t(((d[11] << 2) & 0x30) + (d[10] >> 4));
  slot->v_sync = uint16_t(((d[11] << 4) & 0x30) + (d[10] & 0xf));
  slot->h_size_mm = uint16_t(d[12] + 256 * (d[14] >> 4));
  slot->v_size_mm = uint16_t(d[13] + 256 * (d[14] & 0xf));
  slot->h_border = d[15];
  slot->v_border = d[16];
  slot->interlaced = uint8_t(d[17] >> 7);
  slot->stereo = uint8_t((d[17] >> 5) & 3);
  slot->sync_type = uint8_t((d[17] >> 3) & 3);
  slot->vic = hdmi_match_vic(slot);
}

void hdmi_edid_parse_cea(hdmi_state_t *s, const uint8_t *b)
{
  uint8_t f = b[3];
  if (f & 0x80)
    printk("Underscan");
  if (f & 0x40) {
    printk("Basic audio");
    s->audio_cap |= 0xd;
  }
  if (f & 0x20) {
    printk("YCbCr 4:4:4");
    s->color_cap |= 2;
  }
  if (f & 0x10) {
    printk("YCbCr 4:2:2");
    s->color_cap |= 4;
  }
  for_each_data_block(b, [s](uint8_t tag, const uint8_t *p, uint32_t len) {
    if (tag == DB_AUDIO) {
      for (uint32_t i = 0; i + 3 <= len; i += 3) {
        uint32_t code = (p[i] >> 3) & 0xf;
        if (code == 0 || code > 8)
          printk("reserved");
      }
    } else if (tag == DB_VIDEO) {
      parse_video(s, p, len);
    } else if (tag == DB_VENDOR) {
      parse_vendor(s, p, len);
    }
  });
  uint32_t d = dtd_offset(b);
  if (d < 4)
    return;
  for (uint32_t off = d; off <= 108; off += 18) {
    if (b[off] == 0 && b[off + 1] == 0)
      break;
    hdmi_decode_dtd(s, &b[off]);
  }
}

int hdmi_edid_parse(hdmi_state_t *s)
{
  s->fallback_flags = 3;
  s->parse_block = 0;
  const uint8_t *base = s->edid_ptr ? s->edid_ptr : s->edid_buf[0];
  if (memcmp(base, HEADER, sizeof HEADER) != 0)
    return fail(s, EDID_BAD_HEADER);
  printk("EDID version %d.%d", base[18], base[19]);
  if (base[18] != 1 || base[19] < 3)
    return fail(s, EDID_BAD_VERSION);
  for (int i = 0; i < 8; i++)
    s->std_ptr[i] = s->edid_buf[0] + 38 + 2 * i;
  for (int i = 0; i < 4; i++) {
    const uint8_t *d = base + 54 + 18 * i;
    s->desc_ptr[i] = s->edid_buf[0] + 54 + 18 * i;
    if (d[0] != 0 || d[1] != 0) {
      hdmi_decode_dtd(s, d);
      continue;
    }
    if (base[24] & 0x40)
      printk("Prefered timing is invalid");
    printk("Try the monitor descriptors");
    if (d[4] == 0)
      print_monitor_descriptor(d);
    else
      printk("This is not a monitor descriptor");
    break;
  }
  uint32_t ext = base[126];
  if (ext == 0)
    return fail(s, EDID_NO_EXTENSION);
  const uint8_t *first_cea = nullptr;
  if (ext == 1) {
    hdmi_edid_parse_cea(s, s->edid_buf[1]);
    first_cea = s->edid_buf[1];
  } else {
    if (s->edid_buf[1][0] != TAG_BLOCK_MAP)
      return fail(s, EDID_NO_BLOCK_MAP);
    // The blocks that were read behind the map, while they are CEA blocks.
    uint32_t left = ext - 1;
    for (uint32_t i = 2; i < 4 && left > 0 && ext <= MAX_EXTENSIONS_READ; i++, left--) {
      if (s->edid_buf[i][0] != TAG_CEA)
        break;
      hdmi_edid_parse_cea(s, s->edid_buf[i]);
      if (!first_cea)
        first_cea = s->edid_buf[i];
    }
  }
  if (!first_cea || !has_hdmi_oui(first_cea))
    return fail(s, EDID_NO_HDMI_OUI);
  s->sink_kind = HDMI_SINK_HDMI;
  if (s->fallback_flags & 1)
    hdmi_add_vic(s, 6);
  if ((s->fallback_flags & 2) && s->has_50hz)
    hdmi_add_vic(s, 21);
  s->edid_status = EDID_OK;
  return 0;
}
