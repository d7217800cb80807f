// The E-EDID reader against edid-decode: for every fixture the reader's
// status, sink kind, physical address, audio and YCbCr flags and slots
// equal what edid-decode reports for the same file; the status code per
// fixture; the retry of a bad base block and the bounds of the CEA
// data-block walk.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "peripheral/hdmi.h"
#include "peripheral/vout/vout_reg.h"
#include "support/shell.h"

namespace {

const std::string FIXTURES = std::string(TEST_SOURCE_DIR) + "/tests/fixtures/edid/";

// The sink on the E-DDC bus: the blocks of a file, (segment, offset) giving
// block 2 x segment + offset / 128; a block past the file is not answered.
struct Sink {
  std::vector<uint8_t> data;
  int bad_reads = 0;  // reads of block 0 that come back corrupted first
  std::vector<int> reads;
} sink;

int edid_read_block(hdmi_dev_t *, uint32_t segment, uint32_t offset, uint8_t *buf)
{
  size_t block = 2 * segment + offset / 128;
  sink.reads.push_back(int(block));
  if ((block + 1) * 128 > sink.data.size())
    return -1;
  memcpy(buf, &sink.data[block * 128], 128);
  if (block == 0 && sink.bad_reads > 0) {
    sink.bad_reads--;
    buf[10] ^= 0x40;
  }
  uint8_t sum = 0;
  for (int i = 0; i < 128; i++)
    sum = uint8_t(sum + buf[i]);
  return sum;
}

std::vector<uint8_t> load(const std::string &name)
{
  std::ifstream f(FIXTURES + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void attach(std::vector<uint8_t> data, int bad_reads = 0)
{
  sink = {std::move(data), bad_reads, {}};
  hdmi_dev_t d{};
  strcpy(d.name, "VEXA");
  d.edid_dump = edid_read_block;
  ASSERT_EQ(hdmi_register_device(0, &d), 0);
}

// Reads and parses as the sink check does; the state is cleared first.
hdmi_state_t *read_sink(const std::vector<uint8_t> &data, int bad_reads = 0)
{
  static hdmi_state_t s;
  memset(&s, 0, sizeof s);
  attach(data, bad_reads);
  if (hdmi_edid_read(&s) == 0)
    (void)hdmi_edid_parse(&s);
  hdmi_unregister_device(0);
  return &s;
}

struct Timing {
  int h, v, hfront, hsync, vfront, vsync;
  bool interlaced;
  bool operator==(const Timing &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Timing &t)
{
  return o << t.h << "x" << t.v << (t.interlaced ? "i" : "p") << " hf" << t.hfront << " hs" << t.hsync
           << " vf" << t.vfront << " vs" << t.vsync;
}

// The timing of one edid-decode entry: the size line, then its Hfront and
// Vfront lines.
Timing timing_at(const std::vector<std::string> &lines, size_t i)
{
  Timing t{};
  const std::string &s = lines[i];
  size_t colon = s.find(':');
  char scan = 0;
  EXPECT_GE(sscanf(s.c_str() + colon + 1, " %dx%d%c", &t.h, &t.v, &scan), 2) << s;
  t.interlaced = scan == 'i';
  size_t h = lines[i + 1].find("Hfront"), v = lines[i + 2].find("Vfront");
  EXPECT_NE(h, std::string::npos) << lines[i + 1];
  EXPECT_NE(v, std::string::npos) << lines[i + 2];
  EXPECT_EQ(sscanf(lines[i + 1].c_str() + h, "Hfront %d Hsync %d", &t.hfront, &t.hsync), 2);
  EXPECT_EQ(sscanf(lines[i + 2].c_str() + v, "Vfront %d Vsync %d", &t.vfront, &t.vsync), 2);
  return t;
}

std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    v.push_back(l);
  return v;
}

Timing vic_timing(int vic)
{
  std::vector<std::string> l = lines_of(shell::output("edid-decode --vic " + std::to_string(vic) + " -L"));
  EXPECT_GE(l.size(), 3u) << "VIC " << vic;
  return l.size() >= 3 ? timing_at(l, 0) : Timing{};
}

// What edid-decode says of a file, in the terms of the reader.
struct Decoded {
  bool checksum_bad = false;
  int version = 0, revision = 0, extensions = 0;
  bool hdmi = false;  // an HDMI vendor block in the first CEA block
  std::string phys;   // "A.B.C.D"
  bool basic_audio = false, ycc444 = false, ycc422 = false;
  std::vector<Timing> timings;  // in the reader's order: base DTDs, then each CEA block's VICs and DTDs
  std::vector<int> vics;
};

Decoded decode(const std::string &file)
{
  Decoded d;
  std::vector<std::string> l = lines_of(shell::output("edid-decode " + file + " 2>&1"));
  int cea_blocks = 0;
  for (size_t i = 0; i < l.size(); i++) {
    const std::string &s = l[i];
    const char *c = s.c_str();
    int a = 0, b = 0;
    char text[16] = {};
    if (s.find("Invalid checksum") != std::string::npos || s.find("should be") != std::string::npos)
      d.checksum_bad = true;
    if (sscanf(c, " EDID Structure Version & Revision: %d.%d", &a, &b) == 2)
      d.version = a, d.revision = b;
    if (sscanf(c, " Extension blocks: %d", &a) == 1)
      d.extensions = a;
    if (s.rfind("Block ", 0) == 0 && s.find(", CTA-861 Extension Block:") != std::string::npos)
      cea_blocks++;
    if (cea_blocks == 1 && s.find("Vendor-Specific Data Block (HDMI)") != std::string::npos)
      d.hdmi = true;
    if (sscanf(c, " Source physical address: %15s", text) == 1 && d.phys.empty())
      d.phys = text;
    if (s == "  Basic audio support")
      d.basic_audio = true;
    if (s == "  Supports YCbCr 4:4:4")
      d.ycc444 = true;
    if (s == "  Supports YCbCr 4:2:2")
      d.ycc422 = true;
    if (sscanf(c, " VIC %d:", &a) == 1 && s.find("VIC") < 8) {
      d.vics.push_back(a);
      d.timings.push_back(vic_timing(a));
    }
    if (sscanf(c, " DTD %d:", &a) == 1)
      d.timings.push_back(timing_at(l, i));
  }
  return d;
}

// A slot as a timing: interlaced detailed timings count lines per field.
Timing slot_timing(const hdmi_slot_t &s, bool from_dtd)
{
  int v = s.v_active * ((s.interlaced && from_dtd) ? 2 : 1);
  return {s.h_active, v, s.h_front, s.h_sync, s.v_front, s.v_sync, s.interlaced != 0};
}

}  // namespace

TEST(HdmiEdid, ReaderAgreesWithEdidDecodeOnEveryFixture)
{
  ASSERT_EQ(shell::run("command -v edid-decode >/dev/null"), 0) << "edid-decode (Debian package edid-decode)";
  struct Row {
    const char *file;
    int status;  // the reader's status code for the fixture
    int cable;   // the cable status the read leaves (0: not touched)
  };
  const Row rows[] = {
      {"no_cable.bin", EDID_CHECKSUM, HDMI_CABLE_UNPLUGGED},  // nothing answers
      {"edid13_no_ext.bin", EDID_NO_EXTENSION, 0},
      {"dvi_cea.bin", EDID_NO_HDMI_OUI, 0},
      {"hdmi_tv.bin", EDID_OK, 0},
      {"edid12.bin", EDID_BAD_VERSION, 0},
      {"bad_checksum.bin", EDID_CHECKSUM, HDMI_CABLE_UNPLUGGED},
      {"block_map.bin", EDID_OK, 0},
      {"many_ext.bin", EDID_NO_HDMI_OUI, 0},  // only the map is read behind the base
      {"timings33.bin", EDID_OK, 0},
      {"vic4_5.bin", EDID_OK, 0},  // no detailed timing
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.file);
    std::vector<uint8_t> data = load(r.file);
    const hdmi_state_t &s = *read_sink(data);
    EXPECT_EQ(s.edid_status, r.status);
    EXPECT_EQ(s.cable_status, r.cable);
    if (data.empty())
      continue;  // edid-decode has nothing to decode either
    const Decoded d = decode(FIXTURES + r.file);

    // The status follows from what edid-decode reports.
    int expect = d.checksum_bad                       ? EDID_CHECKSUM
                 : (d.version != 1 || d.revision < 3) ? EDID_BAD_VERSION
                 : d.extensions == 0                  ? EDID_NO_EXTENSION
                 : d.extensions > 4                   ? EDID_NO_HDMI_OUI
                 : !d.hdmi                            ? EDID_NO_HDMI_OUI
                                                      : EDID_OK;
    EXPECT_EQ(s.edid_status, expect);
    if (s.edid_status == EDID_CHECKSUM || s.edid_status == EDID_BAD_VERSION)
      continue;

    EXPECT_EQ(s.sink_kind, d.hdmi && d.extensions <= 4 ? HDMI_SINK_HDMI : 0);
    if (s.sink_kind == HDMI_SINK_HDMI) {
      char phys[16];
      snprintf(phys, sizeof phys, "%d.%d.%d.%d", s.phys_addr[0] >> 4, s.phys_addr[0] & 0xf,
               s.phys_addr[1] >> 4, s.phys_addr[1] & 0xf);
      EXPECT_EQ(phys, d.phys);
    }
    if (d.extensions <= 4) {
      EXPECT_EQ((s.audio_cap & 0xd) == 0xd, d.basic_audio);
      EXPECT_EQ((s.color_cap & 2) != 0, d.ycc444);
      EXPECT_EQ((s.color_cap & 4) != 0, d.ycc422);
    }

    // The slots: edid-decode's timings in order, as many as fit, then the
    // 480i and 576i fallbacks for an HDMI sink that lists neither.
    std::vector<Timing> want = d.timings;
    if (d.extensions > 4)
      want.resize(1);  // the base block's detailed timing only
    bool has480i = false, has576i = false, has50 = false;
    for (int v : d.vics) {
      has480i |= v == 6 || v == 7;
      has576i |= v == 21 || v == 22;
      has50 |= v >= 17;
    }
    if (s.edid_status == EDID_OK && !has480i)
      want.push_back(vic_timing(6));
    if (s.edid_status == EDID_OK && !has576i && has50)
      want.push_back(vic_timing(21));
    if (want.size() > HDMI_SLOTS)
      want.resize(HDMI_SLOTS);
    std::vector<Timing> got;
    for (const hdmi_slot_t &slot : s.slots)
      if (slot.h_active && slot.v_active)
        got.push_back(slot_timing(slot, slot.h_size_mm != 0));  // only detailed timings carry a size
    EXPECT_EQ(got, want);
  }
}

TEST(HdmiEdid, SlotsOfTheHdmiTvCarryTheirVics)
{
  const hdmi_state_t &s = *read_sink(load("hdmi_tv.bin"));
  ASSERT_EQ(s.edid_status, EDID_OK);
  std::vector<int> vics;
  for (const hdmi_slot_t &slot : s.slots)
    if (slot.h_active)
      vics.push_back(slot.vic);
  // The preferred 720p60 timing, the eight VICs, the 1080i timing, then
  // 480i and (the sink lists 50 Hz formats) 576i.
  EXPECT_EQ(vics, (std::vector<int>{4, 4, 5, 19, 20, 2, 17, 31, 34, 5, 6, 21}));
  EXPECT_EQ(s.has_50hz, 1);
  EXPECT_EQ(s.fallback_flags, 3);
  EXPECT_EQ(s.vsdb_flags, 0x80);
  EXPECT_EQ(hdmi_find_slot(const_cast<hdmi_state_t *>(&s), 1920, 540, 88, 1), 9);
  EXPECT_EQ(s.edid_status, EDID_OK);
  EXPECT_EQ(hdmi_find_slot(const_cast<hdmi_state_t *>(&s), 1920, 1080, 638, 0), -1);
  EXPECT_EQ(s.edid_status, EDID_NO_SLOT);
}

TEST(HdmiEdid, BadBaseBlockIsReadAgainAtSegmentZeroAndSegmentOneOnlyWithAHeader)
{
  std::vector<uint8_t> tv = load("hdmi_tv.bin");
  ASSERT_EQ(tv.size(), 256u);
  {
    // A corrupted first transfer: the second read of segment 0 is good.
    const hdmi_state_t &s = *read_sink(tv, 1);
    EXPECT_EQ(s.edid_status, EDID_OK);
    EXPECT_EQ(sink.reads, (std::vector<int>{0, 0, 1}));
  }
  {
    // Both reads bad; segment 1 holds a CEA block with a good sum (block 2
    // of a block-map sink): not a base block.
    std::vector<uint8_t> map = load("block_map.bin");
    const hdmi_state_t &s = *read_sink(map, 2);
    EXPECT_EQ(s.edid_status, EDID_CHECKSUM);
    EXPECT_EQ(s.cable_status, HDMI_CABLE_UNPLUGGED);
    EXPECT_EQ(sink.reads, (std::vector<int>{0, 0, 2}));
  }
  {
    // A good base block at segment 1: taken, and block 1 from segment 1.
    std::vector<uint8_t> moved(512);
    moved[0] = 1;  // segment 0 answers with a bad sum
    memcpy(&moved[256], tv.data(), 256);
    const hdmi_state_t &s = *read_sink(moved);
    EXPECT_EQ(s.edid_status, EDID_OK);
    EXPECT_EQ(sink.reads, (std::vector<int>{0, 0, 2, 3}));
  }
}

TEST(HdmiEdid, CeaDataBlocksStayInsideTheBlock)
{
  // Block 1 is followed in the state by block 2, which here holds what an
  // unbounded walk would take for an HDMI vendor block.
  static hdmi_state_t s;
  auto cea = [](uint8_t dtd_offset, std::vector<uint8_t> data) {
    memset(&s, 0, sizeof s);
    uint8_t *b = s.edid_buf[1];
    b[0] = 2, b[1] = 3, b[2] = dtd_offset, b[3] = 0;
    memcpy(b + 4, data.data(), data.size());
    const uint8_t next[] = {0x03, 0x0c, 0x00, 0x12, 0x34, 0x80};
    memcpy(s.edid_buf[2], next, sizeof next);
    hdmi_edid_parse_cea(&s, b);
    return s.phys_addr[0] << 8 | s.phys_addr[1];
  };
  // Offset 255: four skipped blocks up to byte 124, then a vendor block
  // whose six bytes would run over the checksum into block 2.
  std::vector<uint8_t> run;
  for (int i = 0; i < 4; i++) {
    run.push_back(0xe0 | 29);
    run.resize(run.size() + 29);
  }
  run.insert(run.end(), {0x66, 0x03, 0x0c});
  EXPECT_EQ(cea(255, run), 0);
  EXPECT_EQ(s.vsdb_oui[0], 0);
  // Offset 0: no data blocks, whatever follows the header.
  EXPECT_EQ(cea(0, {0x66, 0x03, 0x0c, 0x00, 0x10, 0x00, 0x80, 0x42, 4}), 0);
  uint16_t h_active = s.slots[0].h_active;  // a copy: the record is packed
  EXPECT_EQ(h_active, 0);
  // The same vendor block inside the data area is taken.
  EXPECT_EQ(cea(11, {0x66, 0x03, 0x0c, 0x00, 0x10, 0x00, 0x80}), 0x1000);
}
