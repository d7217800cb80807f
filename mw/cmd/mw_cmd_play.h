// Player commands (family 0xc0), sent through mw_plyr_cmd: 0xc00000xx the
// manager, 0xc00001xx transits, 0xc00002xx functions, 0xc00004xx flow
// commands (handled by the FLOW CTRL task; MW_PLYR_FLOW_WAIT and
// MW_PLYR_FLOW_WAIT_PIPE ride on them).
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

// Manager.
constexpr mw_cmd_t MW_PLYR_REGISTER_MGR = 0xc0000000u;   // the player manager table
constexpr mw_cmd_t MW_PLYR_CREATE = 0xc0000001u;         // pipe type id, address of the instance
constexpr mw_cmd_t MW_PLYR_REGISTER_PIPE = 0xc0000006u;  // pipe type table, address of its id
constexpr mw_cmd_t MW_PLYR_POOL_BLOCK = 0xc0000007u;     // size: the address of a block of the player's pool

// Transits; the parameter's bit 31 asks the caller's side to wait.
constexpr mw_cmd_t MW_PLYR_TRANSIT_IDLE = 0xc0000100u;
constexpr mw_cmd_t MW_PLYR_TRANSIT_MULTI = 0xc0000101u;  // the thumbnail pages
constexpr mw_cmd_t MW_PLYR_TRANSIT_PLAY_VIDEO = 0xc0000102u;
constexpr mw_cmd_t MW_PLYR_TRANSIT_PLAY_PHOTO = 0xc0000103u;
constexpr mw_cmd_t MW_PLYR_TRANSIT_PLAY_SOUND = 0xc0000104u;

// Functions.
constexpr mw_cmd_t MW_PLYR_STOP = 0xc0000200u;
constexpr mw_cmd_t MW_PLYR_START = 0xc0000201u;
constexpr mw_cmd_t MW_PLYR_GET_PLAY_TIME = 0xc0000205u;   // the playback position in milliseconds
constexpr mw_cmd_t MW_PLYR_GET_PIPE_STATE = 0xc0000208u;  // 0: idle
constexpr mw_cmd_t MW_PLYR_GET_PLAY_STATE = 0xc0000209u;
constexpr mw_cmd_t MW_PLYR_GET_BITS_MAX = 0xc000020au;   // the largest bits buffer
constexpr mw_cmd_t MW_PLYR_SET_PAN_EVENT = 0xc000020du;  // VXP_play_cmd20d; the photo player's copy mode
constexpr mw_cmd_t MW_PLYR_SET_AUDIO_OUT = 0xc0000211u;  // audio output settings record
constexpr mw_cmd_t MW_PLYR_SET_OPEN_FAIL_IMAGE = 0xc0000218u;  // UTF-16 name
constexpr mw_cmd_t MW_PLYR_REGISTER_FORMAT = 0xc0000219u;      // a demuxer's format id
// plyr_get_makernote: {name, {tag, &size, &place}}
constexpr mw_cmd_t MW_PLYR_GET_MAKERNOTE = 0xc000021au;
constexpr mw_cmd_t MW_PLYR_FIND_FORMAT = 0xc000021bu;     // plyr_find_format: {name, &table}: 1 found, 0 none
constexpr mw_cmd_t MW_PLYR_SET_BUFFERS = 0xc000021cu;     // buffer parameters record
constexpr mw_cmd_t MW_PLYR_GET_FRAME_DATA = 0xc000021fu;  // 128 bytes of the open file's media information
constexpr mw_cmd_t MW_PLYR_NEXT = 0xc0000228u;            // VXP_play_next

// Flow commands.
constexpr mw_cmd_t MW_PLYR_OPEN_SOUND = 0xc0000415u;     // VXP_play_open of a sound file
constexpr mw_cmd_t MW_PLYR_PLAY_FORWARD = 0xc0000419u;   // play command 0x136: speed, 0x100 normal
constexpr mw_cmd_t MW_PLYR_PLAY_BACKWARD = 0xc000041au;  // play command 0x137: speed
constexpr mw_cmd_t MW_PLYR_PAUSE = 0xc000041bu;          // play command 0x138
constexpr mw_cmd_t MW_PLYR_STEP = 0xc000041cu;           // play command 0x12f: one frame; direction
constexpr mw_cmd_t MW_PLYR_PLAY_STOP = 0xc000041du;      // play command 0x130
constexpr mw_cmd_t MW_PLYR_SEEK_TIME = 0xc000041eu;      // play command 0x140: milliseconds
constexpr mw_cmd_t MW_PLYR_SEEK_ENTRY = 0xc000041fu;     // play command 0x142: play-list entry
constexpr mw_cmd_t MW_PLYR_PAN_STEP = 0xc0000420u;
constexpr mw_cmd_t MW_PLYR_OPEN_LIST = 0xc0000425u;    // VXP_play_open of a thumbnail list
constexpr mw_cmd_t MW_PLYR_QUERY_PLAY = 0xc0000428u;   // with a position record: play command 0x12d
constexpr mw_cmd_t MW_PLYR_QUERY_SPEED = 0xc0000429u;  // 0x136
constexpr mw_cmd_t MW_PLYR_QUERY_PAUSE = 0xc000042au;  // 0x138
constexpr mw_cmd_t MW_PLYR_QUERY_STOP = 0xc000042bu;   // 0x130
constexpr mw_cmd_t MW_PLYR_OPEN_MOVIE = 0xc000042du;   // VXP_play_open of a movie
constexpr mw_cmd_t MW_PLYR_OPEN_STILL = 0xc000042eu;   // VXP_play_open of a still picture
constexpr mw_cmd_t MW_PLYR_RESTART = 0xc000042fu;      // VXP_play_restart
constexpr mw_cmd_t MW_PLYR_ROTATE = 0xc0000432u;       // orientation code in bits 12-15
constexpr mw_cmd_t MW_PLYR_PHOTO_STOP = 0xc0000433u;
// The thumbnail player reads 0xc000042d as a page's open request: the
// address of a pool block {count | orientation << 12 | id << 16, name block,
// main-picture flag, 0, 0, stream}, released with the name by the player.
constexpr mw_cmd_t MW_PLYR_THUMB_OPEN = MW_PLYR_OPEN_MOVIE;
constexpr mw_cmd_t MW_PLYR_THUMB_STOP = 0xc0000435u;
constexpr mw_cmd_t MW_PLYR_THUMB_SET_TIME = 0xc0000436u;  // time position of the next open
// The video pipe's DeMux requests (the DeMux task of the player).
constexpr mw_cmd_t MW_PLYR_DMX_CLOSE = 0xc0000800u;
constexpr mw_cmd_t MW_PLYR_DMX_FEED = 0xc0000801u;         // n frames, picture and sound
constexpr mw_cmd_t MW_PLYR_DMX_FEED_FWD = 0xc0000802u;     // n frames at the demux mode, forward
constexpr mw_cmd_t MW_PLYR_DMX_FEED_BWD = 0xc0000803u;     // n frames at the demux mode, backward
constexpr mw_cmd_t MW_PLYR_DMX_FAKE_RESUME = 0xc0000804u;  // {time high, low}: the sound left out from there
constexpr mw_cmd_t MW_PLYR_DMX_SOUND_RESUME =
    0xc0000805u;  // {time high, low}: the sound fed again from there
constexpr mw_cmd_t MW_PLYR_DMX_AUDIO_ERROR = 0xc0000806u;
constexpr mw_cmd_t MW_PLYR_DMX_ARM = 0xc0000807u;
constexpr mw_cmd_t MW_PLYR_DMX_OPEN = 0xc0000808u;  // path of the movie or play list
constexpr mw_cmd_t MW_PLYR_DMX_MODE = 0xc0000809u;
constexpr mw_cmd_t MW_PLYR_DMX_SEEK_FWD = 0xc000080au;  // {time high, low}
constexpr mw_cmd_t MW_PLYR_DMX_SEEK_BWD = 0xc000080bu;  // {time high, low}
// Flow commands the demultiplexer and the DSP's windows post.
constexpr mw_cmd_t MW_PLYR_TARGET = 0xc0000421u;     // {time high, low, speed word}
constexpr mw_cmd_t MW_PLYR_ENTRY_END = 0xc0000422u;  // {time high, low, speed word}
constexpr mw_cmd_t MW_PLYR_ERROR_STOP = 0xc0000423u;
constexpr mw_cmd_t MW_PLYR_FLOW_WAIT = 0x10000u;       // the caller waits until FLOW CTRL handled it
constexpr mw_cmd_t MW_PLYR_FLOW_WAIT_PIPE = 0x20000u;  // FLOW CTRL waits for the pipe's completion
constexpr mw_cmd_t MW_PLYR_FLOW_WAIT_ALL = MW_PLYR_FLOW_WAIT | MW_PLYR_FLOW_WAIT_PIPE;
// VXP_play_ctrl's flow command for a key code it has no command for.
constexpr mw_cmd_t MW_PLYR_CTRL_OTHER = 0xc0000000u | MW_PLYR_FLOW_WAIT_ALL;

struct mw_plyr_mgr_ops;
struct mw_plyr_pipe_type_ops;
struct VXP_play_frame_data;
struct VXP_play_open_rec;

extern "C" int mw_plyr_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_plyr_cmd_register_mgr(const struct mw_plyr_mgr_ops *ops)
{
  return mw_plyr_cmd(MW_PLYR_REGISTER_MGR, mw_cmd_arg(ops), 0);
}
inline int mw_plyr_cmd_register_pipe(const struct mw_plyr_pipe_type_ops *ops, int32_t *id)
{
  return mw_plyr_cmd(MW_PLYR_REGISTER_PIPE, mw_cmd_arg(ops), mw_cmd_arg(id));
}
inline int mw_plyr_cmd_create(int32_t pipe, int32_t *inst)
{
  return mw_plyr_cmd(MW_PLYR_CREATE, pipe, mw_cmd_arg(inst));
}
// rec: the buffer parameters record of the pipe type.
inline int mw_plyr_cmd_set_buffers(int32_t inst, const void *rec)
{
  return mw_plyr_cmd(MW_PLYR_SET_BUFFERS, inst, mw_cmd_arg(rec));
}
inline int mw_plyr_cmd_set_audio_out(int32_t inst, const void *rec)
{
  return mw_plyr_cmd(MW_PLYR_SET_AUDIO_OUT, inst, mw_cmd_arg(rec));
}
inline int mw_plyr_cmd_set_open_fail_image(int32_t inst, const uint16_t *name)
{
  return mw_plyr_cmd(MW_PLYR_SET_OPEN_FAIL_IMAGE, inst, mw_cmd_arg(name));
}
inline int mw_plyr_cmd_get_frame_data(int32_t inst, struct VXP_play_frame_data *frame)
{
  return mw_plyr_cmd(MW_PLYR_GET_FRAME_DATA, inst, mw_cmd_arg(frame));
}
// arg: {file name, request}, the request {tag, address of the size word,
// address of the word that receives the data's place}.
inline int mw_plyr_cmd_get_makernote(int32_t inst, const int32_t arg[2])
{
  return mw_plyr_cmd(MW_PLYR_GET_MAKERNOTE, inst, mw_cmd_arg(arg));
}
// One of the MW_PLYR_OPEN_* commands (flags added) with the open record.
inline int mw_plyr_cmd_open(mw_cmd_t open, int32_t inst, const struct VXP_play_open_rec *rec)
{
  return mw_plyr_cmd(open, inst, mw_cmd_arg(rec));
}
// One of the MW_PLYR_QUERY_* commands (flags added) that fills the position
// record.
inline int mw_plyr_cmd_query(mw_cmd_t query, int32_t inst, int32_t *position)
{
  return mw_plyr_cmd(query, inst, mw_cmd_arg(position));
}
