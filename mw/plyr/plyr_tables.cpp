// The player manager's and the four pipe types' tables; each has its
// initialiser so far.
#include "mw/plyr/plyr.h"

namespace {

uint8_t inited[5];

int mgr_init() { return mw_init_once(&inited[0], "player"); }
int video_init() { return mw_init_once(&inited[1], "video pipe"); }
int photo_init() { return mw_init_once(&inited[2], "photo pipe"); }
int sound_init() { return mw_init_once(&inited[3], "sound pipe"); }
int thumb_init() { return mw_init_once(&inited[4], "thumbnail pipe"); }

}  // namespace

const plyr_pipe_ops_t plyr_mgr_ops = {mgr_init, {}, nullptr};
const plyr_pipe_ops_t plyr_video_ops = {video_init, {}, nullptr};
const plyr_pipe_ops_t plyr_photo_ops = {photo_init, {}, nullptr};
const plyr_pipe_ops_t plyr_sound_ops = {sound_init, {}, nullptr};
const plyr_pipe_ops_t plyr_thumb_ops = {thumb_init, {}, nullptr};
