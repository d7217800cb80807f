// SDIO card information: the tuple walk over CMD52, the parser of the
// tuple bodies, and a set-up that survives unreadable chains.
#include <string.h>

#include "sd_fixture.h"

namespace sdtest {
namespace {

// Checks the SDIO tuple code at two levels. The table-driven cases hand ready-made bodies to
// sdio_cis_parse, with no card involved, and compare the result code and, on success, the decoded
// fields; a separate case covers a link longer than the request can hold. The last test boots the
// simulated board, sets up a card whose chains are cut short, and then walks those chains
// directly. There sdio_cis_get_tuple finds a tuple and sdio_cis_get_data reads its body through
// the same request, so they must be called in that order.
struct parse_case {
  // Becomes the suffix of the generated test name, so it must be unique and made of characters
  // that gtest accepts.
  const char *name;
  uint8_t code;
  std::vector<uint8_t> body;
  int expect;
  // Looks at the decoded fields. It may be null and is not called for a case that expects a
  // refusal.
  std::function<void(const sdio_cisparse_t &)> check;
};

class CisParse : public ::testing::TestWithParam<parse_case> {};

TEST_P(CisParse, BodyIsDecodedOrRefused)
{
  const parse_case &t = GetParam();
  sdio_tuple_t req = {};
  req.code = t.code;
  // link and body_len agree here, so a refusal is due to the code or the contents of the body and
  // not to a short read.
  req.link = uint8_t(t.body.size());
  req.max_body = SDIO_CIS_MAX_BODY;
  req.body_len = req.link;
  memcpy(req.body, t.body.data(), t.body.size());
  sdio_cisparse_t out;
  EXPECT_EQ(sdio_cis_parse(&req, &out), t.expect);
  // out is not initialised before the parse, so its fields are inspected only where a successful
  // parse is expected.
  if (t.expect == SDIO_CIS_OK && t.check)
    t.check(out);
}

INSTANTIATE_TEST_SUITE_P(
    Tuples, CisParse,
    ::testing::Values(parse_case{"Manfid",
                                 CISTPL_MANFID,
                                 {0x96, 0x02, 0x47, 0x53},
                                 SDIO_CIS_OK,
                                 [](const sdio_cisparse_t &p) {
                                   // Both fields are little-endian: 0x96, 0x02 gives 0x0296 and
                                   // 0x47, 0x53 gives 0x5347.
                                   EXPECT_EQ(p.manfid.manf, 0x0296);
                                   EXPECT_EQ(p.manfid.card, 0x5347);
                                 }},
                      parse_case{"ManfidShort", CISTPL_MANFID, {0x96, 0x02}, SDIO_CIS_BAD_TUPLE, nullptr},
                      parse_case{"Vers1",
                                 CISTPL_VERS_1,
                                 {1, 0, 'A', 0, 'B', 'c', 0, 0xff},
                                 SDIO_CIS_OK,
                                 [](const sdio_cisparse_t &p) {
                                   // After the two version bytes come "A" and "Bc", each ended by
                                   // a zero; 0xff closes the list. ofs[1] is where the second
                                   // string starts within str.
                                   ASSERT_EQ(p.version_1.ns, 2);
                                   EXPECT_STREQ(p.version_1.str + p.version_1.ofs[1], "Bc");
                                 }},
                      parse_case{
                          "Vers1Unterminated", CISTPL_VERS_1, {1, 0, 'A', 'B'}, SDIO_CIS_BAD_TUPLE, nullptr},
                      parse_case{"Device",
                                 CISTPL_DEVICE,
                                 {0x53, 0x0a, 0xff},
                                 SDIO_CIS_OK,
                                 [](const sdio_cisparse_t &p) {
                                   ASSERT_EQ(p.device.ndev, 1);
                                   // The high four bits of 0x53 are the type, 5, and its low three
                                   // bits, 3, select 150 ns. In 0x0a the low three bits, 2, select
                                   // units of 8192 bytes and the upper five, 1, mean two units:
                                   // 16384. The 0xff ends the list.
                                   EXPECT_EQ(p.device.dev[0].type, 5);
                                   EXPECT_EQ(p.device.dev[0].speed, 150u);
                                   EXPECT_EQ(p.device.dev[0].size, 16384u);
                                 }},
                      parse_case{"Config",
                                 CISTPL_CONFIG,
                                 {0x01, 0x03, 0x00, 0x02, 0x0f},
                                 SDIO_CIS_OK,
                                 [](const sdio_cisparse_t &p) {
                                   EXPECT_EQ(p.config.last_idx, 3);
                                   // The low two bits of the first byte, 1, announce a two-byte
                                   // address, so 0x00, 0x02 is read as 0x200. Its mask-size bits
                                   // are 0, which means one mask byte, 0x0f.
                                   EXPECT_EQ(p.config.base, 0x200u);
                                   EXPECT_EQ(p.config.rmask[0], 0x0fu);
                                 }},
                      // VCC nominal 3.0 V plus 30 hundredths from an extension byte.
                      parse_case{"CftableEntryPower",
                                 CISTPL_CFTABLE_ENTRY,
                                 {0x41, 0x01, 0x01, 0xb5, 0x1e},
                                 SDIO_CIS_OK,
                                 [](const sdio_cisparse_t &p) {
                                   EXPECT_EQ(p.cftable_entry.index, 1);
                                   EXPECT_EQ(p.cftable_entry.vcc.present, 1);
                                   // 0xb5 holds mantissa 3.0 and exponent 5, giving 300000 in
                                   // units of 10 microvolts; its top bit announces the extension
                                   // byte. 0x1e is 30 hundredths of a volt, another 30000.
                                   EXPECT_EQ(p.cftable_entry.vcc.param[CISTPL_POWER_VNOM], 330000u);
                                 }},
                      parse_case{"CftableEntryHighZ",
                                 CISTPL_CFTABLE_ENTRY,
                                 {0x41, 0x01, 0x01, 0xb5, 0x7d},
                                 SDIO_CIS_OK,
                                 [](const sdio_cisparse_t &p) {
                                   // Extension byte 0x7d adds no hundredths but sets a flag. The
                                   // next case differs only in that byte, 0x7c, which is refused.
                                   EXPECT_EQ(p.cftable_entry.vcc.flags, CISTPL_POWER_HIGHZ_OK);
                                 }},
                      parse_case{"CftableEntryBadExtension",
                                 CISTPL_CFTABLE_ENTRY,
                                 {0x41, 0x01, 0x01, 0xb5, 0x7c},
                                 SDIO_CIS_BAD_TUPLE,
                                 nullptr},
                      // The interface byte's flags, the first misc byte's flags 8..15, the
                      // rest of the body as subtuples.
                      parse_case{"CftableEntryInterfaceAndMisc",
                                 CISTPL_CFTABLE_ENTRY,
                                 {0xc1, 0xf5, 0x80, 0x85, 0x02, 0xaa, 0xbb},
                                 SDIO_CIS_OK,
                                 [](const sdio_cisparse_t &p) {
                                   EXPECT_EQ(p.cftable_entry.index, 1);
                                   EXPECT_EQ(p.cftable_entry.interface, 5);
                                   // The low byte 0x1f joins the default bit of 0xc1 with the four
                                   // flags in the high nibble of 0xf5. The misc byte 0x85 is
                                   // shifted up by eight, giving 0x8500.
                                   EXPECT_EQ(p.cftable_entry.flags, 0x851f);
                                   // The top bit of 0x85 says another misc byte follows, so 0x02
                                   // is skipped and only 0xaa and 0xbb remain.
                                   EXPECT_EQ(p.cftable_entry.subtuples, 2);
                                 }},
                      // The 32-bit format: Vcc, Vpp1 and an empty Vpp2, then one misc byte.
                      parse_case{"CftableEntryCbPowersAndMisc",
                                 CISTPL_CFTABLE_ENTRY_CB,
                                 {0x42, 0x83, 0x01, 0x35, 0x01, 0x2d, 0x00, 0x40},
                                 SDIO_CIS_OK,
                                 [](const sdio_cisparse_t &p) {
                                   const cistpl_cftable_entry_cb_t &e = p.cftable_entry_cb;
                                   EXPECT_EQ(e.index, 2);
                                   // Bit 0 comes from the default bit of 0x42, and 0x4000 is the
                                   // misc byte 0x40 shifted up by eight.
                                   EXPECT_EQ(e.flags, 0x4001u);
                                   EXPECT_EQ(e.vcc.param[CISTPL_POWER_VNOM], 300000u);
                                   // 0x2d holds mantissa 2.5 with the same exponent as the 0x35 of
                                   // Vcc, hence 250000 against 300000.
                                   EXPECT_EQ(e.vpp1.param[CISTPL_POWER_VNOM], 250000u);
                                   // A descriptor byte of 0 announces no parameters, so Vpp2 takes
                                   // up just that byte and the misc byte follows directly.
                                   EXPECT_EQ(e.vpp2.present, 0);
                                   EXPECT_EQ(e.subtuples, 0);
                                 }},
                      parse_case{"CftableEntryCbCutInItsPowers",
                                 CISTPL_CFTABLE_ENTRY_CB,
                                 {0x42, 0x83, 0x01, 0x35, 0x01},
                                 SDIO_CIS_BAD_TUPLE,
                                 nullptr},
                      parse_case{"Funce",
                                 CISTPL_FUNCE,
                                 {0x00, 0x00, 0x02, 0x32},
                                 SDIO_CIS_OK,
                                 [](const sdio_cisparse_t &p) {
                                   EXPECT_EQ(p.funce.type, 0);
                                   // The first body byte is the type, so data starts at the
                                   // second: 0x00, 0x02 is 512.
                                   EXPECT_EQ(p.funce.data[0] | p.funce.data[1] << 8, 512);
                                 }},
                      parse_case{"LinkTarget", CISTPL_LINKTARGET, {'C', 'I', 'S'}, SDIO_CIS_OK, nullptr},
                      parse_case{"Vendor", 0x80, {1, 2}, SDIO_CIS_UNSUPPORTED, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The link claims 20 bytes where the request has room for 10, so the tuple is refused although
// four bytes would be enough for a manufacturer ID.
TEST(CisParseLimits, BodyLongerThanTheRequestAllowsIsRefused)
{
  sdio_tuple_t req = {};
  req.code = CISTPL_MANFID;
  req.link = 20;
  req.max_body = 10;
  req.body_len = 10;
  sdio_cisparse_t out;
  EXPECT_EQ(sdio_cis_parse(&req, &out), SDIO_CIS_BAD_TUPLE);
}

class CisRead : public SdTest {};

TEST_F(CisRead, UnreadableChainsLeaveDefaultsAndTheSetUpCompletes)
{
  // Function 0: the chain ends at once. Function 1: the built-in chain.
  // Function 2: a tuple with link 0 before the one wanted.
  static const uint8_t end_only[] = {0xff};
  // A function ID tuple with two body bytes, then code 0x80 with link 0, then a function extension
  // that a search must not reach. Both chains are static so that the pointers in the card's
  // configuration stay valid until TearDown closes the card.
  static const uint8_t link0[] = {0x21, 2, 0x0c, 0x00, 0x80, 0x00, 0x22, 4, 0, 0, 1, 0, 0xff};
  boot(
      [&] {
        sdcard_config_t cfg = {};
        cfg.sdio_functions = 2;
        cfg.cis[0] = end_only;
        cfg.cis_len[0] = sizeof end_only;
        cfg.cis[2] = link0;
        cfg.cis_len[2] = sizeof link0;
        // Inserted before the host starts; setup then needs the host that start_host has
        // initialised.
        card(SDCARD_SDIO, 0, 1, cfg);
        start_host();
        ASSERT_EQ(setup(1), 0);
        sdmmc_card_t *c = card_rec(1);
        EXPECT_TRUE(c->initialised);
        EXPECT_EQ(c->sdio_prod.ns, 0) << "no product information";
        EXPECT_EQ(c->sdio_blksz[0], 0);
        // Function 1 is the only one with a readable size, so its 512 shows that a broken chain in
        // one function does not spoil another's.
        EXPECT_EQ(c->sdio_blksz[1], 512);
        EXPECT_EQ(c->sdio_blksz[2], 0) << "function 0's size";

        sdvex_host_t *h = sdmmc_get_host(0);
        // With 0xff as the very first code there is nothing to match, so even the request for any
        // tuple reports the end.
        for (uint8_t code : {uint8_t(CISTPL_ANY), uint8_t(CISTPL_VERS_1), uint8_t(CISTPL_FUNCE)}) {
          sdio_tuple_t req = {};
          req.desired = code;
          req.max_body = SDIO_CIS_MAX_BODY;
          EXPECT_EQ(sdio_cis_get_tuple(h, c, 0, &req), SDIO_CIS_END);
        }
        sdio_tuple_t req = {};
        req.desired = CISTPL_FUNCE;
        req.max_body = SDIO_CIS_MAX_BODY;
        // The search stops at the tuple with link 0, a different result from the end code that
        // function 0 gives.
        EXPECT_EQ(sdio_cis_get_tuple(h, c, 2, &req), SDIO_CIS_NO_MORE);
        // Cleared so that this walk begins at the first tuple and inherits nothing from the failed
        // search.
        req = {};
        req.desired = CISTPL_ANY;
        req.max_body = SDIO_CIS_MAX_BODY;
        ASSERT_EQ(sdio_cis_get_tuple(h, c, 2, &req), SDIO_CIS_OK);
        EXPECT_EQ(req.code, CISTPL_FUNCID);
        EXPECT_EQ(req.offset, 0u);
        // Reads the body of the tuple just found, using the request as sdio_cis_get_tuple left it.
        ASSERT_EQ(sdio_cis_get_data(h, c, 2, &req), SDIO_CIS_OK);
        EXPECT_EQ(req.body_len, 2);
        EXPECT_EQ(req.body[0], 0x0c);
      },
      "sdio=enable");
}

}  // namespace
}  // namespace sdtest
