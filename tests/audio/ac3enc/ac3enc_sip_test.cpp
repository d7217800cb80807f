// AC-3 encoder test mode: stage commands, the status read against the
// information record, reads through the reuse map, write and read back,
// and every request that reaches outside a variable or a buffer refused
// without touching anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ac3enc_fixture.h"
#include "audio/ac3enc/ac3enc_internal.h"

namespace {

using ac3enctest::crc_words;
using ac3enctest::workmem;

// One test-mode request before it is packed: send() carries the words of packet() to the encoder.
// The members stand in the order of the packet's header, and the case table fills them by
// position, so moving one silently changes those cases. The defaults describe 16-bit items with
// zero indexes, dimensions of 1 and no payload.
struct sip_req_t {
  uint16_t cmd;
  uint16_t dsize = 0, width = 16, i0 = 0, i1 = 0, i2 = 0, d0 = 1, d1 = 1, d2 = 1, type = 0, count = 0;
  std::vector<uint16_t> payload;
};

// Thirteen header words, the payload and a CRC, so a packet without payload has 14 words. In the
// tests that set dsize, it counts the nine words from width to count plus any payload: 9 + 12 = 21
// for the configuration write.
std::vector<uint16_t> packet(const sip_req_t &r)
{
  std::vector<uint16_t> p = {0,    r.cmd, 0,    r.dsize, r.width, r.i0,   r.i1,
                             r.i2, r.d0,  r.d1, r.d2,    r.type,  r.count};
  p.insert(p.end(), r.payload.begin(), r.payload.end());
  // The length counts the CRC word still to come and must be set before the CRC is computed,
  // because the CRC covers it.
  p[0] = uint16_t(p.size() + 1);
  p.push_back(crc_words(p.data(), p.size()));
  return p;
}

struct Sip : ac3enctest::Request {
  // The eight words past the limit are a guard zone: send() checks that they keep their fill
  // value.
  uint16_t reply[AC3ENC_SIP_MAX_WORDS + 8];
  void SetUp() override
  {
    Request::SetUp();
    // Positions 0 and 2 become left and right in mode 2. Both tones are steady through the 1536
    // samples, which lets later blocks reuse exponents; the reuse map test depends on that.
    for (int i = 0; i < 1536; i++) {
      buf[0][size_t(i)] = int32_t(lrint(0.7 * sin(i * 0.05) * 2147483647.0));
      buf[2][size_t(i)] = int32_t(lrint(0.3 * sin(i * 0.21) * 2147483647.0));
    }
  }
  // Encodes an ordinary frame. The same command handles a test packet when test_packet is set, so
  // the pointer is cleared here first.
  ac3enc_reply_t frame(uint16_t config, int frmsizecod)
  {
    req.test_packet = nullptr;
    req.config = config;
    req.rate = uint16_t(frmsizecod << 8);
    return ac3enc_encode({AC3ENC_CMD_ENCODE, 0, &req});
  }
  // Sends a packet; returns the reply words (checked for length and CRC).
  std::vector<uint16_t> send(const std::vector<uint16_t> &p)
  {
    // Refilling before each call keeps words of an earlier reply from passing for a new one.
    for (uint16_t &w : reply)
      w = 0xDEAD;
    req.test_packet = p.data();
    req.test_reply = reply;
    ac3enc_reply_t r = ac3enc_encode({AC3ENC_CMD_ENCODE, 0, &req});
    req.test_packet = nullptr;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.version, 0x0201);
    for (int i = AC3ENC_SIP_MAX_WORDS; i < AC3ENC_SIP_MAX_WORDS + 8; i++)
      EXPECT_EQ(reply[i], 0xDEAD) << "written beyond the reply buffer";
    int len = reply[0];
    EXPECT_GE(len, 5);
    EXPECT_LE(len, AC3ENC_SIP_MAX_WORDS);
    // The expectations above do not stop the function, so a bad length has to leave here, before
    // it is used to index the CRC word.
    if (len < 5 || len > AC3ENC_SIP_MAX_WORDS)
      return {};
    EXPECT_EQ(crc_words(reply, size_t(len - 1)), reply[len - 1]);
    return std::vector<uint16_t>(reply, reply + len);
  }
};

TEST_F(Sip, StageCommandRepliesFiveWords)
{
  ASSERT_EQ(frame(2, 20).status, AC3ENC_OK);
  // The stage number sits above the low seven bits of the command. A stage packet needs just
  // length, command, two zero words and the CRC. The expected reply is the same five words, since
  // the command is echoed and a zero status means success.
  std::vector<uint16_t> p = {5, 14 << 7, 0, 0, 0};
  p[4] = crc_words(p.data(), 4);
  std::vector<uint16_t> r = send(p);
  std::vector<uint16_t> want = {5, 14 << 7, 0, 0, 0};
  want[4] = crc_words(want.data(), 4);
  EXPECT_EQ(r, want);
}

TEST_F(Sip, StatusReadEqualsTheFramesInformationRecord)
{
  ac3enc_reply_t f = frame(uint16_t(0 | 0xC00), 24);  // dual mono 256 kbit/s, both profiles on
  ASSERT_EQ(f.status, AC3ENC_OK);
  // Copied, because the status request below goes through the encoder again before the comparison.
  ac3enc_info_t info = *f.info;
  sip_req_t q{0xC07F};
  q.dsize = 9;
  q.d2 = 21;
  q.count = 21;
  std::vector<uint16_t> r = send(packet(q));
  // 13 header words, 21 items and the CRC make 35. The reply's word 3 is 30: nine description
  // words plus 21 items.
  ASSERT_EQ(r.size(), 35u);
  EXPECT_EQ(r[2], AC3ENC_SIP_OK);
  EXPECT_EQ(r[3], 30);
  const uint16_t *d = &r[13];
  EXPECT_EQ(d[0], 8);
  EXPECT_EQ(d[1], info.frame_words);
  EXPECT_EQ(d[1], 512);
  EXPECT_EQ(d[3], info.bwcode);
  EXPECT_EQ(d[5], info.level);
  EXPECT_EQ(d[6], info.lowest_gain);
  EXPECT_EQ(d[7], info.compr);
  EXPECT_EQ(d[8], 0x0201);
  EXPECT_EQ(d[9], 0);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(d[10 + i], info.peaks[i]) << "position " << i;
  EXPECT_NE(d[10], 0);
  EXPECT_EQ(d[16], 0);   // acmod
  EXPECT_EQ(d[17], 0);   // fscod
  EXPECT_EQ(d[18], 24);  // frmsizecod
  EXPECT_EQ(d[20], 3);   // both profiles
  // A status read of another layout is refused.
  q.count = 20;
  EXPECT_EQ(send(packet(q))[2], AC3ENC_SIP_REFUSED);
}

TEST_F(Sip, ReuseMapReadsTheSlotOfABlocksSetAndWritesReadBack)
{
  ASSERT_EQ(frame(2, 20).status, AC3ENC_OK);
  const ac3enc_state_t &s = ac3enc_st;
  // Without reuse in block 3 the read could not show that the map is followed, as the block would
  // have a set of its own.
  ASSERT_EQ(s.bc[3][1].chexpstr, 0);  // steady tones: block 3 reuses
  // This is variable 15 with bit 0x800 added, which asks for the read to go through the reuse map.
  sip_req_t q{0xC80F};
  q.i0 = 3;
  q.i1 = 1;
  q.i2 = 0;
  q.d2 = AC3ENC_NBINS;
  q.count = 120;
  std::vector<uint16_t> r = send(packet(q));
  ASSERT_EQ(r.size(), 14u + 120);
  EXPECT_EQ(r[12], 120);
  const int16_t *slot = ac3enc_slot(s.bc[3][1].reuse_map);
  for (int k = 0; k < 120; k++)
    ASSERT_EQ(r[13 + size_t(k)], uint16_t(slot[k])) << "bin " << k;
  // Coefficients: 32-bit items written with 24 bits and read back.
  sip_req_t w{0x8000 | 40};
  w.type = 1;
  w.width = 24;
  w.i0 = 2;
  w.i1 = 1;
  w.i2 = 10;
  w.d1 = 2;
  w.count = 2;
  // Two 24-bit items are packed without gaps into three words: 0x123456 and 0xABCDEF. They are
  // stored left-justified in 32 bits, hence the shift by 8 in the expected values.
  w.payload = {0x1234, 0x56AB, 0xCDEF};
  EXPECT_EQ(send(packet(w))[2], AC3ENC_SIP_OK);
  // Block 2, channel 1, bin 10 is index (2 x 2 + 1) x 256 + 10 = 1290. The second item follows at
  // 1291.
  EXPECT_EQ(s.coefs[(2 * 2 + 1) * 256 + 10], int32_t(0x123456) << 8);
  EXPECT_EQ(s.coefs[(2 * 2 + 1) * 256 + 11], int32_t(0xABCDEF00));
  sip_req_t rd = w;
  rd.cmd = 0xC000 | 40;
  rd.payload.clear();
  r = send(packet(rd));
  ASSERT_EQ(r.size(), 14u + 3);
  EXPECT_EQ(r[13], 0x1234);
  EXPECT_EQ(r[14], 0x56AB);
  EXPECT_EQ(r[15], 0xCDEF);
}

TEST_F(Sip, RequestsOutsideAVariableOrABufferAreRefused)
{
  ASSERT_EQ(frame(2, 20).status, AC3ENC_OK);
  ac3enc_state_t &s = ac3enc_st;
  // The top two command bits choose the kind: 00 a stage, 10 a write, 11 a read, and 01 is
  // refused. Several cases sit just past a limit: block 6 of 0 to 5, or output items 380 to 387 in
  // a frame of 384 words. The 250-item read would need 13 + 250 + 1 = 264 reply words. The
  // strategy payload holds a left and right pair per block, so its seven ones start four left sets
  // and three right ones.
  struct Case {
    const char *what;
    sip_req_t q;
    uint16_t status;
  } cases[] = {
      {"block beyond the coefficients", {0xC000 | 40, 0, 16, 6, 0, 0, 1, 2, 256, 0, 1}, AC3ENC_SIP_RANGE},
      {"count beyond the peaks", {0xC000 | 25, 0, 16, 5, 1, 0, 1, 2, 1, 1, 2}, AC3ENC_SIP_RANGE},
      {"index arithmetic that wraps",
       {0xC000 | 15, 0, 16, 65535, 65535, 65535, 1, 65535, 65535, 0, 1},
       AC3ENC_SIP_RANGE},
      {"reply beyond the reply buffer", {0xC000 | 41, 0, 16, 0, 0, 0, 1, 1, 1, 0, 250}, AC3ENC_SIP_RANGE},
      {"unknown variable", {0xC000 | 60, 0, 16, 0, 0, 0, 1, 1, 1, 0, 1}, AC3ENC_SIP_UNKNOWN},
      {"reuse map beyond the blocks", {0xC80F, 0, 16, 6, 0, 0, 1, 1, 253, 0, 1}, AC3ENC_SIP_RANGE},
      {"output buffer but not as left-justified items",
       {0xC000 | 32, 0, 16, 0, 0, 0, 1, 1, 1, 0, 1},
       AC3ENC_SIP_REFUSED},
      {"output beyond the frame", {0xC000 | 32, 0, 16, 0, 0, 380, 1, 1, 1, 2, 8}, AC3ENC_SIP_RANGE},
      {"data type 3", {0xC000 | 3, 0, 16, 0, 0, 0, 1, 1, 1, 3, 1}, AC3ENC_SIP_REFUSED},
      {"17-bit items", {0xC000 | 3, 0, 17, 0, 0, 0, 1, 1, 1, 0, 1}, AC3ENC_SIP_REFUSED},
      {"endmant beyond the bins", {0x8000 | 14, 0, 16, 0, 0, 0, 1, 1, 1, 0, 1, {300}}, AC3ENC_SIP_RANGE},
      {"fscod 3", {0x8000 | 20, 0, 16, 0, 0, 0, 1, 1, 1, 0, 1, {3}}, AC3ENC_SIP_RANGE},
      {"payload beyond the packet", {0x8000 | 40, 0, 16, 0, 0, 0, 1, 1, 1, 0, 8, {1, 2}}, AC3ENC_SIP_RANGE},
      {"input of a block that is not there",
       {0x8000 | 30, 0, 32, 6, 0, 0, 1, 1, 1, 1, 1, {1, 2}},
       AC3ENC_SIP_RANGE},
      {"seven new exponent sets",
       {0x8000 | 7, 0, 16, 0, 0, 0, 1, 1, 1, 0, 12, {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
       AC3ENC_SIP_RANGE},
      {"test block 6", {0x8000 | 2, 0, 16, 0, 0, 0, 1, 1, 1, 0, 1, {6}}, AC3ENC_SIP_RANGE},
      {"stage 26", {26 << 7}, AC3ENC_SIP_REFUSED},
      {"command bits 01", {0x4000}, AC3ENC_SIP_REFUSED},
  };
  std::vector<uint8_t> before(workmem, workmem + sizeof(workmem));
  std::vector<uint16_t> frame_before(out, out + 384);
  // These are the fields that the refused writes aim at, saved on their own so that a value stored
  // before its range check would show.
  int16_t chexpstr[6][2], endmant = s.bc[0][0].endmant, fscod = s.fscod, test_blk = s.test_blk;
  for (int b = 0; b < 6; b++)
    for (int c = 0; c < 2; c++)
      chexpstr[b][c] = s.bc[b][c].chexpstr;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> r = send(packet(c.q));
    // A refusal carries no data: length, echoed command, status, one more word and the CRC.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1], c.q.cmd);
    EXPECT_EQ(r[2], c.status);
  }
  EXPECT_TRUE(before == std::vector<uint8_t>(workmem, workmem + sizeof(workmem)));
  EXPECT_TRUE(frame_before == std::vector<uint16_t>(out, out + 384));
  EXPECT_EQ(s.bc[0][0].endmant, endmant);
  EXPECT_EQ(s.fscod, fscod);
  EXPECT_EQ(s.test_blk, test_blk);
  for (int b = 0; b < 6; b++)
    for (int c = 0; c < 2; c++)
      EXPECT_EQ(s.bc[b][c].chexpstr, chexpstr[b][c]);
  // Packet-level faults: a bad CRC, and 256 words or more.
  std::vector<uint16_t> p = packet({0xC000 | 3, 0, 16, 0, 0, 0, 1, 1, 1, 0, 1});
  p.back() ^= 1;
  EXPECT_EQ(send(p)[2], AC3ENC_SIP_REFUSED);
  // The vector is longer than its stated length of 256, so the encoder may read that many words
  // without leaving it. No CRC is filled in, and the expected status is the one for length.
  std::vector<uint16_t> longp(300, 0);
  longp[0] = 256;
  longp[1] = 0xC003;
  EXPECT_EQ(send(longp)[2], AC3ENC_SIP_TOO_LONG);
}

TEST_F(Sip, ConfigurationWriteAndWholeFrameStage)
{
  // Configure 48 kHz stereo at 192 kbit/s through the packet, then run the
  // whole frame as stage 24 from cleared states (stage 0): the same frame
  // as a plain call.
  std::vector<uint16_t> init = {5, 0, 0, 0, 0};
  init[4] = crc_words(init.data(), 4);
  EXPECT_EQ(send(init)[2], AC3ENC_SIP_OK);
  // The same variable number as the status read, 0x7F, with the write bits. Payload word i lands
  // in packet word 13 + i, which gives words 17 and 20 below.
  sip_req_t q{0x807F};
  q.dsize = 21;
  q.d2 = 12;
  q.count = 12;
  q.payload.assign(12, 0);
  q.payload[4] = 2;        // packet word 17: config
  q.payload[7] = 20 << 8;  // packet word 20: rate
  EXPECT_EQ(send(packet(q))[2], AC3ENC_SIP_OK);
  EXPECT_EQ(ac3enc_st.frame_words, 384);
  std::vector<uint16_t> st = {5, 24 << 7, 0, 0, 0};
  st[4] = crc_words(st.data(), 4);
  EXPECT_EQ(send(st)[2], AC3ENC_SIP_OK);
  std::vector<uint16_t> via_test(out, out + 384);
  // The plain call must start from the same cleared history as the staged one, or the earlier
  // frame would influence its output.
  ac3enc_version_query();
  ASSERT_EQ(frame(2, 20).status, AC3ENC_OK);
  EXPECT_TRUE(via_test == std::vector<uint16_t>(out, out + 384));
}

}  // namespace

namespace {

TEST_F(Sip, WrittenStrategiesDriveTheReuseMapAndTheMerge)
{
  ASSERT_EQ(frame(2, 20).status, AC3ENC_OK);
  const ac3enc_state_t &s = ac3enc_st;
  auto stage = [&](int n) {
    std::vector<uint16_t> p = {5, uint16_t(n << 7), 0, 0, 0};
    p[4] = crc_words(p.data(), 4);
    EXPECT_EQ(send(p)[2], AC3ENC_SIP_OK) << "stage " << n;
  };
  stage(14);  // exponents of every block again
  // Copies taken before stage 16 merges the sets, since the merge is then compared with what each
  // block had.
  std::vector<int16_t> e[6];
  for (int b = 0; b < 6; b++)
    e[b].assign(ac3enc_exps_of(b, 0), ac3enc_exps_of(b, 0) + s.bc[b][0].endmant);
  // Left: new sets in blocks 0 (D25) and 3 (D15); right: one set in block 0.
  sip_req_t w{0x8000 | 7};
  w.count = 12;
  // Pairs of left and right for blocks 0 to 5: block 0 starts a set in both channels, block 3 just
  // in the left.
  w.payload = {2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(send(packet(w))[2], AC3ENC_SIP_OK);
  // Slots are numbered in order of appearance, block by block and left before right: left of block
  // 0 is 0, right of block 0 is 1, left of block 3 is 2. A block without a new set keeps its
  // channel's last slot.
  const int16_t map[6][2] = {{0, 1}, {0, 1}, {0, 1}, {2, 1}, {2, 1}, {2, 1}};
  for (int b = 0; b < 6; b++)
    for (int c = 0; c < 2; c++)
      EXPECT_EQ(s.bc[b][c].reuse_map, map[b][c]) << "block " << b << " channel " << c;
  stage(16);
  // D15 has one difference for each bin after the first, D25 one for each pair of them, rounded
  // up. With endmant 76, that is 75 and 38.
  EXPECT_EQ(s.bc[3][0].ndiffs, s.bc[3][0].endmant - 1);
  EXPECT_EQ(s.bc[0][0].ndiffs, s.bc[0][0].endmant / 2);
  // The set of blocks 3 to 5 sits in slot 2, never above any of them.
  const int16_t *slot = ac3enc_slot(2);
  for (int k = 0; k < s.bc[3][0].endmant; k++)
    for (int b = 3; b < 6; b++)
      ASSERT_LE(slot[k], e[b][size_t(k)]) << "bin " << k << " block " << b;
}

}  // namespace

namespace {

// Random packets with valid CRCs (commands, indexes, dimensions, widths,
// payloads and stages mixed): every one gets a reply within the buffer, and
// in the sanitizer build nothing is touched outside the encoder's own
// memory.
TEST_F(Sip, RandomPacketsStayInsideTheEncoder)
{
  ASSERT_EQ(frame(2, 20).status, AC3ENC_OK);
  // The fixed seed makes every run send the same packets. The encoder is not reset between them,
  // so each one meets the state left by the writes and stages before it.
  uint32_t seed = 2024;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat after short periods, so the lowest eight are
    // dropped. n must not be zero.
    return (seed >> 8) % n;
  };
  // Values at and around the limits of blocks, bins and 16-bit words. Three picks in four come
  // from here, because uniform 16-bit indexes would nearly always be out of range.
  const uint16_t small[] = {0, 1, 2, 5, 6, 12, 21, 250, 253, 255, 256, 511, 65535};
  auto pick = [&]() { return rnd(4) == 0 ? uint16_t(rnd(65536)) : small[rnd(sizeof(small) / 2)]; };
  int status_count[5] = {};
  for (int n = 0; n < 3000; n++) {
    sip_req_t q{0};
    int kind = int(rnd(4));
    // A quarter of the packets are stages 0 to 26, a quarter writes and half reads. One access in
    // eight takes any 14 low bits; the others name a variable below 50.
    q.cmd = kind == 0 ? uint16_t(rnd(27) << 7)
                      : uint16_t((kind == 1 ? 0x8000 : 0xC000) | (rnd(8) == 0 ? rnd(0x4000) : rnd(50)));
    q.width = uint16_t(rnd(3) == 0 ? rnd(60) : 16);
    q.i0 = pick();
    q.i1 = pick();
    q.i2 = pick();
    q.d0 = pick();
    q.d1 = pick();
    q.d2 = pick();
    q.type = uint16_t(rnd(4));
    q.count = uint16_t(rnd(3) == 0 ? pick() : rnd(8));
    q.payload.resize(rnd(40));
    // A third of the words are below 25, so that some writes pass the value checks and change the
    // state.
    for (uint16_t &w : q.payload)
      w = uint16_t(rnd(3) == 0 ? rnd(25) : rnd(65536));
    std::vector<uint16_t> r = send(packet(q));
    ASSERT_GE(r.size(), 5u) << "packet " << n;
    ASSERT_EQ(r[1], q.cmd);
    // Has to stop the test here, as the status indexes a five-entry array next.
    ASSERT_LE(r[2], 4);
    status_count[r[2]]++;
  }
  // Enough of them got through to run stages and reach the variables.
  EXPECT_GT(status_count[AC3ENC_SIP_OK], 500);
  // A lower bound on range refusals shows that the index checks were really exercised, not just
  // the early refusals.
  EXPECT_GT(status_count[AC3ENC_SIP_RANGE], 300);
  printf("replies by status: %d %d %d %d %d\n", status_count[0], status_count[1], status_count[2],
         status_count[3], status_count[4]);
}

}  // namespace
