// camsim's window: the board's video output on the host's screen. A host
// thread shows the pictures the DSP composes for VOUT; nothing goes back to
// the board.
#pragma once

// Opens the window and starts its thread: 0, or -1 with the reason printed.
int window_start(void);
// Stops the thread and closes the window.
void window_stop(void);
