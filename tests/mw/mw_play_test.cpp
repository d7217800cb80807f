// Public player interface: for each file kind, start mode and player state,
// the exact commands that the player and playlist managers receive, in
// order; the refusals; the key commands of the player control; the
// media-information queries; and the capture of a paused frame.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/mw.h"
#include "mw/play/mw_play.h"
#include "mw/start/mw_start.h"
#include "mw/plyr/plyr.h"
#include "mw/rec/rec.h"
#include "mw_fixture.h"

namespace {

// Replaces the player, playlist, recorder and sensor image managers with fakes that write each
// command they receive into one shared log, then calls the public player functions and compares
// that log with an expected list. A few globals steer the fakes: which players are busy, which
// command fails, what a parse finds. Calls are made inside the fixture's run, where set_up must
// come first; results are copied out and checked after it, by loading a saved log back into the
// global one for expect_log. Records passed by address are read during the call, because they may
// live on the caller's stack.
struct sent {
  char mgr;  // 'P' player, 'L' playlist, 'R' recorder, 'S' sensor image
  uint32_t cmd;
  int32_t p1, p2;
};

// In an expected entry this value matches whatever was sent, so use it where the parameter is an
// address that the test cannot know beforehand.
constexpr int32_t ANY = 0x7fffff01;  // a record on the caller's stack
// The ids are consecutive because the fake turns an id into a bit of busy by subtracting VIDEO_P.
// They differ from the 0 to 3 that start-up gives out, so a logged 200 shows that the id was taken
// from mw_impl_ids after set_up changed it.
constexpr int32_t VIDEO_P = 200, PHOTO_P = 201, SOUND_P = 202, THUMB_P = 203;

std::vector<sent> log;
uint32_t busy;         // bit i: player 200 + i is not idle
uint32_t zoom_req[2];  // the last zoom and pan request's two words
bool plist_first_fails;
uint32_t fake_valid = 1;  // what the fake demuxer's parse leaves
int parses;
std::vector<std::string> opens;  // the path of each open record, read during the call
int32_t play_state;              // what the video player's play state query answers
uint32_t failing;                // the command that answers -5

// The step through uint8_t keeps a byte above 0x7f from being sign-extended: 0xe9 becomes 0x00e9,
// not 0xffe9. The caller must keep the vector alive for as long as its data pointer is in use.
std::vector<uint16_t> w16(const char *s)
{
  std::vector<uint16_t> v;
  for (; *s; s++)
    v.push_back(uint8_t(*s));
  v.push_back(0);
  return v;
}

// A null pointer gives an empty string, so a record without a name can be read as well. Just the
// low byte of a character is kept, which is enough for the ASCII paths used here.
std::string str(const uint16_t *s)
{
  std::string r;
  for (; s && *s; s++)
    r += char(*s);
  return r;
}

// Commands carry addresses as 32-bit parameters, so an expected address is cut down to the same
// width before it is compared.
int32_t word(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }

int plyr_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  // Logging comes before the failure check, so that a refused command still appears in the
  // expected sequence.
  log.push_back({'P', cmd, p1, p2});
  if (cmd == failing)
    return -5;
  // The shift binds first, then the mask, then the choice: with busy 0x2 the photo player, id 201,
  // shifts by 1 and answers 3, while 200 and 202 answer 0, which is idle.
  if (cmd == MW_PLYR_GET_PIPE_STATE)
    return busy >> (p1 - VIDEO_P) & 1 ? 3 : 0;
  if (cmd == MW_PLYR_GET_PLAY_STATE)
    return play_state;
  if (cmd == MW_PLYR_GET_FRAME_DATA) {
    // The pattern lets the capture test recognise this data again in the record that reaches the
    // recorder.
    memset(mw_cmd_ptr<void>(p2), 0x5a, sizeof(VXP_play_frame_data_t));
    return 0;
  }
  if (cmd == MW_PLYR_GET_BITS_MAX)
    return 0xc0000;
  // The wait flag is part of the comparison, so a request sent without it leaves zoom_req
  // unchanged and the test that reads it fails. The words are copied because the request may be
  // gone after the call.
  if (cmd == (MW_PLYR_PAN_STEP | MW_PLYR_FLOW_WAIT) || cmd == (MW_PLYR_RESTART | MW_PLYR_FLOW_WAIT))
    memcpy(zoom_req, mw_cmd_ptr<const uint32_t>(p2), sizeof zoom_req);
  // Two of the four open commands carry the wait flag and two do not; each is matched in the exact
  // form in which the player should receive it.
  if (cmd == MW_PLYR_OPEN_MOVIE || cmd == MW_PLYR_OPEN_STILL ||
      cmd == (MW_PLYR_OPEN_SOUND | MW_PLYR_FLOW_WAIT) || cmd == (MW_PLYR_OPEN_LIST | MW_PLYR_FLOW_WAIT))
    opens.push_back(str(mw_cmd_ptr<const VXP_play_open_rec_t>(p2)->path));
  // The low byte serves as a signature of the command. A function that passes on the answer of its
  // last command can then be checked by its result: an open that ends with MW_PLYR_START returns
  // 0x01, one that ends with the play query 0x28.
  return int(cmd & 0xff);
}

// The playlist's first file has a name that the fake demuxer accepts, so an open can go on from
// the list to a movie.
const uint16_t FIRST[] = {'A', ':', '\\', 'C', '2', '.', 'M', 'P', '4', 0};

int plist_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  log.push_back({'L', cmd, p1, p2});
  if (cmd == MW_PLIST_GET_FIRST_MARK) {
    // The failure returns before anything is written, so the caller's name buffer stays as it was.
    if (plist_first_fails)
      return -1;
    // The parameter is the address of a request, and the request's first word is in turn the
    // address of the buffer that receives the name.
    auto req = reinterpret_cast<const int32_t *>(uintptr_t(uint32_t(p1)));
    memcpy(reinterpret_cast<void *>(uintptr_t(uint32_t(req[0]))), FIRST, sizeof FIRST);
  }
  return 0;
}

// The photo player's open request comes in blocks of its pool: two
// blocks that take turns.
int plyr_mpl(int32_t, int32_t)
{
  // Static storage keeps a block valid after this function has returned its address. The elements
  // are 32-bit words, so a block has twice the bytes that PLAY_NAME_CHARS 16-bit characters need.
  static uint32_t blocks[2][PLAY_NAME_CHARS];
  static int next_block = 0;
  return mw_cmd_arg(blocks[next_block++ & 1]);
}

// Members not named here are null, so the code under test can use nothing but these two while this
// table is installed.
const mw_plyr_mgr_ops_t fake_plyr = {.mpl = plyr_mpl, .func = plyr_func};
const mw_ops6_t fake_plist = {nullptr, {}, plist_func};

// A demuxer that claims MP4, JPG and WAV files and parses them at once.
int demux_func(uint32_t cmd, uint32_t arg)
{
  if (cmd == MW_FMT_GET_CAPABILITY)
    return 2;
  if (cmd != MW_FMT_CHECK_FILE_NAME)
    return -1;
  // The test is a case-sensitive match of the last four characters and wants at least one
  // character before them. A:\CLIP.MOV falls through to -1, which the open case without a usable
  // demuxer relies on.
  std::string name = str(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
  for (const char *e : {".MP4", ".JPG", ".WAV"})
    if (name.size() > 4 && name.compare(name.size() - 4, 4, e) == 0)
      return 0;
  return -1;
}

int demux_open(void *) { return 0; }
int demux_close(void *) { return 0; }
int demux_process(void *hp, uint32_t op, uint32_t, uint32_t)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  // Operation 1 is the parse; other operations are refused and do not count in parses.
  if (op != 1)
    return -1;
  parses++;
  // The kind has to be looked at first, because for stills and sound the same context pointer
  // leads to a record of another type, and writing the movie fields there would hit the wrong
  // places. The movie's 1920 by 1080 comes back later as the size of the capture.
  if (h->kind == FMT_KIND_MOVIE) {
    h->context->parsed = 1;
    h->context->valid = fake_valid;
    h->context->width = 1920;
    h->context->height = 1080;
  } else {
    auto r = reinterpret_cast<fmt_media_rec_t *>(h->context);
    r->parsed = 1;
    r->valid = fake_valid;
  }
  return 0;
}

const fmt_ops_t fake_demux = {nullptr, nullptr, nullptr, demux_open, demux_close, demux_process, demux_func};

void set_up()
{
  // Start-up fills the tables and ids that the rest of this function overwrites, so it has to run
  // first. The switches such as busy and failing are not reset here; they keep what the last user
  // left in them.
  mw_init();
  // The fake takes the ISO demuxer's slot, so that it answers for MP4 files.
  bool placed = false;
  for (int i = 0; i < mw_ctx.format_count; i++)
    if (mw_ctx.format[i] == &fmt_isodemux_ops) {
      // The slot number stays the same, so ids handed out by start-up remain valid and now lead to
      // the fake.
      mw_ctx.format[i] = &fake_demux;
      placed = true;
    }
  // A failed assertion leaves set_up alone, not the calling test, and the real managers then stay
  // in place.
  ASSERT_TRUE(placed);
  // The managers are swapped after start-up, so that start-up itself still works with the real
  // ones.
  mw_ctx.player = &fake_plyr;
  mw_ctx.playlist = &fake_plist;
  mw_impl_ids.plyr_video = VIDEO_P;
  mw_impl_ids.plyr_photo = PHOTO_P;
  mw_impl_ids.plyr_sound = SOUND_P;
  mw_impl_ids.plyr_thumb = THUMB_P;
}

// Builds the idle checks that open sends before it touches a player, one query per id in the given
// order.
std::vector<sent> states(std::initializer_list<int32_t> players)
{
  std::vector<sent> v;
  for (int32_t p : players)
    v.push_back({'P', MW_PLYR_GET_PIPE_STATE, p, 0});
  return v;
}

// The left side is taken by value and extended, so a shared constant such as IDLE can start
// several sequences without being changed.
std::vector<sent> operator+(std::vector<sent> a, const std::vector<sent> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Compares the global log, so the caller first puts the saved sequence there. The sizes must agree
// before the loop, since it uses one index for both lists; a mismatch ends this function but not
// the test.
void expect_log(const std::vector<sent> &want)
{
  ASSERT_EQ(log.size(), want.size());
  for (size_t i = 0; i < log.size(); i++) {
    const sent &g = log[i], &e = want[i];
    // ANY counts in the expected entry alone; the manager and the command have to match exactly.
    bool same = g.mgr == e.mgr && g.cmd == e.cmd && (e.p1 == ANY || g.p1 == e.p1) &&
                (e.p2 == ANY || g.p2 == e.p2);
    EXPECT_TRUE(same) << "command " << i << ": " << g.mgr << " 0x" << std::hex << g.cmd << std::dec << " "
                      << g.p1 << " " << g.p2;
  }
}

// A null text or opened skips that check. An empty expect still says something: no manager may
// have received a command.
struct open_case {
  const char *what;
  const char *path;
  int32_t mode;
  uint32_t busy;
  std::vector<sent> expect;
  int result;
  const char *text;    // printed when not null
  const char *opened;  // the path the player's open record names
};

}  // namespace

TEST(MwPlay, OpenSendsEachKindItsCommandSequence)
{
  // The three queries of an open with nothing running. A busy player gets its stop straight after
  // its own query, before the next player is asked.
  const std::vector<sent> IDLE = states({VIDEO_P, PHOTO_P, SOUND_P});
  // In the first case busy is 0x2: 200 answers idle, 201 answers 3 and is stopped, 202 answers
  // idle. Then come the open, forward play with 256, the normal speed, and the start, whose low
  // byte gives the result 0x01.
  const open_case cases[] = {
      {"a movie stops the busy photo player, opens on the video player and plays", "A:\\CLIP.MP4", PLAY_START,
       0x2,
       states({VIDEO_P, PHOTO_P}) + std::vector<sent>{{'P', MW_PLYR_STOP, PHOTO_P, 0}} + states({SOUND_P}) +
           std::vector<sent>{{'P', MW_PLYR_OPEN_MOVIE, VIDEO_P, ANY},
                             {'P', MW_PLYR_PLAY_FORWARD | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 256},
                             {'P', MW_PLYR_START, VIDEO_P, 0}},
       0x01, nullptr, "A:\\CLIP.MP4"},
      {"a still opens paused on the photo player", "A:\\IMG.JPG", PLAY_START_PAUSED, 0,
       IDLE + std::vector<sent>{{'P', MW_PLYR_OPEN_STILL, PHOTO_P, ANY},
                                {'P', MW_PLYR_PAUSE | MW_PLYR_FLOW_WAIT_ALL, PHOTO_P, 0},
                                {'P', MW_PLYR_START, PHOTO_P, 0}},
       0x01, nullptr, "A:\\IMG.JPG"},
      {"a sound file opened only reports its position", "A:\\S.WAV", PLAY_OPEN_ONLY, 0x7,
       states({VIDEO_P}) + std::vector<sent>{{'P', MW_PLYR_STOP, VIDEO_P, 0}} + states({PHOTO_P}) +
           std::vector<sent>{{'P', MW_PLYR_STOP, PHOTO_P, 0}} + states({SOUND_P}) +
           std::vector<sent>{{'P', MW_PLYR_STOP, SOUND_P, 0},
                             {'P', MW_PLYR_OPEN_SOUND | MW_PLYR_FLOW_WAIT, SOUND_P, ANY},
                             {'P', MW_PLYR_QUERY_PLAY | MW_PLYR_FLOW_WAIT, SOUND_P, ANY}},
       0x28, nullptr, "A:\\S.WAV"},
      {"a thumbnail open starts nothing", "A:\\CLIP.MP4", PLAY_THUMBNAIL, 0,
       IDLE + std::vector<sent>{{'P', MW_PLYR_OPEN_LIST | MW_PLYR_FLOW_WAIT, THUMB_P, ANY}}, 0x25, nullptr,
       "A:\\CLIP.MP4"},
      {"a playlist opens its first file and is closed again", "A:\\MISC\\L.PLS", PLAY_START, 0,
       std::vector<sent>{{'L', MW_PLIST_OPEN, ANY, 0},
                         {'L', MW_PLIST_GET_FIRST_MARK, ANY, 0},
                         {'L', MW_PLIST_CLOSE, ANY, 1}} +
           IDLE +
           std::vector<sent>{{'P', MW_PLYR_OPEN_MOVIE, VIDEO_P, ANY},
                             {'P', MW_PLYR_PLAY_FORWARD | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 256},
                             {'P', MW_PLYR_START, VIDEO_P, 0}},
       0x01, nullptr, "A:\\C2.MP4"},
      {"ROMFS paths are refused",
       "ROMFS:\\A.MP4",
       PLAY_START,
       0,
       {},
       -1,
       "VXP_play_open() cannot support ROMF:\\\\... now. please change to Z:\\\\...",
       nullptr},
      {"the same file under drive Z: opens", "Z:\\A.MP4", PLAY_START, 0,
       IDLE + std::vector<sent>{{'P', MW_PLYR_OPEN_MOVIE, VIDEO_P, ANY},
                                {'P', MW_PLYR_PLAY_FORWARD | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 256},
                                {'P', MW_PLYR_START, VIDEO_P, 0}},
       0x01, nullptr, "Z:\\A.MP4"},
      {"a file no demuxer reads",
       "A:\\CLIP.MOV",
       PLAY_START,
       0,
       {},
       -1,
       "VXP_play_open: Can not find usable format.",
       nullptr},
      {"a file of no playable kind", "A:\\README.TXT", PLAY_START, 0, {}, -1, "FMT_UNKNOWN", nullptr},
  };
  struct outcome {
    std::vector<sent> log;
    int rc;
    std::string ring, opened;
  };
  std::vector<outcome> got;
  int parses_after_reopen = -1;
  ASSERT_EQ(mwtest::run([&] {
              // One set-up serves the whole table, so information cached by an earlier case is
              // still there for later ones.
              set_up();
              for (const open_case &c : cases) {
                log.clear();
                opens.clear();
                busy = c.busy;
                // The ring keeps text from earlier cases. Remembering its length and cutting there
                // leaves what this case printed, so a message cannot be credited to the wrong row.
                size_t mark = mwtest::ring().size();
                auto path = w16(c.path);
                int rc = VXP_play_open(path.data(), c.mode);
                // A refused file leaves opens empty, so the first entry must not be read without
                // this check.
                got.push_back({log, rc, mwtest::ring().substr(mark), opens.empty() ? "" : opens[0]});
              }
              // The cached information is not parsed again.
              int before = parses;
              auto again = w16("A:\\CLIP.MP4");
              (void)VXP_play_open(again.data(), PLAY_START);
              // The count starts at -1, so a final 0 proves that the second open ran and that it
              // did so without a parse.
              parses_after_reopen = parses - before;
            }),
            0);
  for (size_t i = 0; i < std::size(cases); i++) {
    const open_case &c = cases[i];
    SCOPED_TRACE(c.what);
    log = got[i].log;
    expect_log(c.expect);
    EXPECT_EQ(got[i].rc, c.result);
    if (c.text) {
      EXPECT_NE(got[i].ring.find(c.text), std::string::npos) << got[i].ring;
    }
    if (c.opened) {
      EXPECT_EQ(got[i].opened, c.opened);
    }
  }
  EXPECT_EQ(parses_after_reopen, 0);
}

TEST(MwPlay, RefusalsOfPlaylistsAndMoviesStopNothing)
{
  std::vector<sent> first_log, invalid_log;
  int first_rc = 0, invalid_rc = 0;
  std::string ring;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              // With the players busy, an open that got as far as stopping them would leave
              // queries and stops in the log.
              busy = 0x7;
              plist_first_fails = true;
              auto list = w16("A:\\MISC\\L.PLS");
              first_rc = VXP_play_open(list.data(), PLAY_START);
              first_log = log;
              log.clear();
              // The switch goes back before the movie is tried, so that its refusal can come from
              // the invalid parse alone.
              plist_first_fails = false;
              fake_valid = 0;
              // The file needs a name not used before: information that is already cached is not
              // parsed again, and would still carry valid from the earlier parse.
              auto movie = w16("A:\\BROKEN.MP4");
              invalid_rc = VXP_play_open(movie.data(), PLAY_START);
              invalid_log = log;
              fake_valid = 1;
              ring = mwtest::ring();
            }),
            0);
  EXPECT_EQ(first_rc, -1);
  log = first_log;
  // The list is closed although its first file could not be read, and no player command follows.
  expect_log(
      {{'L', MW_PLIST_OPEN, ANY, 0}, {'L', MW_PLIST_GET_FIRST_MARK, ANY, 0}, {'L', MW_PLIST_CLOSE, ANY, 1}});
  EXPECT_NE(ring.find("VXP_play_open: Cannot get plist 1st file"), std::string::npos);
  EXPECT_EQ(invalid_rc, -1);
  EXPECT_TRUE(invalid_log.empty()) << "a movie that cannot be played leaves the players running";
}

TEST(MwPlay, ControlKeysSendTheirCommands)
{
  struct ctrl_case {
    const char *what;
    int32_t c, v;
    uint32_t busy;
    std::vector<sent> expect;
  };
  // Each command of a key is preceded by its own idle check, except the final start, which goes
  // out directly.
  const sent VS = {'P', MW_PLYR_GET_PIPE_STATE, VIDEO_P, 0};
  const sent START = {'P', MW_PLYR_START, VIDEO_P, 0};
  // Code 320 shows the pattern with its value 7: query, set time with 7, query, seek with 7,
  // start. For 304 on an idle player the four queries are all that remains, as each gated command
  // is dropped and the start with them.
  const ctrl_case cases[] = {
      {"resume: the video player's resume, the position, the trick-play and start",
       304,
       0,
       0x1,
       {VS,
        {'P', MW_PLYR_PHOTO_STOP | MW_PLYR_FLOW_WAIT, VIDEO_P, 0},
        VS,
        {'P', MW_PLYR_THUMB_STOP | MW_PLYR_FLOW_WAIT, VIDEO_P, 0},
        VS,
        {'P', MW_PLYR_QUERY_STOP | MW_PLYR_FLOW_WAIT, VIDEO_P, ANY},
        VS,
        {'P', MW_PLYR_PLAY_STOP | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 0},
        START}},
      {"320 passes its value twice",
       320,
       7,
       0x1,
       {VS,
        {'P', MW_PLYR_THUMB_SET_TIME | MW_PLYR_FLOW_WAIT, VIDEO_P, 7},
        VS,
        {'P', MW_PLYR_SEEK_TIME | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 7},
        START}},
      {"301 plays at normal speed",
       301,
       5,
       0x1,
       {VS,
        {'P', MW_PLYR_QUERY_PLAY | MW_PLYR_FLOW_WAIT, VIDEO_P, ANY},
        VS,
        {'P', MW_PLYR_PLAY_FORWARD | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 256},
        START}},
      {"310 passes its speed",
       310,
       512,
       0x1,
       {VS,
        {'P', MW_PLYR_QUERY_SPEED | MW_PLYR_FLOW_WAIT, VIDEO_P, ANY},
        VS,
        {'P', MW_PLYR_PLAY_FORWARD | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 512},
        START}},
      {"312 queries and steps",
       312,
       1,
       0x1,
       {VS,
        {'P', MW_PLYR_QUERY_PAUSE | MW_PLYR_FLOW_WAIT, VIDEO_P, ANY},
        VS,
        {'P', MW_PLYR_PAUSE | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 1},
        START}},
      {"311, 303 and 322",
       311,
       2,
       0x1,
       {VS, {'P', MW_PLYR_PLAY_BACKWARD | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 2}, START}},
      {"322", 322, 3, 0x1, {VS, {'P', MW_PLYR_SEEK_ENTRY | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 3}, START}},
      {"303", 303, 4, 0x1, {VS, {'P', MW_PLYR_STEP | MW_PLYR_FLOW_WAIT_ALL, VIDEO_P, 4}, START}},
      {"any other code", 999, 3, 0x1, {VS, {'P', MW_PLYR_CTRL_OTHER, VIDEO_P, 3}, START}},
      {"an idle player gets nothing but the state queries", 304, 0, 0, {VS, VS, VS, VS}},
  };
  std::vector<std::vector<sent>> got;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              auto movie = w16("A:\\CLIP.MP4");
              // The movie is opened first so that the control keys have something to act on; their
              // commands then go to the video player. The log is cleared afterwards, in the loop,
              // so the open does not count.
              ASSERT_GE(VXP_play_open(movie.data(), PLAY_START), 0);
              for (const ctrl_case &c : cases) {
                log.clear();
                busy = c.busy;
                (void)VXP_play_ctrl(c.c, c.v);
                got.push_back(log);
              }
            }),
            0);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    log = got[i];
    expect_log(cases[i].expect);
  }
}

TEST(MwPlay, MediaTypeAndInformationQueries)
{
  struct result {
    int32_t mp4_class, plain_class, mov_type, dotted_type, none_type;
    int list_info, mov_info;
    int32_t list_type;
    std::string ring;
  } r{};
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              // The two-dot name checks that the extension is taken after the last dot, and the
              // lower-case one that case does not matter.
              auto mp4 = w16("A:\\clip.mp4"), plain = w16("A:\\clip"), dotted = w16("A:\\a.b.MOV");
              r.mp4_class = VXP_get_media_type(mp4.data());
              r.plain_class = VXP_get_media_type(plain.data());
              // mov_type receives the answer for the .mp4 path, which is 3; the .MOV path's
              // answer, 2, goes to dotted_type.
              r.mov_type = mw_fmt_get_media_type_by_ext(mp4.data());
              r.dotted_type = mw_fmt_get_media_type_by_ext(dotted.data());
              r.none_type = mw_fmt_get_media_type_by_ext(plain.data());
              size_t mark = mwtest::ring().size();
              VXP_media_info_t info{};
              auto list = w16("A:\\MISC\\L.PLS");
              r.list_info = VXP_get_media_info(list.data(), &info);
              // The type is saved before the next query, which gets the same record and could
              // change it.
              r.list_type = info.type;
              auto mov = w16("A:\\CLIP.MOV");
              r.mov_info = VXP_get_media_info(mov.data(), &info);
              r.ring = mwtest::ring().substr(mark);
            }),
            0);
  EXPECT_EQ(r.mp4_class, 1);
  EXPECT_EQ(r.plain_class, 0);
  EXPECT_EQ(r.mov_type, 3);
  EXPECT_EQ(r.dotted_type, 2);
  EXPECT_EQ(r.none_type, 0);
  EXPECT_EQ(r.list_type, 4);
  // The query fails although info.type was already set to 4, so a caller cannot take a filled type
  // as a sign of success.
  EXPECT_EQ(r.list_info, -1) << "the format's information command answers";
  EXPECT_EQ(r.mov_info, -1);
  // The playlist skipped the format search; the MOV file found no demuxer.
  EXPECT_EQ(r.ring.find("VXP_get_media_info(): Can not find usable format."),
            r.ring.rfind("VXP_get_media_info(): Can not find usable format."));
  // The search from the front and the one from the back agree when the text occurs once, but also
  // when it is absent. This check rules out the second reading.
  EXPECT_NE(r.ring.find("VXP_get_media_info(): Can not find usable format."), std::string::npos);
  // The playlist was queried first, so its message must stand before the one for the MOV file.
  EXPECT_LT(r.ring.find("fmt_get_file_info(): information of type 4 is not supported"),
            r.ring.find("VXP_get_media_info(): Can not find usable format."));
}

TEST(MwPlay, UserDataAndBufferWrappersReportTheirFailures)
{
  struct result {
    int maker, dvc, third, uav;
    std::vector<sent> log;
    std::string ring;
  } r{};
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              // A player that refuses both commands.
              static const mw_plyr_mgr_ops_t refusing = {.func = [](mw_cmd_t cmd, int32_t p1, int32_t p2) {
                // The log is a global, so the lambda captures nothing and can be stored as a plain
                // function pointer.
                log.push_back({'P', cmd, p1, p2});
                return -1;
              }};
              // The table is replaced after set_up, which would otherwise put the usual fake back.
              mw_ctx.player = &refusing;
              log.clear();
              auto movie = w16("A:\\CLIP.MP4");
              int32_t out[4] = {};
              r.maker = VXP_play_get_makernote_info(movie.data(), out);
              r.dvc = VXP_play_get_dvcsetdesc_info(movie.data(), out);
              r.third = VXP_play_get_udta_info(movie.data(), out);
              int32_t rec[3] = {-1, 0x01010101, 0};
              r.uav = VXP_play_pgoto_set_uav_buf(rec);
              r.log = log;
              r.ring = mwtest::ring();
            }),
            0);
  EXPECT_EQ(r.maker, -1);
  EXPECT_EQ(r.dvc, -1);
  EXPECT_EQ(r.third, -1);
  EXPECT_EQ(r.uav, -1);
  log = r.log;
  // The three information calls send the same command, so the log cannot tell them apart; the
  // printed texts below do that for the first two.
  expect_log({{'P', MW_PLYR_GET_MAKERNOTE, VIDEO_P, ANY},
              {'P', MW_PLYR_GET_MAKERNOTE, VIDEO_P, ANY},
              {'P', MW_PLYR_GET_MAKERNOTE, VIDEO_P, ANY},
              {'P', MW_PLYR_SET_BUFFERS, VIDEO_P, ANY}});
  EXPECT_NE(r.ring.find("VXP_play_get_iso_udta_info(): cannot get type 1 makernote info"), std::string::npos);
  EXPECT_NE(r.ring.find("VXP_play_get_iso_udta_info(): cannot get type 1 dvcsetdesc info"),
            std::string::npos);
  EXPECT_NE(r.ring.find("VXP_play_pgoto_set_uav_buf(): function failed."), std::string::npos);
}

namespace {

constexpr int32_t PBCAP = 104;

// What the recorder was handed, read during the call.
struct capture_seen {
  // The three records are held by value. The extension and the movie path are kept as strings
  // besides, because in the records they are pointers that may not outlive the call.
  VXP_rec_out_format_t format;
  std::string extension;
  VXP_rec_out_stream_t stream;
  VXP_pbcap_settings_t set;
  std::string movie;
};
capture_seen seen;

int rec_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  log.push_back({'R', cmd, p1, p2});
  // For some commands p2 is a plain number. The pointer is made regardless, but it is read just in
  // the three branches that know it is a record.
  auto rec = mw_cmd_ptr<const void>(p2);
  if (cmd == MW_REC_SET_FILE_FORMAT) {
    memcpy(&seen.format, rec, sizeof seen.format);
    seen.extension = str(seen.format.extension);
  } else if (cmd == MW_REC_SET_STREAM) {
    memcpy(&seen.stream, rec, sizeof seen.stream);
  } else if (cmd == MW_REC_SET_CAPTURE) {
    memcpy(&seen.set, rec, sizeof seen.set);
    seen.movie = str(seen.set.movie);
  }
  // Placed after the copying, so that a command made to fail still leaves its record in seen.
  if (cmd == failing)
    return -5;
  // The playback-capture recorder answers -1 to the settings it stores.
  return cmd == (MW_REC_TRANSIT_CAPTURE | MW_REC_TRANSIT_WAIT) ? 0 : -1;
}

int sensor_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  log.push_back({'S', cmd, p1, p2});
  return cmd == failing ? -5 : 0;
}

// Start-up is over when these tables are installed, so their first members can stay null; the test
// relies on the command function alone.
const mw_rec_mgr_ops_t fake_rec = {nullptr, {}, rec_func};
const mw_ops7_t fake_sensor = {nullptr, {}, sensor_func, nullptr};

}  // namespace

TEST(MwPlay, PausedInfoPreparesTheCaptureOfTheShownFrame)
{
  // The answers of the five recorder settings are -1 in the fake, yet the expected result is 0, so
  // the function must ignore them. The play state, frame data, frame size, transit and sensor
  // reset do decide the outcome.
  const std::vector<sent> FULL = {{'P', MW_PLYR_GET_PLAY_STATE, VIDEO_P, 0},
                                  {'P', MW_PLYR_GET_FRAME_DATA, VIDEO_P, ANY},
                                  {'P', MW_PLYR_GET_BITS_MAX, VIDEO_P, 0},
                                  {'R', MW_REC_SET_RECORD_THUMB, PBCAP, 1},
                                  {'R', MW_REC_SET_CAPTURE_OPTION, PBCAP, 0},
                                  {'R', MW_REC_SET_FILE_FORMAT, PBCAP, ANY},
                                  {'R', MW_REC_SET_STREAM, PBCAP, ANY},
                                  {'R', MW_REC_SET_CAPTURE, PBCAP, ANY},
                                  {'R', MW_REC_TRANSIT_CAPTURE | MW_REC_TRANSIT_WAIT, PBCAP, 0},
                                  {'S', MW_IMG_SENSOR_RESET_STABILISER, 0, 0}};
  // A step that fails is the last one sent, so a shortened sequence is enough to describe it:
  // first(3) is play state, frame data and frame size.
  auto first = [&](size_t n) { return std::vector<sent>(FULL.begin(), FULL.begin() + long(n)); };
  struct paused_case {
    const char *what;
    int32_t state;
    uint32_t failing;
    bool own_info;  // the caller's record; else null, as the record key calls it
    std::vector<sent> expect;
    int result;
  };
  // The failures return -5 unchanged, which separates them from the -1 of a refused state. The
  // sensor reset is the tenth and last command, so its failure still shows the full sequence.
  const paused_case cases[] = {
      {"paused: the whole sequence into the caller's record", PLAY_STATE_PAUSE, 0, true, FULL, 0},
      {"the record key's call without a record", PLAY_STATE_PAUSE, 0, false, FULL, 0},
      {"playing: refused, nothing sent", 3, 0, true, first(1), -1},
      {"the frame data fails", PLAY_STATE_PAUSE, MW_PLYR_GET_FRAME_DATA, true, first(2), -5},
      {"the frame size fails", PLAY_STATE_PAUSE, MW_PLYR_GET_BITS_MAX, true, first(3), -5},
      {"the capture transit fails", PLAY_STATE_PAUSE, MW_REC_TRANSIT_CAPTURE | MW_REC_TRANSIT_WAIT, true,
       first(9), -5},
      {"the sensor reset fails", PLAY_STATE_PAUSE, MW_IMG_SENSOR_RESET_STABILISER, true, FULL, -5},
  };
  struct outcome {
    std::vector<sent> log;
    int rc;
    VXP_media_info_t info;
    capture_seen seen;
    std::string ring;
  };
  std::vector<outcome> got;
  int32_t exif = 0, aio = 0, file = 0;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              mw_ctx.rec_mgr = &fake_rec;
              mw_ctx.sensor_img = &fake_sensor;
              // Place 4 belongs to playback capture, so the recorder commands must carry this id
              // and not that of another recorder.
              mw_impl_ids.rec_inst[4] = PBCAP;
              // These ids come from start-up and are read after it; the expected records are
              // compared with them instead of with fixed numbers.
              exif = mw_impl_ids.mux[MW_MUX_EXIF];
              aio = mw_impl_ids.stream_aio;
              file = mw_impl_ids.stream_file;
              auto movie = w16("A:\\CLIP.MP4");
              // The open supplies the path and the size that the capture is later expected to
              // carry.
              ASSERT_GE(VXP_play_open(movie.data(), PLAY_START_PAUSED), 0);
              for (const paused_case &c : cases) {
                log.clear();
                // Cleared for each case, so a record from an earlier capture cannot satisfy the
                // checks.
                seen = {};
                play_state = c.state;
                failing = c.failing;
                size_t mark = mwtest::ring().size();
                VXP_media_info_t info;
                // The pattern shows whether the function wrote to the record. When null is passed,
                // info keeps it and is checked in the same way.
                memset(&info, 0xee, sizeof info);
                int rc = VXP_play_get_paused_info(c.own_info ? &info : nullptr);
                got.push_back({log, rc, info, seen, mwtest::ring().substr(mark)});
              }
              // The last case leaves a failing command set; clearing it keeps the other tests that
              // use these fakes unaffected.
              failing = 0;
            }),
            0);
  for (size_t i = 0; i < std::size(cases); i++) {
    const paused_case &c = cases[i];
    const outcome &g = got[i];
    SCOPED_TRACE(c.what);
    log = g.log;
    expect_log(c.expect);
    EXPECT_EQ(g.rc, c.result);
    // Both sides are conditions, so the message is required when the player is not paused and
    // forbidden when it is.
    EXPECT_EQ(g.ring.find("Player is not in video paused state") != std::string::npos,
              c.state != PLAY_STATE_PAUSE);
    // This includes the cases that fail later: the caller's record must be filled even if the
    // frame data or the transit then answers -5.
    if (c.own_info && c.state == PLAY_STATE_PAUSE) {
      auto v = reinterpret_cast<const fmt_video_info_t *>(&g.info);
      EXPECT_EQ(v->type, FMT_INFO_VIDEO);
      EXPECT_EQ(v->width, 1920u);
      EXPECT_EQ(v->height, 1080u);
    } else {
      EXPECT_EQ(g.info.type, int32_t(0xeeeeeeeeu)) << "the caller's record is left alone";
    }
    // The capture settings are the eighth command. Shorter sequences never reach them, so seen
    // would be blank or incomplete; those with 9 and 10 commands go on.
    if (c.expect.size() < 8)
      continue;
    const capture_seen &s = g.seen;
    EXPECT_EQ(s.format.kind, 6u);
    EXPECT_EQ(s.format.format_id, exif);
    EXPECT_EQ(s.extension, "JPG");
    EXPECT_EQ(s.stream.kind, 6u);
    EXPECT_EQ(s.stream.stream_id, aio);
    EXPECT_EQ(s.stream.file_stream_id, file);
    EXPECT_EQ(s.set.width, 1920);
    EXPECT_EQ(s.set.height, 1080);
    EXPECT_EQ(s.movie, "A:\\CLIP.MP4");
    EXPECT_EQ(s.set.bits_max, 0xc0000u);
    EXPECT_EQ(s.set.player, VIDEO_P);
    EXPECT_EQ(s.set.frame.bytes[0], 0x5a);
    // The first and the last checked byte carry the pattern, so the frame data has arrived in full
    // and not just its beginning.
    EXPECT_EQ(s.set.frame.bytes[127], 0x5a);
  }
}

TEST(MwPlay, NamedWrappersSendTheirCommandToTheirPlayers)
{
  // NAME and SETTINGS are static so that the lambdas can use them without a capture and their
  // addresses stay fixed: the log must show the caller's own pointer, not that of a copy.
  static const uint16_t NAME[] = {'Z', ':', '\\', 'i', 'n', 'v', 'a', 'l', 'i', 'd', '.', 'j', 'p', 'g', 0};
  static const uint8_t SETTINGS[25] = {3, 0, 0, 0, 2, 0, 0, 0, 1};
  struct wrapper_case {
    const char *name;
    std::function<int()> call;
    uint32_t failing;
    std::vector<sent> expect;
    int result;
  };
  // A wrapper that serves two players returns the last answer and stops at the first refusal, as
  // the second case shows: the photo player gets nothing after the video player's -5.
  const wrapper_case cases[] = {
      {"VXP_play_cmd20d",
       [] { return VXP_play_cmd20d(0); },
       0,
       {{'P', MW_PLYR_SET_PAN_EVENT, VIDEO_P, 0}, {'P', MW_PLYR_SET_PAN_EVENT, PHOTO_P, 0}},
       0x0d},
      {"VXP_play_cmd20d, the video player refusing",
       [] { return VXP_play_cmd20d(1); },
       MW_PLYR_SET_PAN_EVENT,
       {{'P', MW_PLYR_SET_PAN_EVENT, VIDEO_P, 1}},
       -5},
      {"VXP_play_set_211",
       [] { return VXP_play_set_211(SETTINGS); },
       0,
       {{'P', MW_PLYR_SET_AUDIO_OUT, VIDEO_P, word(SETTINGS)}},
       0x11},
      {"VXP_play_set_211b",
       [] { return VXP_play_set_211b(SETTINGS); },
       0,
       {{'P', MW_PLYR_SET_AUDIO_OUT, SOUND_P, word(SETTINGS)}},
       0x11},
      {"VXP_play_set_218",
       [] { return VXP_play_set_218(NAME); },
       0,
       {{'P', MW_PLYR_SET_OPEN_FAIL_IMAGE, THUMB_P, word(NAME)}},
       0x18},
      {"VXP_play_rotate",
       [] { return VXP_play_rotate(0x1000); },
       0,
       {{'P', MW_PLYR_ROTATE, PHOTO_P, 0x1000}},
       0x32},
      // Zoom and pan: the moves packed with the horizontal one high, a
      // negative one in its 16 bits, the factor beside them; a movie's pan
      // step, or the photo player's zoom while it shows a still.
      {"VXP_play_restart",
       [] {
         busy = 0;
         int rc = VXP_play_restart(-80, 0, 140);
         // Moving by -80 gives 0xffb0 in 16 bits, and shifted into the upper half 0xffb00000. The
         // lambda turns three checks into a single result: 1 when they hold, otherwise the negated
         // answer, for example -32 when just the words are wrong.
         return rc == 0x20 && zoom_req[0] == 0xffb00000u && zoom_req[1] == 140 ? 1 : -rc;
       },
       0,
       {{'P', MW_PLYR_GET_PIPE_STATE, PHOTO_P, 0}, {'P', MW_PLYR_PAN_STEP | MW_PLYR_FLOW_WAIT, VIDEO_P, ANY}},
       1},
      {"VXP_play_restart photo",
       [] {
         // The shift gives 0x2, the photo player's bit, so the wrapper takes the zoom branch.
         busy = 1u << (PHOTO_P - VIDEO_P);
         int rc = VXP_play_restart(0, -80, 800);
         busy = 0;
         // The vertical move is cut to 16 bits before packing; without that the sign of -80 would
         // fill the horizontal half and give 0xffffffb0.
         return rc == 0x2f && zoom_req[0] == 0x0000ffb0u && zoom_req[1] == 800 ? 1 : -rc;
       },
       0,
       {{'P', MW_PLYR_GET_PIPE_STATE, PHOTO_P, 0}, {'P', MW_PLYR_RESTART | MW_PLYR_FLOW_WAIT, PHOTO_P, ANY}},
       1},
      {"VXP_play_get_state",
       [] { return VXP_play_get_state(2); },
       0,
       {{'P', MW_PLYR_GET_PIPE_STATE, SOUND_P, 0}},
       0},
  };
  std::vector<std::pair<std::vector<sent>, int>> got;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              for (const wrapper_case &c : cases) {
                log.clear();
                // Set anew for each case, so the refusal asked for by one row does not carry over
                // to the next.
                failing = c.failing;
                int rc = c.call();
                got.push_back({log, rc});
              }
              failing = 0;
            }),
            0);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].name);
    log = got[i].first;
    expect_log(cases[i].expect);
    EXPECT_EQ(got[i].second, cases[i].result);
  }
}
