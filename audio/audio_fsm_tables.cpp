// Next-state and handler tables of the five audio tasks.
#include "audio/adec.h"
#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/aout.h"
#include "audio/audio_fsm.h"
#include "audio/extaud.h"

namespace {

// The step reads these tables twice for a message: a next-state table of its source, with the
// state as row and the message id as column, then the handler table with the old state as row and
// the new one as column. Two ids that lead to the same state therefore share one handler, which
// must look at the message to tell them apart. X refuses the message, keeps the state and raises
// the task's error bit. Some numbers are only passed through: their handler puts the lasting state
// in the next-state byte.
constexpr uint8_t X = AUD_NS;
// An accepted change without work: the state still moves and no error bit is raised, unlike X.
constexpr audio_handler_t E = audio_empty_handler;

// ---- ADEC: 0 idle, 1 ready, 2 run, 3 stop, 4 frame-taken, 5 dual, 6 pause
constexpr uint8_t adec_api[7 * 11] = {
    1, X, X, X, X, X, X, X, X, X, 0,  //
    1, 2, X, 0, X, X, X, X, X, 5, 0,  //
    X, X, X, X, 2, 2, 2, 2, 2, X, 0,  //
    X, X, X, X, 3, 3, 3, 3, 3, X, 0,  //
    X, X, X, X, X, X, X, X, X, X, X,  //
    X, X, X, X, 5, 5, 5, 5, 5, X, 0,  //
    X, X, X, 0, X, X, 2, X, X, X, 0,
};
// Only run, stop and dual listen to the output. Column 3 turns run into dual and column 4 turns
// dual into run, both without a handler. Stop answers columns 3 to 5 with itself, so such messages
// arriving during a stop raise no error.
constexpr uint8_t adec_aout[7 * 7] = {
    X, X, X, X, X, X, X,  //
    X, X, X, X, X, X, X,  //
    3, 4, 1, 5, X, 2, 6,  //
    3, 4, 1, 3, 3, 3, 6,  //
    X, X, X, X, X, X, X,  //
    3, 4, 1, X, 2, 5, 6,  //
    X, X, X, X, X, X, X,
};
// Shared by sources 2 and 3: id 0 leads to idle from any state, and higher ids are refused by the
// column check.
constexpr uint8_t adec_zero[7 * 1] = {0, 0, 0, 0, 0, 0, 0};
// A clock message keeps run, stop and dual, so its work is in the diagonal handlers adec_run2run
// and adec_dual2dual; stop has none.
constexpr uint8_t adec_clk[7 * 1] = {X, X, 2, 3, X, 5, X};
// Example: ready with API id 1 reads adec_api[1 * 11 + 1] = 2, then entry 1 * 7 + 2 = 9 here,
// adec_ready2run. Row 4 is empty because frame-taken is passed through: a task left there would
// refuse every API, output and clock message.
constexpr audio_handler_t adec_h[7 * 7] = {
    // to: 0 idle       1 ready           2 run           3 stop          4 frame-taken     5 dual 6 pause
    adec_idle2idle,
    adec_idle2ready,
    E,
    E,
    E,
    E,
    E,  // from 0
    adec_ready2idle,
    adec_ready2ready,
    adec_ready2run,
    E,
    E,
    adec_ready2dual,
    E,  // 1
    adec_to_idle,
    adec_run2ready,
    adec_run2run,
    adec_run2stop,
    adec_frame_taken,
    E,
    adec_run2pause,  // 2
    adec_to_idle,
    adec_stop2ready,
    E,
    E,
    adec_frame_taken,
    E,
    adec_stop2pause,  // 3
    E,
    E,
    E,
    E,
    E,
    E,
    E,  // 4
    adec_to_idle,
    adec_dual2ready,
    E,
    adec_dual2stop,
    adec_frame_taken,
    adec_dual2dual,
    adec_dual2pause,  // 5
    adec_pause2idle,
    E,
    adec_pause2run,
    E,
    E,
    E,
    E,  // 6
};

// ---- AENC: 0 idle, 1 ready, 2 run, 3 stop, 4 frame-ready, 5 dual
constexpr uint8_t aenc_api[6 * 6] = {
    1, X, X, X, X, 0,  //
    1, 2, X, 0, X, 0,  //
    X, X, X, X, X, 0,  //
    X, X, X, X, X, 0,  //
    X, X, X, X, X, X,  //
    X, X, X, X, 2, 0,
};
// The encoder reaches stop only through column 1 of this table, from run or dual, and column 3
// then takes it to ready. The API has no stop of its own for a running encoder, only id 5 to idle.
constexpr uint8_t aenc_ain[6 * 7] = {
    X, X, X, X, X, X, X,  //
    X, X, 4, X, 2, X, 5,  //
    2, 3, 4, X, X, 5, X,  //
    X, X, 4, 1, X, X, X,  //
    X, X, X, X, X, X, X,  //
    5, 3, 4, X, X, X, X,
};
constexpr uint8_t aenc_clk[6 * 1] = {X, X, 2, 3, X, 5};
// Column 4 runs the same aenc_frame_ready from ready, run, stop and dual. All next-state tables
// refuse everything in row 4, so that handler has to name the state to go on in.
constexpr audio_handler_t aenc_h[6 * 6] = {
    // to:  0                 1                 2               3                4                 5
    aenc_idle2idle,
    aenc_idle2ready,
    E,
    E,
    E,
    E,  // from 0
    aenc_ready2idle,
    aenc_ready2ready,
    aenc_ready2run,
    E,
    aenc_frame_ready,
    aenc_ready2dual,  // 1
    aenc_run2idle,
    E,
    aenc_run2run,
    aenc_run2stop,
    aenc_frame_ready,
    E,  // 2
    aenc_stop2idle,
    aenc_stop2ready,
    E,
    E,
    aenc_frame_ready,
    E,  // 3
    E,
    E,
    E,
    E,
    E,
    E,  // 4
    aenc_dual2idle,
    E,
    E,
    aenc_dual2stop,
    aenc_frame_ready,
    aenc_dual2dual,  // 5
};

// ---- AIN: 0 idle, 1 ready, 2 proc, 3 stop, 4 control, 5 frame-taken, 6, 7 mute
constexpr uint8_t ain_api[8 * 10] = {
    1, 4, X, X, X, X, X, X, X, 0,  //
    1, 4, 2, X, 0, X, X, 7, X, 0,  //
    X, 4, X, 3, X, X, 7, X, X, 0,  //
    X, 4, X, X, X, X, X, X, X, 0,  //
    X, X, X, X, X, X, X, X, X, X,  //
    X, X, X, X, X, X, X, X, X, X,  //
    X, X, X, X, X, X, X, X, X, 0,  //
    X, 4, X, 3, X, X, X, X, 2, 0,
};
// Id 0 is accepted in proc, stop and mute only, and leads to the passing state 5.
constexpr uint8_t ain_aenc[8 * 2] = {X, X, X, X, 5, X, 5, X, X, X, X, X, X, X, 5, X};
// Id 0 keeps proc, stop or mute and runs its diagonal handler; id 1 leads to ready, where only the
// way from stop has a handler, ain_stop2ready.
constexpr uint8_t ain_dma[8 * 2] = {X, X, X, X, 2, 1, 3, 1, X, X, X, X, X, X, 7, 1};
// Columns 4 and 5 are passed through: rows 4 and 5 refuse every message, even API id 9 to idle, so
// ain_control and ain_frame_taken must not leave the task there.
constexpr audio_handler_t ain_h[8 * 8] = {
    // to: 0 1 2 3 4 5 6 7
    ain_idle2idle,
    ain_idle2ready,
    E,
    E,
    ain_control,
    ain_frame_taken,
    E,
    E,  // 0
    ain_to_idle,
    ain_ready2ready,
    ain_ready2proc,
    E,
    ain_control,
    ain_frame_taken,
    E,
    ain_ready2mute,  // 1
    ain_to_idle,
    E,
    ain_proc2pro,
    ain_proc2stop,
    ain_control,
    ain_frame_taken,
    E,
    ain_proc2mute,  // 2
    ain_stop2idle,
    ain_stop2ready,
    E,
    ain_stop2stop,
    ain_control,
    ain_frame_taken,
    E,
    E,  // 3
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,  // 4
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,  // 5
    ain_to_idle,
    E,
    E,
    E,
    E,
    E,
    E,
    E,  // 6
    ain_to_idle,
    E,
    ain_mute2proc,
    ain_proc2stop,
    ain_control,
    ain_frame_taken,
    E,
    ain_mute2mute,  // 7
};

// ---- AOUT: 0 idle, 1 ready, 2 run, 3 stop, 4 drain, 5 stage (pseudo),
// 6 beep, 7 beep mixed (pseudo), 8 frame ready (pseudo), 9 hold, 10 dual,
// 11 pausing, 12 pause.
constexpr uint8_t aout_api[13 * 11] = {
    1, 5, X, X, X, 6, X, X,  X, X, X,   //
    1, 5, X, X, 0, 6, X, X,  X, 0, X,   //
    X, 5, X, 3, X, 7, X, 10, X, 0, 11,  //
    X, 5, X, X, X, X, X, X,  X, 0, X,   //
    X, 5, X, X, X, X, X, X,  X, 0, X,   //
    X, X, X, X, X, X, X, X,  X, X, X,   //
    X, X, X, X, X, X, X, X,  X, 0, X,   //
    X, X, X, X, X, X, X, X,  X, X, X,   //
    X, X, X, X, X, X, X, X,  X, X, X,   //
    9, 9, 9, 9, 9, 9, X, 9,  9, 0, 9,   //
    X, 5, X, 3, X, 7, X, X,  2, 0, 11,  //
    X, 5, X, X, X, X, X, X,  X, 0, X,   //
    X, 5, X, X, 0, 6, X, X,  X, 0, X,
};
// Ready goes to run on id 1 and to dual on id 2; run and dual go to drain on id 3; pause returns
// to run on id 4, the only message that resumes it.
constexpr uint8_t aout_adec[13 * 5] = {
    X, X, X,  X, X,  //
    8, 2, 10, X, X,  //
    8, X, X,  4, X,  //
    8, X, X,  X, X,  //
    8, X, X,  X, X,  //
    X, X, X,  X, X,  //
    X, X, X,  X, X,  //
    X, X, X,  X, X,  //
    X, X, X,  X, X,  //
    8, X, X,  X, X,  //
    8, X, X,  4, X,  //
    8, X, X,  X, X,  //
    8, X, X,  X, 2,
};
// Column 0 keeps the state and so runs its refill handler, such as aout_refill_run. Column 1 ends
// at ready, except that pausing goes to pause and hold stays.
constexpr uint8_t aout_dma[13 * 3] = {
    X,  X,  X,  //
    X,  X,  X,  //
    2,  1,  X,  //
    3,  1,  X,  //
    4,  1,  X,  //
    X,  X,  X,  //
    6,  1,  X,  //
    X,  X,  X,  //
    X,  X,  X,  //
    9,  9,  X,  //
    10, 1,  X,  //
    11, 12, X,  //
    X,  X,  X,
};

// Q serves the way to idle from idle, ready and pause, and P the way from run, stop, drain, hold,
// dual and pausing. A new state needs the one that fits whether its ring is still in use.
constexpr audio_handler_t Q = aout_reset_quiet;
constexpr audio_handler_t P = aout_reset_playing;
// State 5 accepts no message, so aout_stage has to put a lasting state in the next-state byte.
constexpr audio_handler_t V = aout_stage;
constexpr audio_handler_t F = aout_frame_ready;
// One handler for both kinds of beep: column 6 from idle, ready and pause, column 7 from run and
// dual.
constexpr audio_handler_t B = aout_beep;
// Stands in columns 0, 1 and 12 because a direct beep starts only from idle, ready or pause, and
// the step returns to that state through beep_return.
constexpr audio_handler_t BE = aout_beep_end;
// Example: ready with source 1, id 1 reads aout_adec[1 * 5 + 1] = 2, then entry 1 * 13 + 2 = 15
// here, aout_start.
constexpr audio_handler_t aout_h[13 * 13] = {
    // to: 0  1  2  3  4  5  6  7  8  9  10  11  12
    Q,
    aout_setup,
    E,
    E,
    E,
    V,
    B,
    E,
    E,
    E,
    E,
    E,
    E,  // 0 idle
    Q,
    aout_setup,
    aout_start,
    E,
    E,
    V,
    B,
    E,
    F,
    E,
    aout_start_dual,
    E,
    E,  // 1 ready
    P,
    aout_ring_stopped,
    aout_refill_run,
    aout_run2stop,
    aout_eos_run,
    V,
    E,
    B,
    F,
    E,
    aout_run2dual,
    aout_to_pause,
    E,  // 2 run
    P,
    aout_ring_stopped,
    E,
    aout_refill_stop,
    E,
    V,
    E,
    E,
    F,
    E,
    E,
    E,
    E,  // 3 stop
    P,
    aout_drain_stopped,
    E,
    E,
    aout_refill_drain,
    V,
    E,
    E,
    F,
    E,
    E,
    E,
    E,  // 4 drain
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,  // 5
    BE,
    BE,
    E,
    E,
    E,
    E,
    aout_beep_refill,
    E,
    E,
    E,
    E,
    E,
    BE,  // 6 beep
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,  // 7
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,  // 8
    P,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,
    E,  // 9 hold
    P,
    aout_ring_stopped,
    aout_dual2run,
    aout_dual2stop,
    aout_eos_dual,
    V,
    E,
    B,
    F,
    E,
    aout_refill_dual,
    aout_to_pause,
    E,  // 10 dual
    P,
    E,
    E,
    E,
    E,
    V,
    E,
    E,
    F,
    E,
    E,
    aout_refill_pause,
    aout_pause_done,  // 11 pausing
    Q,
    E,
    aout_resume,
    E,
    E,
    V,
    B,
    E,
    F,
    E,
    E,
    E,
    E,  // 12 pause
};

// ---- EXTAUD: 0 idle, 1 setup, 2 ready, 3 stream, 4 stop, 5 ignore, 6 tick
constexpr uint8_t extaud_api[7 * 7] = {
    1, 5, 5, 5, 5, 5, 0,  //
    1, 2, 5, 5, 5, 5, 0,  //
    5, 5, 3, 4, 0, 2, 0,  //
    5, 5, 3, 4, 5, 5, 0,  //
    5, 5, 5, 4, 5, 5, 0,  //
    1, 5, 5, 5, 0, 2, 0,  //
    0, 1, 2, 3, 4, 5, 6,
};
// Unlike X, 5 is a state that the step stores, and it raises no error bit. Stream and stop alone
// react to the DMA: id 0 keeps them, id 1 leads to ready.
constexpr uint8_t extaud_dma[7 * 2] = {5, 5, 5, 5, 5, 5, 3, 2, 4, 2, 5, 5, 5, 5};
constexpr uint8_t extaud_clk[7 * 1] = {6, 6, 6, 6, 6, 6, 6};
constexpr audio_handler_t T = extaud_tick;
// Column 6 is the tick in every row, since a clock message leads to 6 from any state; the step has
// stored the poll word by then.
constexpr audio_handler_t extaud_h[7 * 7] = {
    // to: 0 1 2 3 4 5 6
    E,
    extaud_idle2setup,
    E,
    E,
    E,
    E,
    T,  // 0
    E,
    E,
    extaud_setup2ready,
    E,
    E,
    E,
    T,  // 1
    extaud_ready2idle,
    E,
    extaud_ready2ready,
    extaud_ready2stream,
    E,
    E,
    T,  // 2
    E,
    E,
    E,
    extaud_stream2stream,
    extaud_stream2stop,
    E,
    T,  // 3
    E,
    E,
    extaud_stop2ready,
    E,
    extaud_stop2stop,
    E,
    T,  // 4
    E,
    E,
    E,
    E,
    E,
    E,
    T,  // 5: a tick keeps the ignore state too
    E,
    E,
    E,
    E,
    E,
    E,
    T,  // 6 is never a resting state
};

}  // namespace

// Each entry of ids must equal the column count of its table, because the lookup multiplies the
// state by it; states is both the row limit and the width of the handler table.
const audio_fsm_tables_t adec_fsm_tables = {
    7,
    {11, 0, 1, 1, 7, 0, 1},
    {adec_api, nullptr, adec_zero, adec_zero, adec_aout, nullptr, adec_clk},
    adec_h};
const audio_fsm_tables_t aenc_fsm_tables = {
    6, {6, 0, 0, 7, 0, 0, 1}, {aenc_api, nullptr, nullptr, aenc_ain, nullptr, nullptr, aenc_clk}, aenc_h};
const audio_fsm_tables_t ain_fsm_tables = {
    8, {10, 0, 2, 0, 0, 2, 0}, {ain_api, nullptr, ain_aenc, nullptr, nullptr, ain_dma, nullptr}, ain_h};
const audio_fsm_tables_t aout_fsm_tables = {
    13, {11, 5, 0, 0, 0, 3, 0}, {aout_api, aout_adec, nullptr, nullptr, nullptr, aout_dma, nullptr}, aout_h};
const audio_fsm_tables_t extaud_fsm_tables = {
    7,
    {7, 0, 0, 0, 0, 2, 1},
    {extaud_api, nullptr, nullptr, nullptr, nullptr, extaud_dma, extaud_clk},
    extaud_h};
