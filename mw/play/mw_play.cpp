// Public player interface. Each call turns its arguments into the player,
// playlist, format and stream commands that open, start and steer playback;
// the players' states and the meaning of their commands are the player
// manager's.
#include "mw/play/mw_play.h"

#include <stddef.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw_dmf.h"
#include "mw/mw_stream.h"
#include "mw/mw_util.h"

VXP_play_ctx_t vxp_play_ctx;

namespace {

enum player { VIDEO = 0, PHOTO = 1, SOUND = 2, THUMB = 3 };

constexpr int32_t NORMAL_SPEED = 256;

int32_t cur_player = VIDEO;  // the player of the last open
int32_t position[4];         // the last position record a query filled

// The file of the last open (a playlist's first file in place of the list);
// empty when its name did not fit.
constexpr uint32_t PATH_CHARS = 256;
uint16_t cur_path[PATH_CHARS];
VXP_media_info_t paused_info;  // the record of a call that brings none

int32_t word(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }

int32_t instance(int32_t p)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  switch (p) {
  case VIDEO: return ids.plyr_video;
  case PHOTO: return ids.plyr_photo;
  case SOUND: return ids.plyr_sound;
  case THUMB: return ids.plyr_thumb;
  default: return 0;
  }
}

bool active(int32_t p) { return mw_plyr_cmd(MW_PLYR_GET_PIPE_STATE, instance(p), 0) != 0; }

int send(int32_t p, mw_cmd_t cmd, int32_t value) { return mw_plyr_cmd(cmd, instance(p), value); }

bool starts_with(const uint16_t *s, const char *prefix)
{
  for (; *prefix; prefix++, s++)
    if (*s != uint16_t(*prefix))
      return false;
  return true;
}

// Files read from the USB host come through the USB MJPEG stream.
bool usb_path(const uint16_t *path) { return starts_with(path, "USBFS") || starts_with(path, "usbfs"); }

int32_t info_stream(const uint16_t *path)
{
  return usb_path(path) ? mw_impl_ids.stream_mjpeg : mw_impl_ids.stream_file;
}

bool is_movie(int32_t t)
{
  return t == MEDIA_TYPE_MOV || t == MEDIA_TYPE_MP4 || t == MEDIA_TYPE_AVI || t == MEDIA_TYPE_TS ||
         t == MEDIA_TYPE_M2TS;
}

bool is_sound(int32_t t)
{
  return t == MEDIA_TYPE_AAC || t == MEDIA_TYPE_AC3 || t == MEDIA_TYPE_MP3 || t == MEDIA_TYPE_WAV;
}

// The cached record's parsed and valid flags, wherever its kind keeps them.
void flags_of(void *info, bool movie, uint32_t **parsed, uint32_t **valid)
{
  if (movie) {
    auto c = static_cast<ctx_format_t *>(info);
    *parsed = &c->parsed;
    *valid = &c->valid;
  } else {
    auto r = static_cast<fmt_media_rec_t *>(info);
    *parsed = &r->parsed;
    *valid = &r->valid;
  }
}

const fmt_ops_t *find_format(const uint16_t *path, const char *who)
{
  const fmt_ops_t *t = nullptr;
  if (mw_fmt_find_demuxer(path, &t) != 1 || t == nullptr) {
    printk("%s: Can not find usable format.", who);
    return nullptr;
  }
  return t;
}

// The first file of a playlist, which is closed again.
int playlist_first(const uint16_t *list, uint16_t *first)
{
  if (mw_plist_open(list) < 0) {
    printk("VXP_play_open: Cannot open plist");
    return -1;
  }
  int32_t mark = 0;
  if (mw_plist_get_first_mark(first, PLAY_NAME_CHARS, &mark) < 0 || first[0] == 0) {
    printk("VXP_play_open: Cannot get plist 1st file");
    (void)mw_plist_close(list, 1);
    return -1;
  }
  if (mw_plist_close(list, 1) < 0) {
    printk("VXP_play_open: Cannot close plist");
    return -1;
  }
  return 0;
}

// Reads every further segment of a split movie and links it to the first.
int link_segments(const uint16_t *path, void *info, const fmt_ops_t *table, int32_t stream, int32_t *segments)
{
  *segments = 1;
  if (dmf_vrtype_map[2] == DMF_ID_UNSET)
    return 0;
  int n = dmf_get_segment_num(2, word(path));
  if (n <= 1)
    return 0;
  if (table == nullptr && (table = find_format(path, "VXP_play_open")) == nullptr)
    return -1;
  for (int i = 1; i < n; i++) {
    uint16_t part_name[PLAY_NAME_CHARS] = {};
    if (dmf_get_split_file(2, word(path), part_name, PLAY_NAME_CHARS, i) < 0)
      return -1;
    void *part = mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, part_name);
    if (part == nullptr || mw_fmt_get_media_info(table, part, info, stream) < 0) {
      printk("VXP_play_open: Cannot link segment %d", i);
      return -1;
    }
  }
  *segments = n;
  return 0;
}

// Prepares the asynchronous file stream for reading ahead; the table is
// given back with stream_release.
const mw_stream_ops_t *stream_prepare()
{
  const mw_stream_ops_t *aio = nullptr;
  if (mw_stream_cmd_get_ops(mw_impl_ids.stream_aio, &aio) != 0 || aio == nullptr)
    return nullptr;
  if (aio->func) {
    (void)aio->func(MW_STREAM_WAIT_CLOSED, 0);
    (void)aio->func(MW_STREAM_BUF_SIZE_SET, 0x80000);
    (void)aio->func(MW_STREAM_BANK_NUM_SET, 4);
  }
  return aio;
}

void stream_release(const mw_stream_ops_t *aio)
{
  if (aio)
    (void)mw_stream_cmd_release_ops(mw_impl_ids.stream_aio, &aio);
}

// A block of the player's pool: the manager answers its address, or 0
// (-1 without a manager).
uint32_t *pool_block(uint32_t size)
{
  int32_t a = mw_plyr_cmd(MW_PLYR_POOL_BLOCK, int32_t(size), 0);
  return a == 0 || a == -1 ? nullptr : mw_cmd_ptr<uint32_t>(uint32_t(a));
}

// A still's open request for the photo player, in blocks of the player's
// pool that the player gives back: {name block, the picture's orientation
// code << 12 (main picture, zoom 100), 0, 0}. The code turns the picture
// as its EXIF orientation asks: 6 a quarter clockwise (1), 8 a quarter
// back (2), 3 a half (3), 2 mirrored (4); the other values are shown as
// stored.
int open_still(const uint16_t *path, const fmt_photo_rec_t *rec)
{
  uint32_t chars = mw_wcslen(path) + 1;
  uint32_t *blk = pool_block(16);
  auto *name = reinterpret_cast<uint16_t *>(pool_block(chars * 2));
  if (blk == nullptr || name == nullptr) {
    printk("VXP_play_open: no player memory for the open request");
    return -1;
  }
  memcpy(name, path, chars * 2);
  uint32_t code = 0;
  switch (rec ? rec->orientation : 1) {
  case 6: code = 1; break;
  case 8: code = 2; break;
  case 3: code = 3; break;
  case 2: code = 4; break;
  default: break;
  }
  blk[0] = uint32_t(uintptr_t(name));
  blk[1] = code << 12;
  blk[2] = blk[3] = 0;
  return send(PHOTO, MW_PLYR_OPEN_STILL, mw_cmd_arg(blk));
}

int open_file(const uint16_t *path_in, int32_t mode)
{
  if (path_in == nullptr)
    return -1;
  if (starts_with(path_in, "ROMFS")) {
    printk("VXP_play_open() cannot support ROMF:\\\\... now. please change to Z:\\\\...");
    return -1;
  }
  const mw_stream_ops_t *aio = stream_prepare();
  int rc = -1;
  uint16_t first[PLAY_NAME_CHARS] = {};
  const uint16_t *path = path_in;
  int32_t type = mw_fmt_get_media_type_by_ext(path);
  do {
    if (type == MEDIA_TYPE_PLAYLIST) {
      if (playlist_first(path, first) < 0)
        break;
      path = first;
      type = mw_fmt_get_media_type_by_ext(path);
    }
    bool movie = is_movie(type);
    mw_cmd_t info_cmd = type == MEDIA_TYPE_JPEG ? MW_FMT_CACHE_PHOTO
                        : movie                 ? MW_FMT_CACHE_MOVIE
                        : is_sound(type)        ? MW_FMT_CACHE_AUDIO
                                                : 0;
    if (info_cmd == 0) {
      printk("VXP_play_open: media type %d cannot be played", int(type));
      break;
    }
    void *info = mw_fmt_cache_lookup(info_cmd, path);
    if (info == nullptr) {
      printk("VXP_play_open: no media information for the file");
      break;
    }
    uint32_t *parsed, *valid;
    flags_of(info, movie, &parsed, &valid);
    int32_t stream = info_stream(path);
    const fmt_ops_t *table = nullptr;
    if (!*parsed) {
      if ((table = find_format(path, "VXP_play_open")) == nullptr)
        break;
      if (mw_fmt_parse_media_file(table, info, stream, stream) < 0)
        break;
    }
    if (movie && !*valid) {
      printk("VXP_play_open: the movie cannot be played");
      break;
    }
    int32_t segments = 1;
    if (movie && link_segments(path, info, table, stream, &segments) < 0)
      break;
    static constexpr int32_t STOPPED[3] = {VIDEO, PHOTO, SOUND};
    for (int32_t p : STOPPED)
      if (active(p))
        (void)send(p, MW_PLYR_STOP, 0);
    VXP_play_open_rec_t rec = {
        path, info,     usb_path(path) ? mw_impl_ids.stream_mjpeg : mw_impl_ids.stream_aio,
        type, segments, path != path_in ? path_in : nullptr};
    int32_t p = mode == PLAY_THUMBNAIL ? THUMB : movie ? VIDEO : type == MEDIA_TYPE_JPEG ? PHOTO : SOUND;
    if (mw_wcslen(path) < PATH_CHARS)
      (void)mw_wcscpy(cur_path, path);
    else
      cur_path[0] = 0;
    mw_cmd_t open_cmd = p == THUMB   ? MW_PLYR_OPEN_LIST | MW_PLYR_FLOW_WAIT
                        : p == VIDEO ? MW_PLYR_OPEN_MOVIE
                        : p == PHOTO ? MW_PLYR_OPEN_STILL
                                     : MW_PLYR_OPEN_SOUND | MW_PLYR_FLOW_WAIT;
    rc = p == PHOTO ? open_still(path, static_cast<const fmt_photo_rec_t *>(info))
                    : mw_plyr_cmd_open(open_cmd, instance(p), &rec);
    cur_player = p;
    if (rc < 0)
      break;
    if (mode == PLAY_OPEN_ONLY) {
      rc = mw_plyr_cmd_query(MW_PLYR_QUERY_PLAY | MW_PLYR_FLOW_WAIT, instance(p), position);
      break;
    }
    if (p != THUMB) {
      rc = mode == PLAY_START_PAUSED ? send(p, MW_PLYR_PAUSE | MW_PLYR_FLOW_WAIT_ALL, 0)
                                     : send(p, MW_PLYR_PLAY_FORWARD | MW_PLYR_FLOW_WAIT_ALL, NORMAL_SPEED);
      rc = send(p, MW_PLYR_START, 0);
    }
  } while (false);
  stream_release(aio);
  return rc;
}

int open_entry(int32_t i)
{
  VXP_play_ctx_t &c = vxp_play_ctx;
  if (i < 0 || i >= c.count)
    return -1;
  c.cur = i;
  int rc = open_file(c.names[i], c.mode);
  if (rc < 0)
    return rc;
  return send(cur_player, MW_PLYR_NEXT, 0);
}

}  // namespace

extern "C" {

int32_t VXP_get_media_type(const uint16_t *path) { return mw_fmt_get_media_class_by_ext(path); }

int VXP_get_media_info(const uint16_t *path, VXP_media_info_t *info)
{
  if (path == nullptr || info == nullptr)
    return -1;
  info->type = mw_fmt_get_media_class_by_ext(path);
  const fmt_ops_t *table = nullptr;
  // A playlist's information is gathered entry by entry.
  if (info->type != 4 && (table = find_format(path, "VXP_get_media_info()")) == nullptr)
    return -1;
  VXP_media_info_req_t req = {table, path, info, info_stream(path)};
  return mw_fmt_get_file_info(&req);
}

int VXP_play_ctx_reset(void)
{
  memset(&vxp_play_ctx, 0, sizeof vxp_play_ctx);
  return 0;
}

int VXP_play_set_option(int32_t flag)
{
  if (flag)
    vxp_play_ctx.option = 1;
  return 0;
}

int VXP_play_set_buffers(const void *rec, uint32_t size)
{
  if (rec == nullptr || size > sizeof vxp_play_ctx.buffers)
    return -1;
  memcpy(vxp_play_ctx.buffers, rec, size);
  return 0;
}

int VXP_play_open(const uint16_t *path, int32_t mode) { return open_file(path, mode); }

int VXP_play_open_list(const uint16_t *const *names, int32_t count, int32_t mode)
{
  if (names == nullptr || count <= 0 || count > PLAY_LIST_MAX)
    return -1;
  VXP_play_ctx_t &c = vxp_play_ctx;
  for (int32_t i = 0; i < count; i++) {
    if (names[i] == nullptr || mw_wcslen(names[i]) >= PLAY_NAME_CHARS)
      return -1;
  }
  for (int32_t i = 0; i < count; i++)
    (void)mw_wcscpy(c.names[i], names[i]);
  c.count = count;
  c.mode = mode;
  return open_entry(0);
}

int VXP_play_open_first(void) { return open_entry(0); }

int VXP_play_next(void) { return open_entry(vxp_play_ctx.cur + 1); }

// Each step asks the player's state only when the key code has work for it.
int VXP_play_ctrl(int32_t c, int32_t v)
{
  int rc = 0;
  int32_t p = cur_player;
  bool resume = c == 304 && v == 0;
  if (resume && active(VIDEO))
    rc = send(VIDEO, MW_PLYR_PHOTO_STOP | MW_PLYR_FLOW_WAIT, 0);
  if ((resume || c == 320) && active(p))
    rc = resume ? send(p, MW_PLYR_THUMB_STOP | MW_PLYR_FLOW_WAIT, 0)
                : send(p, MW_PLYR_THUMB_SET_TIME | MW_PLYR_FLOW_WAIT, v);
  mw_cmd_t query = c == 301   ? MW_PLYR_QUERY_PLAY | MW_PLYR_FLOW_WAIT
                   : c == 304 ? MW_PLYR_QUERY_STOP | MW_PLYR_FLOW_WAIT
                   : c == 310 ? MW_PLYR_QUERY_SPEED | MW_PLYR_FLOW_WAIT
                   : c == 312 ? MW_PLYR_QUERY_PAUSE | MW_PLYR_FLOW_WAIT
                              : 0;
  if (query && active(p))
    rc = mw_plyr_cmd_query(query, instance(p), position);
  if (active(p)) {
    switch (c) {
    case 311: rc = send(p, MW_PLYR_PLAY_BACKWARD | MW_PLYR_FLOW_WAIT_ALL, v); break;
    case 312: rc = send(p, MW_PLYR_PAUSE | MW_PLYR_FLOW_WAIT_ALL, v); break;
    case 320: rc = send(p, MW_PLYR_SEEK_TIME | MW_PLYR_FLOW_WAIT_ALL, v); break;
    case 322: rc = send(p, MW_PLYR_SEEK_ENTRY | MW_PLYR_FLOW_WAIT_ALL, v); break;
    case 301: rc = send(p, MW_PLYR_PLAY_FORWARD | MW_PLYR_FLOW_WAIT_ALL, NORMAL_SPEED); break;
    case 303: rc = send(p, MW_PLYR_STEP | MW_PLYR_FLOW_WAIT_ALL, v); break;
    case 304: rc = send(p, MW_PLYR_PLAY_STOP | MW_PLYR_FLOW_WAIT_ALL, v); break;
    case 310: rc = send(p, MW_PLYR_PLAY_FORWARD | MW_PLYR_FLOW_WAIT_ALL, v); break;
    default: rc = send(p, MW_PLYR_CTRL_OTHER, v); break;
    }
    rc = send(p, MW_PLYR_START, 0);
  }
  return rc;
}

int VXP_play_cmd(int32_t player, mw_cmd_t cmd, int32_t value)
{
  if (player < VIDEO || player > THUMB || (cmd >> 24) != 0xc0u)
    return -1;
  return send(player, cmd, value);
}

int VXP_play_get_state(int32_t player) { return VXP_play_cmd(player, MW_PLYR_GET_PIPE_STATE, 0); }

int VXP_play_pgoto_set_uav_buf(const void *rec)
{
  int rc = mw_plyr_cmd_set_buffers(instance(VIDEO), rec);
  if (rc < 0)
    printk("VXP_play_pgoto_set_uav_buf(): function failed.");
  return rc;
}

int VXP_play_cmd20d(int32_t value)
{
  int rc = send(VIDEO, MW_PLYR_SET_PAN_EVENT, value);
  if (rc < 0)
    return rc;
  return send(PHOTO, MW_PLYR_SET_PAN_EVENT, value);
}

int VXP_play_set_211(const void *rec) { return mw_plyr_cmd_set_audio_out(instance(VIDEO), rec); }

int VXP_play_set_211b(const void *rec) { return mw_plyr_cmd_set_audio_out(instance(SOUND), rec); }

int VXP_play_set_218(const uint16_t *name) { return mw_plyr_cmd_set_open_fail_image(instance(THUMB), name); }

int VXP_play_restart(int32_t step_x, int32_t step_y, int32_t factor)
{
  // The request: the two moves packed into the first word (horizontal in the
  // high half), the factor in the second. The caller waits for the player,
  // so the movie's block may live on its stack; the photo player gives its
  // request back to the player's pool, so a still's comes from there. A
  // still on the photo player is zoomed there; anything else is the movie's
  // pan step.
  const uint32_t req[2] = {(uint32_t(step_x) << 16) | (uint32_t(step_y) & 0xffffu), uint32_t(factor)};
  if (active(PHOTO)) {
    uint32_t *blk = pool_block(sizeof req);
    if (blk == nullptr) {
      printk("VXP_play_restart: no player memory for the zoom request");
      return -1;
    }
    memcpy(blk, req, sizeof req);
    return send(PHOTO, MW_PLYR_RESTART | MW_PLYR_FLOW_WAIT, mw_cmd_arg(blk));
  }
  return send(VIDEO, MW_PLYR_PAN_STEP | MW_PLYR_FLOW_WAIT, mw_cmd_arg(req));
}

int VXP_play_rotate(int32_t value) { return send(PHOTO, MW_PLYR_ROTATE, value); }

static_assert(sizeof(fmt_video_info_t) <= sizeof(VXP_media_info_t), "a movie's information fits the record");

// The recorder's answers to the output and capture settings are not
// results: the playback-capture recorder answers -1 to every setting it
// stores. The capture transit's answer is.
int VXP_play_get_paused_info(VXP_media_info_t *info)
{
  if (mw_plyr_cmd(MW_PLYR_GET_PLAY_STATE, instance(VIDEO), 0) != PLAY_STATE_PAUSE) {
    printk("Player is not in video paused state");
    return -1;
  }
  if (info == nullptr)
    info = &paused_info;
  if (cur_path[0] == 0) {
    printk("VXP_play_get_paused_info(): no file is open");
    return -1;
  }
  int rc = VXP_get_media_info(cur_path, info);
  if (rc < 0)
    return rc;
  if (info->type != FMT_INFO_VIDEO) {
    printk("VXP_play_get_paused_info(): the open file is not a movie");
    return -1;
  }
  VXP_pbcap_settings_t set;
  memset(&set, 0, sizeof set);
  if ((rc = mw_plyr_cmd_get_frame_data(instance(VIDEO), &set.frame)) < 0)
    return rc;
  if ((rc = send(VIDEO, MW_PLYR_GET_BITS_MAX, 0)) < 0)
    return rc;
  // The movie's coded size, read by offset: the caller's record is only
  // word-aligned.
  uint32_t width, height;
  memcpy(&width, reinterpret_cast<const uint8_t *>(info) + offsetof(fmt_video_info_t, width), sizeof width);
  memcpy(&height, reinterpret_cast<const uint8_t *>(info) + offsetof(fmt_video_info_t, height),
         sizeof height);
  set.width = uint16_t(width);
  set.height = uint16_t(height);
  set.movie = cur_path;
  set.bits_max = uint32_t(rc);
  set.player = instance(VIDEO);

  const mw_impl_ids_t &ids = mw_impl_ids;
  int32_t rec = ids.rec_inst[4];
  static const uint16_t JPG[] = {'J', 'P', 'G', 0};
  VXP_rec_out_format_t format = {PBCAP_OUTPUT_KIND, ids.mux[MW_MUX_EXIF], 0, JPG};
  VXP_rec_out_stream_t stream = {PBCAP_OUTPUT_KIND, ids.stream_aio, 0, ids.stream_file};
  (void)mw_rec_cmd(MW_REC_SET_RECORD_THUMB, rec, PBCAP_THUMBNAIL);
  (void)mw_rec_cmd(MW_REC_SET_CAPTURE_OPTION, rec, PBCAP_OPTION);
  (void)mw_rec_cmd_set_file_format(rec, &format);
  (void)mw_rec_cmd_set_stream(rec, &stream);
  (void)mw_rec_cmd_set_capture(rec, &set);
  if ((rc = mw_rec_cmd(MW_REC_TRANSIT_CAPTURE | MW_REC_TRANSIT_WAIT, rec, 0)) < 0)
    return rc;
  return mw_sensor_img_cmd(MW_IMG_SENSOR_RESET_STABILISER, 0, 0);
}

namespace {

// The tag a user-data kind asks for: the maker note (a still's EXIF tag, a
// movie's note box, which the ISO editor's maker data fills), the
// device-setting description, or for kind 2 the movie box whose type the
// caller puts into the first answer word.
uint32_t udta_tag(int32_t kind, int32_t media_class, const uint32_t *out)
{
  constexpr uint32_t EXIF_MAKER_NOTE = 0x927cu, EXIF_DEVICE_SETTING = 0xa40bu;
  constexpr uint32_t ISO_NOTE_BOX = 0x66726565u;  // 'free'
  constexpr int32_t CLASS_PHOTO = 2;
  if (kind == 0)
    return media_class == CLASS_PHOTO ? EXIF_MAKER_NOTE : ISO_NOTE_BOX;
  if (kind == 1)
    return EXIF_DEVICE_SETTING;
  return out[0];
}

}  // namespace

int VXP_play_get_iso_udta_info(const uint16_t *path, int32_t kind, void *out)
{
  int32_t type = mw_fmt_get_media_class_by_ext(path);
  auto *answer = static_cast<uint32_t *>(out);
  if (path == nullptr || answer == nullptr)
    return -1;
  // The players' query: the file's name and {tag, size word, place word}.
  uint32_t req[3] = {udta_tag(kind, type, answer), uint32_t(word(&answer[0])), uint32_t(word(&answer[1]))};
  int32_t arg[2] = {word(path), word(req)};
  int rc = mw_plyr_cmd_get_makernote(instance(VIDEO), arg);
  if (rc < 0) {
    if (kind == 0)
      printk("VXP_play_get_iso_udta_info(): cannot get type %d makernote info", int(type));
    else if (kind == 1)
      printk("VXP_play_get_iso_udta_info(): cannot get type %d dvcsetdesc info", int(type));
  }
  return rc;
}

int VXP_play_get_makernote_info(const uint16_t *path, void *out)
{
  return VXP_play_get_iso_udta_info(path, 0, out);
}

int VXP_play_get_dvcsetdesc_info(const uint16_t *path, void *out)
{
  return VXP_play_get_iso_udta_info(path, 1, out);
}

int VXP_play_get_udta_info(const uint16_t *path, void *out)
{
  return VXP_play_get_iso_udta_info(path, 2, out);
}

}  // extern "C"
