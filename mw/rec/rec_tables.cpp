// The recorder manager's and the five recorders' tables; each has its
// initialiser so far.
#include "mw/rec/rec.h"

namespace {

// Ties the recorder manager and each recorder to a constant table whose one filled slot is its
// initialiser; each initialiser passes mw_init_once its own byte of this array and a name to go
// with it.
uint8_t inited[6];

int mgr_init() { return mw_init_once(&inited[0], "recorder manager"); }
int av_init() { return mw_init_once(&inited[1], "AV recorder"); }
int sound_init() { return mw_init_once(&inited[2], "sound recorder"); }
int photo_init() { return mw_init_once(&inited[3], "photo recorder"); }
int pccam_init() { return mw_init_once(&inited[4], "pccam recorder"); }
int pbcap_init() { return mw_init_once(&inited[5], "playback capture recorder"); }

}  // namespace

const mw_rec_mgr_ops_t rec_mgr_ops = {mgr_init, {}, nullptr};
// With func and state null, stm_task passes over a client that uses this table: broadcasts skip it
// for want of func, and run_handler finds no state to call. The four tables below have the same
// shape.
const mw_rec_ops_t rec_av_ops = {av_init, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr};
const mw_rec_ops_t rec_sound_ops = {sound_init, nullptr, nullptr, nullptr, nullptr,
                                    nullptr,    nullptr, nullptr, nullptr, nullptr};
const mw_rec_ops_t rec_photo_ops = {photo_init, nullptr, nullptr, nullptr, nullptr,
                                    nullptr,    nullptr, nullptr, nullptr, nullptr};
const mw_rec_ops_t rec_pccam_ops = {pccam_init, nullptr, nullptr, nullptr, nullptr,
                                    nullptr,    nullptr, nullptr, nullptr, nullptr};
const mw_rec_ops_t rec_pbcap_ops = {pbcap_init, nullptr, nullptr, nullptr, nullptr,
                                    nullptr,    nullptr, nullptr, nullptr, nullptr};
