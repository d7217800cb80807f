// Recorder transit: for each target state and flag word, the exact commands
// that the recorder and player managers receive, in order.
#include <string.h>

#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw.h"
#include "mw/mw_stream.h"
#include "mw/mw_transit.h"
#include "mw/plyr/plyr.h"
#include "mw/rec/rec.h"
#include "mw_fixture.h"

namespace {

// One command as a fake manager received it. Equality covers the command and both parameters, so a
// right command sent to the wrong instance is a mismatch.
struct sent {
  uint32_t cmd;
  int32_t p1, p2;
  bool operator==(const sent &o) const { return cmd == o.cmd && p1 == o.p1 && p2 == o.p2; }
};

// Shared by the recorder and player fakes, so the order of commands between the two managers is
// checked too, not just the order within each.
std::vector<sent> log;
bool rec_busy;
uint32_t busy_players;  // bit i: player 200 + i is not idle
uint32_t dead_players;  // bit i: player 200 + i does not answer (-1)
int stream_resets;

// Records every call, state queries included, before answering. A busy recorder answers 0x105 and
// an idle one 0x100.
int rec_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  log.push_back({cmd, p1, p2});
  if (cmd == MW_REC_GET_STATE)
    return rec_busy ? 0x105 : 0x100;
  return int(cmd & 0xff);  // a result that tells the commands apart
}

// Adds 1000 to the low byte of the command, which keeps player results apart from recorder results
// of at most 0xff. Playing a photo, for example, gives 1003.
int plyr_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  log.push_back({cmd, p1, p2});
  // Tested before the busy bit, so a player marked as both gives -1. The command is compared first
  // because the shift is meaningful only for instances 200 and up.
  if (cmd == MW_PLYR_GET_PIPE_STATE && (dead_players >> (p1 - 200) & 1))
    return -1;
  if (cmd == MW_PLYR_GET_PIPE_STATE)
    return busy_players >> (p1 - 200) & 1 ? 3 : 0;
  return int(cmd & 0xff) + 1000;
}

// Counts only the wait for closed files, which serves as the sign that a stream reset took place.
int stream_func(uint32_t cmd, uint32_t)
{
  if (cmd == MW_STREAM_WAIT_CLOSED)
    stream_resets++;
  return 0;
}

const mw_rec_mgr_ops_t fake_rec = {nullptr, {}, rec_func};
const mw_plyr_mgr_ops_t fake_plyr = {.func = plyr_func};

// Instances: recorders A/V 100, photo 101, sound 102, PC camera 103,
// playback capture 104; players video 200, photo 201, sound 202, thumbnail 203.
constexpr int32_t AV = 100, PHOTO = 101, SOUND = 102, PCCAM = 103, PBCAP = 104;
constexpr int32_t VIDEO_P = 200, PHOTO_P = 201, SOUND_P = 202, THUMB_P = 203;
constexpr int32_t STOP = int32_t(0x80000000u);

// Installs the fakes and fixed instance numbers directly in the middleware's globals. It must run
// before the first transit, which finds managers and instances there.
void set_up()
{
  mw_ctx.rec_mgr = &fake_rec;
  mw_ctx.player = &fake_plyr;
  mw_impl_ids_t &ids = mw_impl_ids;
  for (int i = 0; i < 5; i++)
    ids.rec_inst[i] = 0;
  ids.rec_inst[0] = AV;
  ids.rec_inst[1] = PHOTO;
  ids.rec_inst[2] = SOUND;
  ids.rec_inst[3] = PCCAM;
  ids.rec_inst[4] = PBCAP;
  ids.plyr_video = VIDEO_P;
  ids.plyr_photo = PHOTO_P;
  ids.plyr_sound = SOUND_P;
  ids.plyr_thumb = THUMB_P;
}

// What the recording states ask first, in the order video, photo, sound, thumbnail. The play
// states ask the thumbnail player first and therefore spell out their own lists.
std::vector<sent> queries_idle()
{
  return {{MW_PLYR_GET_PIPE_STATE, VIDEO_P, 0},
          {MW_PLYR_GET_PIPE_STATE, PHOTO_P, 0},
          {MW_PLYR_GET_PIPE_STATE, SOUND_P, 0},
          {MW_PLYR_GET_PIPE_STATE, THUMB_P, 0}};
}

// Lets a row append its own commands to the common queries. The left operand is a copy, so
// extending it changes no other list.
std::vector<sent> operator+(std::vector<sent> a, const std::vector<sent> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct transit_case {
  const char *what;
  int32_t current;
  // Matters to the play states, which query the recorder and idle it only if it is busy. The rows
  // that change recorder for a recording state idle the old one without asking.
  bool rec_busy;
  uint32_t busy_players;
  // Bits 28 to 30 of the flags choose the instance. When recording, 3 is A/V, 5 photo and 7 sound;
  // in state 7, 1 is the movie player and 2 the photo player. Bit 31 is separate: 0x30000000 with
  // bit 31 set still selects A/V and adds the wait bit to the command. Bits 21 and 22 give audio
  // modes 1 and 2, and bits 23, 25 and 24, in falling priority, decide the record mode.
  uint32_t state, flags;
  std::vector<sent> expect;
  // Instance left in mw_cur_rec. Playing a movie moves it from 100 to 104, while playing a photo
  // leaves it at 100.
  int32_t current_after;
  // The answer of the final transit command, such as 0x03 for record. It is 0 when no such command
  // is sent, even if the player queries returned -1.
  int result;
  // One for each player that is told to go idle: the first row stops three players and expects 3,
  // and the thumbnail row stops one and expects 1.
  int resets;
  // Last and with a default, so that rows in which all players answer can leave it out.
  uint32_t dead_players = 0;
};

}  // namespace

TEST(MwTransit, EachStateAndFlagWordSendsItsCommandSequence)
{
  const transit_case cases[] = {
      {"play with the photo player: the others stop, the recorder stays",
       AV,
       false,
       0xf,
       7,
       0x20000000,
       {{MW_REC_GET_STATE, AV, 0},
        {MW_PLYR_GET_PIPE_STATE, THUMB_P, 0},
        {MW_PLYR_TRANSIT_IDLE, THUMB_P, STOP},
        {MW_PLYR_GET_PIPE_STATE, VIDEO_P, 0},
        {MW_PLYR_TRANSIT_IDLE, VIDEO_P, STOP},
        {MW_PLYR_GET_PIPE_STATE, SOUND_P, 0},
        {MW_PLYR_TRANSIT_IDLE, SOUND_P, STOP},
        {MW_PLYR_TRANSIT_PLAY_PHOTO, PHOTO_P, STOP}},
       AV,
       1003,
       3},
      {"play with no player named starts none",
       AV,
       true,
       0,
       7,
       0,
       {{MW_REC_GET_STATE, AV, 0},
        {MW_REC_TRANSIT_IDLE_WAIT, AV, 0},
        {MW_PLYR_GET_PIPE_STATE, THUMB_P, 0},
        {MW_PLYR_GET_PIPE_STATE, VIDEO_P, 0},
        {MW_PLYR_GET_PIPE_STATE, PHOTO_P, 0},
        {MW_PLYR_GET_PIPE_STATE, SOUND_P, 0}},
       AV,
       0,
       0},
      {"play of a movie makes the playback capture recorder current",
       AV,
       false,
       0,
       7,
       0x10000000,
       {{MW_REC_GET_STATE, AV, 0},
        {MW_PLYR_GET_PIPE_STATE, THUMB_P, 0},
        {MW_PLYR_GET_PIPE_STATE, PHOTO_P, 0},
        {MW_PLYR_GET_PIPE_STATE, SOUND_P, 0},
        {MW_PLYR_TRANSIT_PLAY_VIDEO, VIDEO_P, STOP}},
       PBCAP,
       1002,
       0},
      {"thumbnail play idles a busy recorder and passes the flags",
       PHOTO,
       true,
       0x2,
       8,
       0x00000123,
       {{MW_REC_GET_STATE, PHOTO, 0},
        {MW_REC_TRANSIT_IDLE_WAIT, PHOTO, 0},
        {MW_PLYR_GET_PIPE_STATE, VIDEO_P, 0},
        {MW_PLYR_GET_PIPE_STATE, PHOTO_P, 0},
        {MW_PLYR_TRANSIT_IDLE, PHOTO_P, STOP},
        {MW_PLYR_GET_PIPE_STATE, SOUND_P, 0},
        {MW_PLYR_TRANSIT_MULTI, THUMB_P, 0x123}},
       PHOTO,
       1001,
       1},
      {"state 9 with the sound recorder keeps the players running",
       AV,
       false,
       0xf,
       9,
       0x70000000,
       {{MW_REC_TRANSIT_IDLE_WAIT, AV, 0},
        {MW_REC_SET_RECORD_MODE, SOUND, 1},
        {MW_REC_SET_STILL_SUBMODE, SOUND, 0},
        {MW_REC_TRANSIT_STATE9, SOUND, 0}},
       SOUND,
       0x07,
       0},
      {"record with the A/V recorder from another one", PHOTO, false, 0, 5, 0x30000000,
       queries_idle() + std::vector<sent>{{MW_REC_TRANSIT_IDLE_WAIT, PHOTO, 0},
                                          {MW_REC_SET_AUDIO_MODE, AV, 0},
                                          {MW_REC_SET_RECORD_MODE, AV, 1},
                                          {MW_REC_SET_STILL_SUBMODE, AV, 0},
                                          {MW_REC_TRANSIT_RECORD, AV, 0}},
       AV, 0x03, 0},
      {"preview on a newly selected recorder sets it up and sends no record mode", AV, false, 0, 1,
       0x50000000,
       queries_idle() + std::vector<sent>{{MW_REC_TRANSIT_IDLE_WAIT, AV, 0},
                                          {MW_REC_SETUP_PREVIEW, PHOTO, 0},
                                          {MW_REC_TRANSIT_PREVIEW, PHOTO, 0}},
       PHOTO, 0x02, 0},
      {"flag bits add to the command; audio mode 2 wins; code 0xa1 sends no photo-in-movie mode", AV, false,
       0, 5, 0x30000000u | 1u << 31 | 1u << 16 | 1u << 21 | 1u << 22 | 0xa1,
       queries_idle() + std::vector<sent>{{MW_REC_SET_AUDIO_MODE, AV, 2},
                                          {MW_REC_SET_RECORD_MODE, AV, 0xa1},
                                          {MW_REC_TRANSIT_RECORD | MW_REC_TRANSIT_WAIT | 0x20000u, AV, 0}},
       AV, 0x03, 0},
      {"state 14: bit 23 wins over 24 and 25; bit 3 adds 9", AV, false, 0, 14,
       0x30000000u | 1u << 17 | 1u << 19 | 1u << 20 | 1u << 21 | 1u << 23 | 1u << 24 | 1u << 25 | 0x28,
       queries_idle() + std::vector<sent>{{MW_REC_SET_AUDIO_MODE, AV, 1},
                                          {MW_REC_SET_RECORD_MODE, AV, 0x10009},
                                          {MW_REC_SET_STILL_SUBMODE, AV, 0},
                                          {MW_REC_TRANSIT_PRERECORD | 0x1c0000u, AV, 0}},
       AV, 0x08, 0},
      {"bit 25 wins over 24; code 0xa0 gives photo-in-movie 2", AV, false, 0, 4,
       0x30000000u | 1u << 24 | 1u << 25 | 0xa0,
       queries_idle() + std::vector<sent>{{MW_REC_SET_RECORD_MODE, AV, 0},
                                          {MW_REC_SET_STILL_SUBMODE, AV, 2},
                                          {MW_REC_TRANSIT_CAPTURE, AV, 0}},
       AV, 0x05, 0},
      {"bit 24 alone: mode 0x20000; any nibble but the four takes instance 0", AV, false, 0, 6,
       1u << 24 | 0x21,
       queries_idle() + std::vector<sent>{{MW_REC_TRANSIT_IDLE_WAIT, AV, 0},
                                          {MW_REC_SET_RECORD_MODE, 0, 0x20000},
                                          {MW_REC_SET_STILL_SUBMODE, 0, 1},
                                          {MW_REC_TRANSIT_STREAM, 0, 0}},
       0, 0x06, 0},
      {"a state without a command ends the transit", AV, false, 0, 3, 0x30000000, queries_idle(), AV, 0, 0},
      // A reset would wait for every asynchronous file, a recording's too.
      {"players that do not answer are neither stopped nor followed by a stream reset", AV, false, 0, 3,
       0x30000000, queries_idle(), AV, 0, 0, 0xf},
  };
  int code = mwtest::run([&] {
    set_up();
    // Static because the registration is handed its address. Zeroing the structure first leaves
    // func as the only entry set.
    static const mw_stream_ops_t fake_stream = [] {
      mw_stream_ops_t o;
      memset(&o, 0, sizeof(o));
      o.func = stream_func;
      return o;
    }();
    int32_t sid = -1;
    ASSERT_EQ(mw_stream_cmd_register(&fake_stream, &sid), 0);
    // Only the file stream leads to the fake; the other stream numbers become -1. That way a reset
    // adds exactly one to the count.
    mw_impl_ids.stream_file = sid;
    mw_impl_ids.stream_mem = mw_impl_ids.stream_aio = mw_impl_ids.stream_pccam = mw_impl_ids.stream_bio =
        mw_impl_ids.stream_mjpeg = -1;
    for (const transit_case &c : cases) {
      SCOPED_TRACE(c.what);
      // The log and the fakes' answers are shared by all rows, so they are set afresh before each
      // transit.
      log.clear();
      mw_cur_rec = c.current;
      rec_busy = c.rec_busy;
      busy_players = c.busy_players;
      dead_players = c.dead_players;
      stream_resets = 0;
      int rc = mw_rec_transit(c.state, c.flags);
      // Guards the loop below, which indexes both lists by the length of the log. A failure here
      // leaves the lambda, so the remaining rows do not run.
      ASSERT_EQ(log.size(), c.expect.size());
      for (size_t i = 0; i < log.size(); i++)
        EXPECT_TRUE(log[i] == c.expect[i]) << "command " << i << ": 0x" << std::hex << log[i].cmd << " "
                                           << std::dec << log[i].p1 << " " << log[i].p2;
      EXPECT_EQ(mw_cur_rec, c.current_after);
      EXPECT_EQ(rc, c.result);
      EXPECT_EQ(stream_resets, c.resets) << "the streams reset after each player stop";
    }
  });
  EXPECT_EQ(code, 0);
  // Two rows expect a result of 0 without starting anything; the log shows that the transit
  // reported them: play with no player named, and a state that has no command.
  std::string text = mwtest::ring();
  EXPECT_NE(text.find("The VXP_config(STM_PLAY, flag) has been modified. Please assign STM_VIDEO_PLYR, "
                      "STM_PHOTO_PLYR, or STM_SOUND_PLYR in flag parameter"),
            std::string::npos);
  EXPECT_NE(text.find("mw_rec_transit: No such EXEC"), std::string::npos);
}
