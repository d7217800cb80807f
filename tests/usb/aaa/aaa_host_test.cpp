// The tuning-tool class against the host side over the controller model:
// the status codes of the command block's checks, parameter blocks that
// go to a service and come back unchanged, the areas that bound the data
// phases of any size, and the sensor gain through start-up's services.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "init/startup.h"
#include "mw/img/img.h"
#include "mw/img/img_mgr.h"
#include "mw/mw.h"
#include "peripheral/ov5653.h"
#include "platform/fat/image_disk.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_aaa.h"
#include "sim/usb/usb_bus.h"
#include "tests/usb/stack/usb_fixture.h"
#include "usb/aaa/uaaa.h"
#include "usb/stack/usb_stack.h"
#include "usb/usb_class.h"

namespace {

using bytes = std::vector<uint8_t>;

// A service that keeps what it is given, by parameter and mode; the
// parameters in `failing` answer -1.
struct store {
  std::map<std::pair<uint32_t, uint32_t>, bytes> kept;
  std::vector<uint32_t> failing;
  int sets = 0;
  uint32_t raw[4] = {}, preview[3] = {};
  uint8_t lens[10] = {};
} st;

bool fails(uint32_t p)
{
  for (uint32_t f : st.failing)
    if (f == p)
      return true;
  return false;
}

int fake_get(uint32_t p, uint32_t mode, void *out, uint32_t len)
{
  if (fails(p))
    return -1;
  if (p == UAAA_P_RAW_PIC || p == UAAA_P_PREVIEW_PIC || p == UAAA_P_LENS_INFO) {
    const void *src = p == UAAA_P_RAW_PIC       ? static_cast<const void *>(st.raw)
                      : p == UAAA_P_PREVIEW_PIC ? static_cast<const void *>(st.preview)
                                                : static_cast<const void *>(st.lens);
    memcpy(out, src, len);
    return 0;
  }
  auto it = st.kept.find({p, mode});
  if (it == st.kept.end())
    return -1;
  memcpy(out, it->second.data(), len < it->second.size() ? len : it->second.size());
  return 0;
}

int fake_set(uint32_t p, uint32_t mode, const void *in, uint32_t len)
{
  st.sets++;
  if (fails(p))
    return -1;
  const uint8_t *b = static_cast<const uint8_t *>(in);
  st.kept[{p, mode}] = bytes(b, b + len);
  return 0;
}

const uaaa_svc_t FAKE = {fake_get, fake_set, nullptr, nullptr, nullptr};

uint32_t id_of(uint32_t group, uint32_t index, uint32_t count) { return index | group << 8 | count << 16; }

// One command through the host side, waited for from the test's task;
// each phase declares its own size (a test may change it after).
struct cmd {
  usbh_aaa_cmd_t c{};
  std::vector<bytes> data;
  std::vector<uint8_t> to_host;
  explicit cmd(uint32_t id, uint32_t arg = 0)
  {
    c.id = id;
    c.arg = arg;
  }
  cmd &add(bytes b, bool in)
  {
    c.size[data.size()] = uint32_t(b.size());
    data.push_back(std::move(b));
    to_host.push_back(in ? 1 : 0);
    c.n_phases = int(data.size());
    return *this;
  }
  cmd &in_n(uint32_t n) { return add(bytes(n, 0xee), true); }
  cmd &out_b(const bytes &b) { return add(b, false); }
  cmd &run()
  {
    for (size_t i = 0; i < data.size(); i++)
      c.phase[i] = {data[i].data(), uint32_t(data[i].size()), to_host[i], 0};
    EXPECT_EQ(usbh_aaa_run(&c), 0);
    for (int i = 0; i < 2000 && !c.done; i++)
      dly_tsk(5);
    EXPECT_TRUE(c.done);
    return *this;
  }
  int32_t result() const { return c.got_reply ? int32_t(get_le32(c.reply + 4)) : 99; }
};

bytes pattern(uint32_t n, uint8_t seed)
{
  bytes b(n);
  for (uint32_t i = 0; i < n; i++)
    b[i] = uint8_t(seed + i * 7);
  return b;
}

// The class started on the model and the host enumerated; body runs in
// the test's task.
void with_class(const uaaa_svc_t *svc, const std::function<void()> &body, const std::string &cap = "")
{
  usbfix::run([&] {
    uaaa_set_services(svc);
    ASSERT_EQ(usb_class_init(USB_CLASS_AAA), 0);
    if (!cap.empty()) {
      ASSERT_EQ(usbh_capture_open(cap.c_str()), 0);
    }
    usb_bus_plug(1);
    for (int i = 0; i < 400 && usbh_enum_state() != 2; i++)
      dly_tsk(5);
    ASSERT_EQ(usbh_enum_state(), 2);
    body();
    if (!cap.empty())
      usbh_capture_close();
    usb_bus_unplug();
    usb_device_release();
    uaaa_set_services(nullptr);
  });
}

struct status_case {
  const char *what;
  uint32_t signature, id, size0, block_len;
  int status;  // -1: no answer at all
};

TEST(UaaaHost, TheCommandBlocksChecksGiveTheirStatusCodesAndOnlyAnAcceptedCommandRuns)
{
  st = {};
  st.kept[{UAAA_P_COLOR_MATRIX, 0}] = pattern(18, 1);
  const status_case cases[] = {
      {"accepted", 0, id_of(3, 8, 1), 18, 0, 0},
      {"bad signature", 0x12345678u, id_of(3, 8, 1), 18, 0, UAAA_ST_SIGNATURE},
      {"group 4", 0, id_of(4, 0, 0), 0, 0, UAAA_ST_GROUP},
      {"group 3 index 32", 0, id_of(3, 32, 1), 9, 0, UAAA_ST_INDEX},
      {"group 0 index 6", 0, id_of(0, 6, 0), 0, 0, UAAA_ST_INDEX},
      {"five parameters", 0, id_of(3, 8, 5), 18, 0, UAAA_ST_COUNT},
      {"a count other than the command's", 0, id_of(3, 8, 2), 18, 0, UAAA_ST_COUNT},
      {"a size other than the command's", 0, id_of(3, 8, 1), 17, 0, UAAA_ST_SIZE},
      {"a block of 31 bytes", 0, id_of(3, 8, 1), 18, 31, -1},
      {"a block of 40 bytes", 0, id_of(3, 8, 1), 18, 40, -1},
  };
  const std::string cap = imgdisk::tmp_name("aaa_status") + ".pcap";
  with_class(
      &FAKE,
      [&] {
        for (const status_case &k : cases) {
          SCOPED_TRACE(k.what);
          cmd c(k.id);
          c.c.signature = k.signature;
          c.c.block_len = k.block_len;
          c.c.timeout_ms = k.status < 0 ? 300 : 0;
          c.in_n(18);
          c.c.size[0] = k.size0;
          c.run();
          EXPECT_EQ(c.c.status, k.status);
          if (k.status < 0) {
            EXPECT_NE(c.c.error, 0) << "no status block may come";
            continue;
          }
          EXPECT_EQ(c.c.error, 0);
          // The handler runs only for status 0: the data and the reply follow.
          EXPECT_EQ(c.c.got_reply != 0, k.status == 0);
          if (k.status == 0) {
            EXPECT_EQ(c.data[0], pattern(18, 1));
            EXPECT_EQ(c.result(), 0);
          }
        }
        // The version query needs no signature and has no status block.
        cmd v(UAAA_VERSION_QUERY);
        v.c.signature = 0xdeadbeefu;
        v.in_n(4).in_n(4).run();
        EXPECT_EQ(v.c.status, -1);
        EXPECT_EQ(get_le32(v.data[0].data()), 0x00020004u);
        EXPECT_EQ(get_le32(v.data[1].data()), 1u);
        EXPECT_EQ(v.result(), 0);
        // An echo entry answers the command's words.
        cmd e(id_of(2, 4, 0), 0xa5a5);
        e.run();
        EXPECT_EQ(e.c.status, 0);
        EXPECT_EQ(get_le32(e.c.reply + 4), id_of(2, 4, 0));
        EXPECT_EQ(get_le32(e.c.reply + 8), 0xa5a5u);
      },
      cap);
  EXPECT_TRUE(usbfix::printed("[STS_DATA_WRONG_SIZE]id:0x10308 ARM:18 HOST:17"));
  // On the wire: every command block has its signature bytes, and tshark
  // finds nothing malformed in the capture.
  std::string out;
  ASSERT_EQ(
      imgdisk::sh("tshark -r " + cap +
                      " -Y 'usb.endpoint_address == 0x01 && usb.data_len == 32' -T fields -e usb.capdata "
                      "2>/dev/null | cut -c1-8 | sort | uniq -c",
                  &out),
      0);
  EXPECT_NE(out.find("444d4355"), std::string::npos) << out;
  EXPECT_NE(out.find("78563412"), std::string::npos) << out;
  ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -q -z expert,error 2>/dev/null", &out), 0);
  EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
  imgdisk::sh("rm -f " + cap, &out);
}

TEST(UaaaHost, ParameterBlocksReachTheServiceAndComeBackUnchanged)
{
  st = {};
  st.failing = {UAAA_P_AWB_PARAMS, UAAA_P_CFA_NOISE};
  with_class(&FAKE, [&] {
    struct rt {
      const char *what;
      uint32_t group, set_index, get_index, len, mode;
      uint32_t param;
    };
    const rt trips[] = {
        {"colour matrix of the still mode", 3, 9, 8, 18, 1, UAAA_P_COLOR_MATRIX},
        {"gamma tables of the video mode", 3, 11, 10, 1540, 0, UAAA_P_GAMMA},
        {"sensor gain", 2, 10, 9, 2, 0, UAAA_P_GAIN_DB},
        {"AE information", 2, 24, 23, 14, 1, UAAA_P_AE_INFO},
    };
    for (const rt &t : trips) {
      SCOPED_TRACE(t.what);
      const bytes sent = pattern(t.len, uint8_t(t.len));
      cmd s(id_of(t.group, t.set_index, 1), t.mode);
      s.out_b(sent).run();
      EXPECT_EQ(s.c.status, 0);
      EXPECT_EQ(s.result(), 0);
      EXPECT_EQ((st.kept[{t.param, t.mode}]), sent);
      cmd g(id_of(t.group, t.get_index, 1), t.mode);
      g.in_n(t.len).run();
      EXPECT_EQ(g.result(), 0);
      EXPECT_EQ(g.data[0], sent);
    }
    // A get whose service fails sends zeros of the full size and the OK reply.
    cmd z(id_of(2, 2, 1));
    z.in_n(20).run();
    EXPECT_EQ(z.data[0], bytes(20, 0));
    EXPECT_EQ(z.result(), 0);
    // A set whose service fails gets the error reply (third word 16).
    cmd f(id_of(3, 21, 1));
    f.out_b(pattern(10, 3)).run();
    EXPECT_EQ(f.result(), -1);
    EXPECT_EQ(get_le32(f.c.reply + 8), 16u);
    // A set cut short: the error reply, and the service is not called.
    const int sets = st.sets;
    cmd cut(id_of(3, 9, 1), 1);
    cut.out_b(pattern(10, 9));
    cut.c.size[0] = 18;
    cut.run();
    EXPECT_EQ(cut.result(), -1);
    EXPECT_EQ(st.sets, sets);
    EXPECT_EQ((st.kept[{UAAA_P_COLOR_MATRIX, 1}]), pattern(18, 18)) << "the matrix is unchanged";
    // 3/31 (the leakage filter cannot be set): no data phase, the error reply.
    cmd l(id_of(3, 31, 1));
    l.c.size[0] = 9;
    l.run();
    EXPECT_EQ(l.result(), -1);
  });
}

TEST(UaaaHost, DataPhasesOfAnySizeStayInsideTheirAreas)
{
  st = {};
  constexpr uint32_t RAW = 0xc3600000u;  // a raw picture in the DSP's memory
  st.raw[0] = RAW, st.raw[1] = 64, st.raw[2] = 32, st.raw[3] = 4;
  st.preview[0] = 0xc7fff000u, st.preview[1] = 0xc3700000u, st.preview[2] = 64;
  put_le16(st.lens + 4, 300);  // upper
  put_le16(st.lens + 6, 100);  // lower
  with_class(&FAKE, [&] {
    uint8_t *pic = reinterpret_cast<uint8_t *>(uintptr_t(RAW));
    const bytes picture = pattern(256, 5);
    memcpy(pic, picture.data(), picture.size());
    // The raw picture: all of it, not a byte past it.
    cmd whole(id_of(0, 3, 1));
    whole.in_n(256).run();
    EXPECT_EQ(whole.result(), 0);
    EXPECT_EQ(whole.data[0], picture);
    cmd past(id_of(0, 3, 1));
    past.in_n(257).run();
    EXPECT_EQ(past.result(), -1) << "the reply comes in the data's place";
    EXPECT_TRUE(usbfix::printed("257 bytes of the raw picture refused"));
    // The preview: luma near the end of the DSP's memory; 4096 bytes fit, 4097 do not.
    cmd pv(id_of(0, 4, 2));
    pv.in_n(4096).in_n(64).run();
    EXPECT_EQ(pv.result(), 0);
    cmd pv2(id_of(0, 4, 2));
    pv2.in_n(4097).in_n(64).run();
    EXPECT_EQ(pv2.result(), -1);
    // The memory report: its own size only.
    cmd rep(id_of(0, 5, 1));
    rep.in_n(UAAA_IDSP_REPORT_SIZE + 1).run();
    EXPECT_EQ(rep.result(), -1);
    // Raw data to the work buffer: 64 KiB and a bit arrive whole; one byte
    // over the 4 MiB area is refused, its data taken and dropped, and the
    // class answers the next command.
    const bytes raw = pattern(65536 + 100, 11);
    cmd in(id_of(0, 1, 1));
    in.out_b(raw).run();
    EXPECT_EQ(in.result(), 0);
    ASSERT_NE(uaaa_raw_buf(), nullptr);
    EXPECT_EQ(memcmp(uaaa_raw_buf(), raw.data(), raw.size()), 0);
    cmd big(id_of(0, 1, 1));
    big.out_b(bytes(UAAA_RAW_BUF_SIZE + 1, 0x3c)).run();
    EXPECT_EQ(big.result(), -1);
    EXPECT_NE(uaaa_raw_buf()[raw.size()], 0x3c) << "nothing of the refused data was kept";
    cmd after(id_of(0, 0, 0));
    after.run();
    EXPECT_EQ(after.c.status, 0);
    EXPECT_EQ(after.result(), 0);
    // The lens value: inside 100..300 it goes to the lens; outside nothing moves.
    bytes v(4);
    put_le32(v.data(), 301);
    cmd out_of_range(id_of(2, 16, 1));
    out_of_range.out_b(v).run();
    EXPECT_EQ(out_of_range.result(), -1);
    EXPECT_EQ(st.kept.count({UAAA_P_LENS_VALUE, 0}), 0u);
    put_le32(v.data(), 100);
    cmd in_range(id_of(2, 16, 1));
    in_range.out_b(v).run();
    EXPECT_EQ(in_range.result(), 0);
    EXPECT_EQ((st.kept[{UAAA_P_LENS_VALUE, 0}]), v);
  });
}

TEST(UaaaHost, StartUpsServicesSetAndReadTheSensorGain)
{
  with_class(nullptr, [&] {
    usb_aaa_install_services();
    ov5653_state.powered = 1;
    bytes db(2);
    put_le16(db.data(), 12);
    cmd s(id_of(2, 10, 1));
    s.out_b(db).run();
    EXPECT_EQ(s.result(), 0);
    EXPECT_EQ(ov5653_state.gain_db, 12);
    cmd g(id_of(2, 9, 1));
    g.in_n(2).run();
    EXPECT_EQ(g.result(), 0);
    EXPECT_EQ(get_le16(g.data[0].data()), 12);
    // The sensor takes multiples of 3 dB only: 13 is refused and 12 stays.
    put_le16(db.data(), 13);
    cmd bad(id_of(2, 10, 1));
    bad.out_b(db).run();
    EXPECT_EQ(bad.result(), -1);
    EXPECT_EQ(ov5653_state.gain_db, 12);
    // The gain range: the sensor's record.
    ov5653_agc_range_t range{};
    ASSERT_EQ(ov5653_get_agc_range(&range), 0);
    cmd r(id_of(1, 4, 1));
    r.in_n(20).run();
    EXPECT_EQ(r.result(), 0);
    EXPECT_EQ(memcmp(r.data[0].data(), &range, 20), 0);
    ov5653_state.powered = 0;
  });
}

// The image pipeline's colour and filter records from the tool and back,
// through the start-up's services and the sensor image implementation: a
// set posts the record to the Image Manager, which keeps it (the colour
// records for their set: mode 4 the still set, other modes the video set);
// the get reads what it keeps.
TEST(UaaaHost, StartUpsServicesRoundTripTheColourAndFilterRecords)
{
  with_class(nullptr, [&] {
    usb_aaa_install_services();
    const void *was = mw_ctx.sensor_img;
    mw_ctx.sensor_img = &img_sensor_ops;
    ASSERT_EQ(img_sensor_ops.init(), 0);
    struct rt {
      const char *what;
      uint32_t set_index, get_index, len, mode;
    };
    const rt trips[] = {
        {"colour matrix of the still set", 9, 8, 18, 4},
        {"colour matrix of the video set", 9, 8, 18, 0},
        {"gamma tables of the video set", 11, 10, 1540, 1},
        {"RGB-to-YUV record of the still set", 13, 12, 24, 4},
        {"luma sharpness", 17, 16, 11, 0},
        {"CFA noise filter", 21, 20, 10, 0},
        {"digital gain saturation level", 23, 22, 2, 0},
        {"chroma median filter", 25, 24, 1, 0},
        {"luma direction filter", 27, 26, 1, 0},
        {"main resampler bandwidth", 29, 28, 2, 0},
    };
    for (const rt &t : trips) {
      SCOPED_TRACE(t.what);
      const bytes sent = pattern(t.len, uint8_t(t.len + t.mode));
      cmd s(id_of(3, t.set_index, 1), t.mode);
      s.out_b(sent).run();
      EXPECT_EQ(s.result(), 0);
      dly_tsk(50);  // the Image Manager runs the message
      cmd g(id_of(3, t.get_index, 1), t.mode);
      g.in_n(t.len).run();
      EXPECT_EQ(g.result(), 0);
      EXPECT_EQ(g.data[0], sent);
    }
    // Each set keeps its own matrix.
    cmd still(id_of(3, 8, 1), 4);
    still.in_n(18).run();
    EXPECT_EQ(still.data[0], pattern(18, 18 + 4));
    // The bad-pixel correction level of the still mode (the mode is the
    // first, phase-less parameter): the set-up's enable byte follows it.
    for (uint8_t level : {uint8_t(3), uint8_t(0)}) {
      cmd s(id_of(3, 3, 2), 4);
      s.out_b(bytes{level});
      s.c.size[0] = 1, s.c.size[1] = 1;  // the mode, then the level
      s.run();
      EXPECT_EQ(s.result(), 0) << int(level);
      cmd g(id_of(3, 2, 2), 4);
      g.in_n(1);
      g.c.size[0] = 1, g.c.size[1] = 1;
      g.run();
      EXPECT_EQ(g.result(), 0);
      EXPECT_EQ(g.data[0], bytes{uint8_t(level ? 3 : 0)}) << int(level);
    }
    // The white-balance gains of the video mode, through the Image Manager
    // and back as the gains in force.
    bytes gains(6);
    put_le16(gains.data(), 1200), put_le16(gains.data() + 2, 1024), put_le16(gains.data() + 4, 900);
    cmd wb(id_of(3, 5, 2), 5);
    wb.out_b(gains);
    wb.c.size[0] = 1, wb.c.size[1] = 6;
    wb.run();
    EXPECT_EQ(wb.result(), 0);
    dly_tsk(50);
    cmd wg(id_of(3, 4, 2), 5);
    wg.in_n(6);
    wg.c.size[0] = 1, wg.c.size[1] = 6;
    wg.run();
    EXPECT_EQ(wg.result(), 0);
    EXPECT_EQ(wg.data[0], gains);
    // The exposure record of the still set.
    img_config.ae[1] = {-3, 500, 40, 0, 1100, 200, 0};
    cmd ae(id_of(2, 23, 1), 4);
    ae.in_n(14).run();
    EXPECT_EQ(ae.result(), 0);
    EXPECT_EQ(memcmp(ae.data[0].data(), &img_config.ae[1], 14), 0);
    // The eight 3A flags as the Image Manager holds them.
    const uint8_t flags[8] = {1, 0, 1, 1, 0, 0, 1, 0};
    img_set_aaa_enable_flags(flags);
    cmd f(id_of(2, 0, 1));
    f.in_n(8).run();
    EXPECT_EQ(f.data[0], bytes(flags, flags + 8));
    mw_ctx.sensor_img = was;
  });
}

}  // namespace
